/*
 * Answers the completion gate by forwarding each question. Request-spec findings come from the
 * validation as structured issues and become strings here, pending issues come from the HTML
 * checks already as strings, and the two task-inference questions go to a delegate.
 */
#include "core/completion/validation_completion_checks.h"

#include "core/completion/html_quality_checks.h"
#include "core/completion/request_validation.h"

namespace zelo::completion {

namespace {

QStringList displays(const std::vector<requirements::SpecValidationIssue>& issues) {
  QStringList out;
  for (const auto& issue : issues) {
    const QString text = issue.to_display_string();
    // An issue with an empty display form falls back to its raw message, so the result keeps one
    // entry per issue and in the same order.
    out << (text.isEmpty() ? issue.message : text);
  }
  return out;
}

}  // namespace

// Without a delegate `rest_` points at the member `neutral_`, so the forwarding methods need no
// null check.
ValidationCompletionChecks::ValidationCompletionChecks(RequestValidation& validation, HtmlQualityChecks& html,
                                                       CompletionChecks* rest)
    : validation_(validation), html_(html), rest_(rest ? rest : &neutral_) {}

QStringList ValidationCompletionChecks::blocking_request_validation_issues() {
  return displays(validation_._get_blocking_request_validation_issues());
}

QStringList ValidationCompletionChecks::blocking_request_validation_issues_for_file(const QString& file) {
  return displays(validation_._get_blocking_request_validation_issues_for_file(file));
}

QStringList ValidationCompletionChecks::pending_validation_issues() { return html_._get_pending_validation_issues(); }

bool ValidationCompletionChecks::can_accept_no_change_task_completion(const QString& task) {
  return rest_->can_accept_no_change_task_completion(task);
}

QStringList ValidationCompletionChecks::task_completion_candidate_files(const QString& task) {
  return rest_->task_completion_candidate_files(task);
}

}  // namespace zelo::completion
