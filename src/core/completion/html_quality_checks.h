#pragma once
// The check of written HTML pages for placeholders the model left unfilled,
// and the HTML issue cache that feeds the pending validation issues.
//
// After a ".html" page is written the page is read back from disk; when it
// still holds placeholder comments ("/* HERO_PLACEHOLDER */",
// "<!-- NAV_LINKS -->") the file gets the issue "Unfilled placeholders
// remain: …", shown in the chat and kept in the cache until the next user
// request. Every read of the cache first prunes it against the files on
// disk, so an issue narrows or disappears as soon as any tool fills the
// page. A deleted or unreadable page keeps its issue.
//
// Also the neighbouring prompt helpers: the unfilled placeholders of the
// request's written files, the skeleton context of the cut-off prompts, and
// the class/id names, first navigation block and allowed active links of a
// page for the repair prompts.
//
// Threads: the writes store from the turn's worker thread; pending issues
// are asked from the worker and from the UI thread. The cache is one map
// under one lock, held only to copy or swap entries: pruning reads the
// files outside it, and a store made while a prune was reading wins over
// the prune's stale result. Entries belong to one user request (the
// request generation of AgentState); a newer request sees an empty cache.
// Chat lines go through AgentUiPort. Nothing here throws.
#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "core/requirements/validation_issue.h"

namespace zelo::turn {
class AgentState;
class AgentUiPort;
}
namespace zelo::workspace {
class FileManager;
}

namespace zelo::completion {

struct HtmlQualityChecksDeps {
  turn::AgentState* state = nullptr;
  workspace::FileManager* files = nullptr;  // may be null: nothing is read
  turn::AgentUiPort* ui = nullptr;          // may be null: no chat lines
  // The unblocked mode; empty reads the setting.
  std::function<bool()> unblocked_mode;
  // The blocking request-spec findings in repair order; empty: none.
  std::function<std::vector<requirements::SpecValidationIssue>()> blocking_request_issues;
  // Whether a page may be asked for a whole rewrite (its rewrite prompt
  // fits the model's budget); empty: any page may.
  std::function<bool(const QString& file_name)> fits_single_file_rewrite;
};

class HtmlQualityChecks {
 public:
  explicit HtmlQualityChecks(HtmlQualityChecksDeps deps);

  // --- the rules (pure) ---
  // Placeholder names of a page, repeats kept: "/* X_PLACEHOLDER */" block
  // comments, then "<!-- UPPER_SNAKE -->" comments of at least two parts.
  static QStringList placeholder_names(const QString& text);
  // "Unfilled placeholders remain: {names}".
  static QString placeholder_issue(const QStringList& names);
  // Class names (tokens) and ids of class/id attributes in either quote.
  static std::pair<std::set<QString>, std::set<QString>> _extract_html_class_and_id_names(const QString& html);
  // The first <nav>…</nav> block, trimmed; empty when there is none.
  static QString _extract_first_nav_html(const QString& html);
  // The page itself, and blog.html for post.html when its nav links there.
  static QStringList _get_allowed_active_nav_targets_for_prompt(const QString& file_name, const QString& nav_html);

  // --- the check and the cache ---
  // The placeholder issue of the page on disk (at most one).
  QStringList _validate_html_consistency(const QString& file_name) const;
  QStringList _validate_html_file_consistency(const QString& file_name) const {
    return _validate_html_consistency(file_name);
  }
  // After a write of an ".html" page: stores the issues (empty when clean),
  // may make the page the validation rewrite target, shows each issue as a
  // warning line " {issue}". Answers the content unchanged.
  QString _apply_post_write_html_quality_checks(const QString& file_name, const QString& content,
                                                bool track_validation_rewrite_target = false);
  // A page written while the reply streams: checked and stored, no lines.
  void store_stream_write_check(const QString& file_name);
  void _set_html_validation_issues(const QString& file_name, const QStringList& issues);
  void _refresh_html_validation_issue_cache() const;
  // The issues that still hold for the file (the cached ones when none are
  // given), judged against its text on disk.
  QStringList _prune_stale_html_validation_issues_for_file(const QString& file_name,
                                                           const std::optional<QStringList>& issues = std::nullopt) const;
  QStringList _collect_cached_html_validation_issues() const;
  // The cache's entries (file name as written, issues), in first-store
  // order, without pruning.
  std::vector<std::pair<QString, QStringList>> cache_entries() const;
  // The cache (refreshed) and then the blocking request-spec findings.
  QStringList _get_pending_validation_issues() const;

  // --- prompt helpers over the request's written files ---
  // "{file}: {NAME}" for every placeholder still in a written file.
  QStringList _collect_unfilled_placeholders() const;
  // "🔧 {file} → UNFILLED PLACEHOLDERS: …" sections, with class and id
  // lines for pages; empty when no written file holds a placeholder.
  QString _get_skeleton_context() const;

 private:
  struct Entry {
    QString file;
    QStringList issues;
    uint64_t version = 0;  // raised at every store
  };
  bool unblocked() const;
  std::optional<QString> read(const QString& path) const;
  uint64_t generation() const;
  // The entries of the current request (a copy).
  std::vector<Entry> current_entries() const;
  static QStringList clean(const QStringList& issues);

  HtmlQualityChecksDeps deps_;
  mutable std::mutex mutex_;
  // Pruning rewrites the cache on a read: the entries are the cache's own
  // mutable state, always under the lock.
  mutable uint64_t generation_ = 0;  // the request the entries belong to
  mutable uint64_t next_version_ = 0;
  mutable std::vector<Entry> entries_;
};

}  // namespace zelo::completion
