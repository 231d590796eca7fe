#pragma once
// Request file keys and the resolution of the paths a model names.
//
// A request file key is the trimmed path with leading "./" and (unless it
// holds "://" or starts with a drive) leading "/" removed: the one spelling
// under which the agent compares files. On Windows, where names ignore case
// and take either separator, "\" also becomes "/" and the key is
// lower-cased; a Linux key keeps the path's backslashes and letter case, so
// what is shown, logged, sent or read under a key is the path as written.
// SEARCH_REPLACE and READ_FILE paths resolve to such keys: a bare name is
// completed to its folder path when the workspace or a recent terminal
// result makes it unique (and remembered for the request), and refused with
// a reason when it stays ambiguous; a backup-like path is refused unless the
// user's request names it. Two project files whose names
// differ only in case (twins on Linux, one name on Windows) make a new name
// of that spelling ambiguous, and that is refused as well.
//
// Also the Turkish-to-ASCII folding used for matching, the user's request
// as prompts quote it, and the keyword pattern that follow-up prompts
// suggest for a workspace search.
//
// Threads: the turn's worker thread (the alias memory lives in AgentState,
// under its lock); the pure functions anywhere.
#include <QString>
#include <QStringList>
#include <functional>
#include <utility>

#include "core/turn/case_variant_index.h"
#include "core/workspace/file_manager.h"
#include "core/turn/request_keys.h"

namespace zelo::session {
class ChatHistory;
}
namespace zelo::workspace {
class FileManager;
}

namespace zelo::turn {

class AgentState;

// Where a write of a model-named path goes.
struct WriteTarget {
  QString path;     // the model's spelling, or the one case variant on disk
  QString refusal;  // why not, when the name is ambiguous by case
};

// The request as prompts quote it: trimmed; within `max_chars` whole,
// otherwise its first half, a line "...", and its end.
QString original_request_context(const QString& request, int max_chars);

struct PathKeysDeps {
  AgentState* state = nullptr;
  workspace::FileManager* files = nullptr;  // may be null: no workspace
  session::ChatHistory* history = nullptr;  // may be null: no terminal results
  // The user's request as prompts quote it (empty when none).
  std::function<QString()> original_request;
};

class PathKeys final : public RequestKeys {
 public:
  explicit PathKeys(PathKeysDeps deps);

  static QString _normalize_raw_request_file_key(const QString& path, bool windows = workspace::kWindowsPaths);
  static QString _ascii_fold_text(const QString& text);

  // For comparing paths only (sets, maps, equality), never shown, logged,
  // sent or opened: the key lower-cased, so comparisons ignore case as a
  // Windows name does.
  static QString request_file_match_key(const QString& path, bool windows = workspace::kWindowsPaths);
  // The key with a bare name replaced by its known alias: the path the
  // model wrote (or the alias it stands for), under which a file is read,
  // written and named.
  QString request_file_key(const QString& path) const;
  // RequestKeys: the match key of request_file_key().
  QString normalize_request_file_key(const QString& path) const override;
  QString build_discovery_keyword_pattern(const QString& task_text, const QStringList& extra_texts = {},
                                          int max_terms = 10, bool prioritize_extra_texts = false) const override;

  // (key, refusal reason); at most one is non-empty.
  std::pair<QString, QString> _resolve_operation_file_path(const QString& path, const QString& label) const;
  QString _get_exact_path_alias(const QString& path) const;
  QString _discover_exact_path_alias_from_terminal(const QString& path) const;
  QString _remember_exact_path_alias(const QString& requested, const QString& resolved) const;
  QStringList _get_workspace_file_matches(const QString& path) const;
  QString _get_backup_artifact_operation_reason(const QString& path, const QString& label) const;
  QString _get_ambiguous_request_file_operation_reason(const QString& path, const QString& label) const;
  // Project files whose key is `key` but whose names differ (case twins):
  // the refusal, or empty.
  QString case_twin_operation_reason(const QString& key, const QString& label) const;
  // The existing project paths (root-relative) that equal `relative`
  // without regard to case, and the note that a writer created a file.
  QStringList case_variants(const QString& relative) const;
  void note_created(const QString& absolute) const;
  // Where a write that would create `path` goes: a new name whose only
  // difference from an existing entry is letter case means that entry
  // (updated instead of a twin made beside it, and refused by the file
  // service like any path when it leads out of the project); two such
  // entries make the name ambiguous and refuse the write (`label` names the
  // operation in the refusal). A path that exists is written as named.
  WriteTarget write_target(const QString& path, const QString& label) const;
  bool _is_backup_like_workspace_path(const QString& path) const;
  bool _request_explicitly_mentions_file_path(const QString& path) const;

 private:
  QString request_text() const;
  QStringList listed_files() const;

  PathKeysDeps deps_;
  mutable CaseVariantIndex case_index_;
};

}  // namespace zelo::turn
