#pragma once
// The older plain-text tool forms that models use instead of tool-call
// tags, and what happens to a reply that meant to act but gave nothing
// usable.
//
// The patterns below are the contract with the model: a "WRITE_FILE: name"
// header block, a one-line JSON object, a named fenced block, a file name
// shortly before a fenced block, a lone HTML page (saved as index.html), a
// TODO_LIST heading, and the plain SEARCH_REPLACE block. They are matched on
// the sanitised reply across lines, letter case respected unless noted.
//
// Threads: the turn's worker thread, inside the executor run.
#include <QString>
#include <QStringView>
#include <vector>

#include "core/agent/executor_services.h"
#include "core/agent/reply_collections.h"
#include "core/intent/intent_policy.h"

namespace zelo::agent {

// The patterns, verbatim.
inline constexpr QStringView kHeaderWritePattern =
    uR"re(WRITE_FILE:\s*([^\n\s]+)\s*\n(?:---)?\n?(.*?)(?:\n---|\n(?=WRITE_FILE:|SEARCH_REPLACE:|READ_FILE:|$)))re";
inline constexpr QStringView kJsonWritePattern =
    uR"re(WRITE_FILE\s*\n?\{\s*"file_path"\s*:\s*"([^"]+)"\s*,\s*"content"\s*:\s*"((?:[^"\\]|\\.)*)"\s*\})re";
inline constexpr QStringView kNamedBlockPattern = uR"re(`([^`]+\.[A-Za-z0-9]+)`\s*\n```\w*\n(.*?)\n```)re";
inline constexpr QStringView kFencedBlockPattern = uR"re(```\w*\n(.*?)\n```)re";
inline constexpr QStringView kNearbyFileNamePattern =
    uR"re(\b([A-Za-z0-9_.\-]+\.(?:html|css|js|py|json|md|txt|env))\b)re";
inline constexpr QStringView kHtmlBlockPattern = uR"re(```html\s*\n(.*?)```)re";
inline constexpr QStringView kTodoHeadingPattern =
    uR"re(TODO_LIST\n(?:---)?\n?(.*?)(?:\n---|\n(?=WRITE_FILE:|SEARCH_REPLACE:|READ_FILE:)|$))re";
inline constexpr QStringView kPlainSearchReplacePattern =
    uR"re(SEARCH_REPLACE\s*\n?([^\n]+)\s*\n?SEARCH\s*\n?(.*?)\n?REPLACE\s*\n?(.*?)(?:\n---|\n(?=SEARCH_REPLACE:|WRITE_FILE:|READ_FILE:|$)))re";
inline constexpr QStringView kToolEchoPattern = uR"re(\[(?:READ_FILE|TERMINAL)_(?:RESULT|FAILURE)\])re";

class PlainTextToolForms {
 public:
  explicit PlainTextToolForms(ExecutorServices services);

  // The tail of the parse: answers true (abort) when the reply meant to act
  // and nothing usable was found; the run then ends before any write.
  bool _process_atomic_fallback_parse_tail(const QString& reply, bool truncated, const intent::IntentPolicy& policy,
                                           ReplyCollections& reply_calls);

  // The plain SEARCH_REPLACE blocks of a reply.
  static std::vector<SearchReplaceOp> plain_search_replace_ops(const QString& reply);

  // The plain-text file forms alone (header, JSON, named block, last
  // resort, single page, todo heading), added to `out`.
  static void read_plain_forms(const QString& reply, ReplyCollections& out);

 private:
  ExecutorServices s_;
};

}  // namespace zelo::agent
