#pragma once
// Applies one search/replace operation of a model reply to a project file,
// and records what every writer of the reply executor records: successes
// (change counts, alias memory, the written set, the chat line), failures,
// refusals that the model must hear of, no-op skips and misses.
//
// One operation: the path resolves to a request key (refused when it is
// backup-like or ambiguous), a search text cut by the system's own
// shortening is refused, the current content is read (a missing file is
// created from the replacement; an existing file that cannot be read,
// a folder among them, is never replaced; a file is read in its own
// encoding, and one with bytes that encoding does not decode, or one that
// is not text (NUL bytes), is refused with that reason and kept among the
// request's edits that did not land),
// the placeholder order is checked, the search text is replaced (exact,
// then trimmed), an edit whose result is already in the file is a no-op,
// and otherwise the fallback chain gets its turn; the result is cleaned,
// gated, and written back in the file's encoding with its byte-order mark
// and line endings (a text the encoding cannot hold is refused by the
// gateway, saying what it cannot hold): every line the edit leaves alone
// keeps its own ending, and the lines it changes take the endings of the
// lines they replace.
// Keys are lower-case: the file is found without regard to case, so an
// edit of "src/app.js" updates "Src/App.js" instead of creating a twin.
//
// Threads: the turn's worker thread under the turn lock; chat lines go
// through AgentUiPort. Nothing escapes as an exception from the file work
// (the file gateway answers with results).
#include <QString>
#include <optional>

#include "core/agent/executor_services.h"
#include "core/common/result.h"
#include "core/agent/search_replace_fallback.h"

namespace zelo::agent {

struct SearchReplaceOp;

// A file's text as the search/replace works on it: LF line ends, no
// byte-order mark, and how to put both back.
struct SearchReplaceFile {
  QString path;  // root-relative, "/"-separated, the name on disk
  QString content;
  // The text with its own line endings (after the mark): each line the edit
  // leaves alone is written back with its own.
  QString original;
  bool bom = false;
  // Why an edit may not write the file although it was read (bytes its
  // encoding does not decode, which a write would replace); empty when it
  // may. `content` is empty then.
  QString unreadable;
};

class SearchReplaceApplier {
 public:
  explicit SearchReplaceApplier(ExecutorServices services);

  // Applies `op` (its file_path is replaced by the resolved key and then by
  // the file found); answers the file touched (created, updated, or named
  // in a refused creation), or nothing.
  std::optional<QString> apply(SearchReplaceOp& op);

  // --- steps, public for the executor and for tests ---
  SearchReplaceOutcome _try_direct_search_replace_outcome(const QString& path, const QString& content,
                                                          const QString& search, const QString& replace);
  // The file's content in its own encoding, found as named or by its
  // unique base name; nothing when it is missing or cannot be read; with
  // `unreadable` set when it holds bytes its encoding does not decode.
  std::optional<SearchReplaceFile> _resolve_search_replace_current_content(const QString& path) const;
  QString _handle_missing_search_replace_target(const QString& path, const QString& replace,
                                                const QString& requested);
  QString _finalize_search_replace_write_result(const SearchReplaceFile& current, const std::optional<QString>& next,
                                                const QString& requested, const QString& target_placeholder,
                                                const QString& strategy);
  bool _handle_search_replace_guard_recoveries(const QString& path, const QString& search, const QString& content);
  bool _handle_already_filled_placeholder_search_guard(const QString& path, const QString& search,
                                                       const QString& content);
  QString _handle_placeholder_order_violation(const QString& path, const QString& target, const QString& expected);
  QString _record_search_replace_no_op_skip(const QString& path, const QString& message);
  bool _handle_search_replace_fallback_outcome(const QString& path, const QString& search, const QString& content,
                                               const QString& new_content, bool applied, const QString& strategy);
  int _handle_search_replace_miss(const QString& path, const QString& search);
  QString _remember_search_replace_miss(const QString& path, const QString& anchor);
  QString _clear_search_replace_miss(const QString& path);
  void _clear_placeholder_block_state(const QString& name = QString());

  // --- records shared by every writer of the executor ---
  struct SuccessOptions {
    QString alias_source;
    bool remember_written_file = false;
    bool clear_search_replace_miss = false;
    QString clear_placeholder_name;
    std::optional<QString> read_backed_strategy;
  };
  void _record_atomic_file_operation_success(const QString& path, const QString& message,
                                             const SuccessOptions& options);
  QString _record_atomic_file_operation_failure(const QString& path, const QString& message,
                                                const QString& level = QStringLiteral("error"));
  // A write the file service refused: the chat line "{line_start} {path} —
  // {why}" (why in a few words, workspace::describe_write_refusal), and the
  // path kept among the request's failed edits until a later write of it
  // succeeds (the final line of the request names them).
  void record_refused_write(const QString& path, const QString& line_start, const QString& refusal);
  // The same without the chat line (the caller wrote its own): the path
  // kept among the failed edits with why in a few words, which it answers.
  QString remember_refused_write(const QString& path, const QString& refusal);
  // An edit of `path` that did not land, with why in a few words: kept
  // among the request's failed edits until a later write of it succeeds.
  void remember_failed_edit(const QString& path, const QString& why);
  // A refused write or edit: the chat line, the counter, the failed edit
  // and the tool output the model reads, then the completion services' own
  // follow-up.
  void record_blocked_write_request(const QString& path, const QString& reason);
  // A whole-file write of `path` (resolved to `target`) by `tool` over
  // bytes someone else put there since the restore point or the model's
  // own last write or read: refused, said in the chat and to the model,
  // and true. False when the write may go ahead.
  bool refuse_stale_whole_write(const QString& path, const QString& target, const QString& tool);
  // The model's own write of `path` landed: its bytes are known from now.
  void note_model_write(const QString& path) const;
  void record_blocked_search_replace_request(const QString& path, const QString& reason);

  // Writes `content` to `path` with the line ending and mark of `like`.
  common::Result<void> write_text(const QString& path, const QString& content,
                                  const SearchReplaceFile* like = nullptr) const;

  static QString miss_key(const QString& path);
  // The text with every CR LF read as LF.
  static QString lf_form(const QString& text);
  static QString collapse_whitespace(const QString& text);

 private:
  struct BlockedRequest {
    QString tool;     // "WRITE_FILE" or "SEARCH_REPLACE"
    QString outcome;  // what did not happen to the file
    bool with_correction = false;
  };
  void record_blocked_request(const BlockedRequest& request, const QString& path, const QString& reason);
  void post(const QString& text, const QString& tag) const;
  void append_tool_output(const QString& content) const;

  ExecutorServices s_;
};

}  // namespace zelo::agent
