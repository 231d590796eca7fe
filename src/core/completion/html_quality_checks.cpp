/*
 * Finds placeholder comments left in written pages and keeps the resulting issues per file for the
 * current request. A write leads to a check that reads the page from disk, and the result is
 * stored even when empty, which replaces the file's earlier issues. Pending issues are answered by
 * pruning the cache against the disk, collecting it and then adding the blocking request findings.
 * Entries carry a store version, which lets a slow prune see that its result is out of date. The
 * lock is not recursive: release it before calling anything that reads the cache.
 */
#include "core/completion/html_quality_checks.h"

#include <QFileInfo>
#include <QRegularExpression>
#include <spdlog/spdlog.h>

#include "core/turn/agent_state.h"
#include "core/turn/agent_ui_port.h"
#include "core/common/regex_factory.h"
#include "core/common/text_utils.h"
#include "core/completion/project_file_reads.h"
#include "core/logging/qstring_format.h"
#include "core/protocol/completion_signals.h"
#include "core/requirements/workspace_validator.h"
#include "core/tracking/turn_state_host.h"

namespace zelo::completion {

namespace {

// Both builds the issue and marks it for pruning, which rebuilds issues that start with this text
// and leaves other issues as they are.
const QString kIssuePrefix = QStringLiteral("Unfilled placeholders remain:");

QStringList group1(const QRegularExpression& re, const QString& text) {
  QStringList out;
  for (const auto& m : common::re_find_all(re, text, u"page placeholders").matches) out << m.captured(1);
  return out;
}

QString joined_sorted(const std::set<QString>& names) {
  QStringList list(names.begin(), names.end());
  return list.join(QStringLiteral(", "));
}

}  // namespace

HtmlQualityChecks::HtmlQualityChecks(HtmlQualityChecksDeps deps) : deps_(std::move(deps)) {}

// ------------------------------------------------------------------ rules

QStringList HtmlQualityChecks::placeholder_names(const QString& text) {
  static const QRegularExpression block_re = common::make_regex(QStringLiteral(R"(/\*\s*(\w+_PLACEHOLDER)\s*\*/)"));
  // At least one underscore is required: a comment holding NAV_LINKS matches, while one holding
  // just FOOTER does not and stays an ordinary comment.
  static const QRegularExpression comment_re =
      common::make_regex(QStringLiteral(R"(<!--\s*([A-Z][A-Z0-9]*(?:_[A-Z0-9]+)+)\s*-->)"));
  return group1(block_re, text) + group1(comment_re, text);
}

QString HtmlQualityChecks::placeholder_issue(const QStringList& names) {
  return kIssuePrefix + u' ' + names.join(QStringLiteral(", "));
}

std::pair<std::set<QString>, std::set<QString>> HtmlQualityChecks::_extract_html_class_and_id_names(
    const QString& html) {
  // The back reference makes the closing quote match the opening one, so an apostrophe inside a
  // double-quoted value does not end it. DotAll lets a value run over several lines.
  static const QRegularExpression class_re = common::make_regex(
      QStringLiteral(R"(\bclass\s*=\s*(["'])(.*?)\1)"), common::RegexFlag::IgnoreCase | common::RegexFlag::DotAll);
  static const QRegularExpression id_re = common::make_regex(
      QStringLiteral(R"(\bid\s*=\s*(["'])(.*?)\1)"), common::RegexFlag::IgnoreCase | common::RegexFlag::DotAll);
  std::set<QString> classes;
  std::set<QString> ids;
  for (const auto& m : common::re_find_all(class_re, html, u"page classes").matches) {
    for (const QString& token : common::py_split_whitespace(m.captured(2))) classes.insert(token);
  }
  for (const auto& m : common::re_find_all(id_re, html, u"page ids").matches) {
    const QString id = common::py_strip(m.captured(2));
    if (!id.isEmpty()) ids.insert(id);
  }
  return {classes, ids};
}

QString HtmlQualityChecks::_extract_first_nav_html(const QString& html) {
  return common::py_strip(requirements::WorkspaceSpecValidator::_extract_first_nav(html));
}

QStringList HtmlQualityChecks::_get_allowed_active_nav_targets_for_prompt(const QString& file_name,
                                                                         const QString& nav_html) {
  QStringList out;
  // The name is reduced to its lower-cased last part before the lookup: " pages/About.HTML " is
  // asked as about.html. Repeated targets are dropped, and the first one keeps its place.
  for (const QString& target : requirements::WorkspaceSpecValidator::_get_allowed_active_nav_targets(
           common::py_lower(QFileInfo(common::py_strip(file_name)).fileName()), nav_html)) {
    if (!out.contains(target)) out << target;
  }
  return out;
}

// ------------------------------------------------------------------ state

bool HtmlQualityChecks::unblocked() const { return unblocked_mode_on(deps_.unblocked_mode); }

std::optional<QString> HtmlQualityChecks::read(const QString& path) const {
  return read_project_file(deps_.files, path);
}

// Without a state the generation stays 0, which is also the cache's initial value, so entries are
// then kept for the life of the object.
uint64_t HtmlQualityChecks::generation() const { return deps_.state ? deps_.state->request_generation() : 0; }

std::vector<HtmlQualityChecks::Entry> HtmlQualityChecks::current_entries() const {
  const uint64_t now = generation();
  std::lock_guard lock(mutex_);
  // Entries of an earlier request are hidden here, not erased; the next store clears them.
  if (generation_ != now) return {};
  return entries_;
}

QStringList HtmlQualityChecks::clean(const QStringList& issues) {
  QStringList out;
  for (const QString& issue : issues) {
    const QString text = common::py_strip(issue);
    if (!text.isEmpty() && !out.contains(text)) out << text;
  }
  return out;
}

// ------------------------------------------------------------------ the check

QStringList HtmlQualityChecks::_validate_html_consistency(const QString& file_name) const {
  try {
    if (unblocked()) return {};
    const std::optional<QString> text = read(file_name);
    // A page that is missing, unreadable or empty yields no issue here. The prune differs: it
    // keeps the known issues of such a page.
    if (!text || text->isEmpty()) return {};
    const QStringList names = placeholder_names(*text);
    if (names.isEmpty()) return {};
    // One issue carries all names: HERO_PLACEHOLDER in a block comment and NAV_LINKS in an HTML
    // comment give "Unfilled placeholders remain: HERO_PLACEHOLDER, NAV_LINKS".
    return {placeholder_issue(names)};
  } catch (const std::exception& e) {
    spdlog::error("HTML validation consistency error for {}: {}", file_name, e.what());
    return {};
  }
}

// The check reads the file from disk and does not look at the content argument, so the write has
// to be finished before this call. Names without the .html ending, in whatever case, return at
// once and leave the cache alone.
QString HtmlQualityChecks::_apply_post_write_html_quality_checks(const QString& file_name, const QString& content,
                                                                 bool track_validation_rewrite_target) {
  if (!common::py_lower(file_name).endsWith(QLatin1String(".html"))) return content;
  QStringList issues;
  try {
    issues = _validate_html_file_consistency(file_name);
  } catch (const std::exception& e) {
    spdlog::error("Error validating HTML file consistency: {}", e.what());
    issues.clear();
  }
  _set_html_validation_issues(file_name, issues);
  if (!issues.isEmpty()) {
    // A page too large to be shown whole is repaired with reads and small
    // edits, never made the rewrite target.
    if (track_validation_rewrite_target && deps_.state &&
        (!deps_.fits_single_file_rewrite || deps_.fits_single_file_rewrite(file_name))) {
      tracking::set_validation_rewrite_target(deps_.state->turn_state(), file_name);
    }
    if (deps_.ui) {
      for (const QString& issue : issues) deps_.ui->update_chat(QStringLiteral(" ") + issue + u'\n', QStringLiteral("warning"));
    }
  }
  return content;
}

void HtmlQualityChecks::store_stream_write_check(const QString& file_name) {
  QStringList issues;
  try {
    issues = _validate_html_file_consistency(file_name);
  } catch (const std::exception& e) {
    spdlog::error("Error validating HTML file consistency: {}", e.what());
  }
  _set_html_validation_issues(file_name, issues);
}

void HtmlQualityChecks::_set_html_validation_issues(const QString& file_name, const QStringList& issues) {
  const QStringList cleaned = clean(issues);
  const uint64_t now = generation();
  {
    std::lock_guard lock(mutex_);
    if (generation_ != now) {
      entries_.clear();
      generation_ = now;
    }
    // Raised even when the issues are unchanged, because a prune compares versions to learn
    // whether the file was stored again while it was reading.
    const uint64_t version = ++next_version_;
    // Names are compared exactly here, so two spellings of one path get two entries; the prune
    // looks names up without regard to case.
    auto found = std::find_if(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.file == file_name; });
    if (found == entries_.end()) {
      entries_.push_back({file_name, cleaned, version});
    } else {
      found->issues = cleaned;
      found->version = version;
    }
  }
  // Called after the lock is released, since the refresh takes the same lock again.
  _refresh_html_validation_issue_cache();
}

// Works in three steps: copy the entries under the lock, judge the copies against the disk without
// it, then write the results back under it. The middle step cannot hold the lock, as the prune
// takes it itself through current_entries().
void HtmlQualityChecks::_refresh_html_validation_issue_cache() const {
  const uint64_t now = generation();
  const std::vector<Entry> before = current_entries();
  std::vector<std::pair<QString, QStringList>> pruned;
  pruned.reserve(before.size());
  for (const Entry& entry : before) {
    pruned.emplace_back(entry.file, _prune_stale_html_validation_issues_for_file(entry.file, entry.issues));
  }
  std::lock_guard lock(mutex_);
  if (generation_ != now) return;  // a newer request started meanwhile
  // before and pruned share their indexes. Example: an entry copied at version 3 and stored again
  // as version 4 during the reads no longer matches, so its newer issues stay.
  for (size_t i = 0; i < before.size(); ++i) {
    auto found =
        std::find_if(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.file == before[i].file; });
    // A store made while the files were read is newer than this prune.
    if (found != entries_.end() && found->version == before[i].version) found->issues = pruned[i].second;
  }
}

QStringList HtmlQualityChecks::_prune_stale_html_validation_issues_for_file(const QString& file_name,
                                                                            const std::optional<QStringList>& issues) const {
  const QString trimmed = common::py_strip(file_name);
  QString key = trimmed;
  QStringList given;
  const std::vector<Entry> entries = current_entries();
  // Finds the cached spelling of the name, ignoring case and outer spaces, so that the file is
  // read under that spelling. Cached issues are used when the caller gave none; an empty list
  // counts as given and ends in an empty answer.
  for (const Entry& entry : entries) {
    if (common::py_lower(common::py_strip(entry.file)) == common::py_lower(trimmed)) {
      key = entry.file;
      if (!issues) given = entry.issues;
      break;
    }
  }
  if (issues) given = *issues;
  const QStringList current = clean(given);
  if (current.isEmpty()) return {};
  const std::optional<QString> text = read(key);
  // Without text there is no proof that the page was filled, so the issues stand.
  if (!text || text->isEmpty()) return current;
  const QStringList names = placeholder_names(*text);
  QStringList out;
  for (const QString& issue : current) {
    QString kept = issue;
    // Rebuilt from the names found now: an issue naming HERO_PLACEHOLDER and NAV_LINKS becomes one
    // naming HERO_PLACEHOLDER once the links are filled in, and is dropped when nothing is left.
    if (issue.startsWith(kIssuePrefix)) {
      if (names.isEmpty()) continue;
      kept = placeholder_issue(names);
    }
    if (!out.contains(kept)) out << kept;
  }
  return out;
}

// Placeholder issues carry no file name, so two pages with the same names left merge into one
// line.
QStringList HtmlQualityChecks::_collect_cached_html_validation_issues() const {
  QStringList out;
  for (const Entry& entry : current_entries()) {
    for (const QString& issue : entry.issues) {
      if (!issue.isEmpty() && !out.contains(issue)) out << issue;
    }
  }
  return out;
}

std::vector<std::pair<QString, QStringList>> HtmlQualityChecks::cache_entries() const {
  std::vector<std::pair<QString, QStringList>> out;
  for (const Entry& entry : current_entries()) out.emplace_back(entry.file, entry.issues);
  return out;
}

QStringList HtmlQualityChecks::_get_pending_validation_issues() const {
  // Prunes first, so that pages filled since the last store no longer count.
  _refresh_html_validation_issue_cache();
  QStringList out = _collect_cached_html_validation_issues();
  if (deps_.blocking_request_issues) {
    for (const requirements::SpecValidationIssue& issue : deps_.blocking_request_issues()) {
      // The display string is preferred, with the bare message as the fallback when it is empty; a
      // finding with neither is left out.
      QString text = issue.to_display_string();
      if (text.isEmpty()) text = issue.message;
      if (!text.isEmpty() && !out.contains(text)) out << text;
    }
  }
  return out;
}

// ------------------------------------------------------------------ prompt helpers

QStringList HtmlQualityChecks::_collect_unfilled_placeholders() const {
  try {
    if (!deps_.state) return {};
    const std::set<QString> written = deps_.state->task_written_files();
    return protocol::collect_unfilled_placeholders(QStringList(written.begin(), written.end()),
                                                   [this](const QString& path) { return read(path); });
  } catch (const std::exception& e) {
    spdlog::error("Error collecting unfilled placeholders: {}", e.what());
    return {};
  }
}

QString HtmlQualityChecks::_get_skeleton_context() const {
  static const QRegularExpression block_re = common::make_regex(QStringLiteral(R"(/\*\s*(\w+_PLACEHOLDER)\s*\*/)"));
  static const QRegularExpression hash_re =
      common::make_regex(QStringLiteral(R"(#\s*(\w+_PLACEHOLDER)\s*$)"), common::RegexFlag::Multiline);
  // Wider in case but narrower in form than the pattern in placeholder_names(): nav_content is
  // found, while NAV_LINKS is not, as the name must end in PLACEHOLDER or CONTENT.
  static const QRegularExpression html_re = common::make_regex(
      QStringLiteral(R"(<!--\s*(\w+_(?:PLACEHOLDER|CONTENT))\s*-->)"), common::RegexFlag::IgnoreCase);
  static const QRegularExpression class_re =
      common::make_regex(QStringLiteral(R"re(class="([^"]*)")re"), common::RegexFlag::IgnoreCase);
  static const QRegularExpression id_re =
      common::make_regex(QStringLiteral(R"re(\bid="([^"]*)")re"), common::RegexFlag::IgnoreCase);
  try {
    if (!deps_.state) return {};
    QStringList sections;
    for (const QString& file : deps_.state->task_written_files()) {
      // Caught per file, so one page that fails is skipped and the others still get their
      // sections.
      try {
        const std::optional<QString> text = read(file);
        if (!text || text->isEmpty()) continue;
        QStringList names;
        names << group1(block_re, *text);
        // The name has to end its line; a carriage return left by the split is taken by the
        // trailing whitespace of the pattern.
        for (const QString& line : text->split(u'\n')) names << group1(hash_re, line);
        names << group1(html_re, *text);
        if (names.isEmpty()) continue;
        QStringList lines;
        lines << QStringLiteral("\n\n🔧 %1 → UNFILLED PLACEHOLDERS: %2").arg(file, names.join(QStringLiteral(", ")));
        if (common::py_lower(file).endsWith(QLatin1String(".html"))) {
          std::set<QString> classes;
          std::set<QString> ids;
          for (const QString& value : group1(class_re, *text)) {
            for (const QString& token : common::py_split_whitespace(value)) classes.insert(token);
          }
          for (const QString& value : group1(id_re, *text)) ids.insert(value);
          // The Turkish text asks the model to use exactly these class and id names in the CSS and
          // JS.
          if (!classes.empty()) {
            lines << QStringLiteral("   HTML CLASSES (CSS'te AYNI isimleri kullan): ") + joined_sorted(classes);
          }
          if (!ids.empty()) lines << QStringLiteral("   HTML IDs (JS'te AYNI isimleri kullan): ") + joined_sorted(ids);
          lines << QStringLiteral("   ⚠️ CSS/JS'te MUTLAKA yukarıdaki class/id isimlerini kullan, farklı isim KULLANMA!");
        }
        sections << lines.join(u'\n');
      } catch (const std::exception& e) {
        spdlog::debug("Skeleton context skipped {}: {}", file, e.what());
      }
    }
    return sections.join(u'\n');
  } catch (const std::exception& e) {
    spdlog::debug("Skeleton context failed: {}", e.what());
    return {};
  }
}

}  // namespace zelo::completion
