/*
 * Answers the questions of the validation repair by passing them to the part that holds the data,
 * with light reshaping where the repair wants another container. It keeps no copy of its own, so
 * an answer reflects the parts at the moment of the call. The parts are held by reference or
 * pointer and must outlive this object.
 */
#include "core/completion/gate_repair_sources.h"

#include "core/turn/agent_state.h"
#include "core/completion/html_quality_checks.h"
#include "core/completion/request_validation.h"
#include "core/completion/task_inference.h"

namespace zelo::completion {

std::vector<requirements::SpecValidationIssue> GateRepairSources::blocking_request_validation_issues() const {
  return validation_._get_blocking_request_validation_issues();
}

QStringList GateRepairSources::pending_validation_issues() const { return html_._get_pending_validation_issues(); }

// Cached pages that have issues, in first-store order. Pages checked clean stay in the cache with
// an empty list and are skipped here. This read does not prune, whereas
// pending_validation_issues() does, so asking that first gives a fresher list.
QStringList GateRepairSources::html_issue_files() const {
  QStringList files;
  for (const auto& [file, issues] : html_.cache_entries())
    if (!issues.isEmpty()) files << file;
  return files;
}

QStringList GateRepairSources::blocker_strings_for_file(const QString& path) const {
  return validation_._get_blocking_validation_issues_for_file(path);
}

bool GateRepairSources::has_unsafe_structural_html_blockers(const QString& path,
                                                            const QStringList& blocker_strings) const {
  return validation_._has_unsafe_structural_html_blockers(path, blocker_strings);
}

bool GateRepairSources::should_defer_validation_repair() const { return validation_._should_defer_validation_repair(); }

// Without a task inference the answer is an empty string.
QString GateRepairSources::validation_progress_info() const {
  return inference_ ? inference_->_get_validation_progress_info() : QString();
}

std::vector<std::pair<QString, int>> GateRepairSources::truncated_file_attempts() const {
  // Held in a local so that both iterators below come from one map object.
  const std::map<QString, int> attempts = state_.truncated_file_attempts();
  return {attempts.begin(), attempts.end()};
}

QString GateRepairSources::extract_first_nav_html(const QString& html) const {
  return HtmlQualityChecks::_extract_first_nav_html(html);
}

QStringList GateRepairSources::allowed_active_nav_targets_for_prompt(const QString& file_path,
                                                                     const QString& nav_html) const {
  return HtmlQualityChecks::_get_allowed_active_nav_targets_for_prompt(file_path, nav_html);
}

std::pair<std::set<QString>, std::set<QString>> GateRepairSources::extract_html_class_and_id_names(
    const QString& html) const {
  return HtmlQualityChecks::_extract_html_class_and_id_names(html);
}

}  // namespace zelo::completion
