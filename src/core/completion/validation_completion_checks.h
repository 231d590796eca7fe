#pragma once
// The completion gate's view of the validation: the blocking request-spec
// findings (all, or one file's task-stage ones) and the pending issues
// (HTML cache and blocking findings). The task-inference questions go to
// `rest` (neutral until that work lands).
//
// Threads: as the gate (the turn's worker thread).
#include "core/completion/todo_completion.h"

namespace zelo::completion {

class HtmlQualityChecks;
class RequestValidation;

class ValidationCompletionChecks final : public CompletionChecks {
 public:
  ValidationCompletionChecks(RequestValidation& validation, HtmlQualityChecks& html, CompletionChecks* rest = nullptr);

  QStringList blocking_request_validation_issues() override;
  QStringList blocking_request_validation_issues_for_file(const QString& file) override;
  QStringList pending_validation_issues() override;
  bool can_accept_no_change_task_completion(const QString& task) override;
  QStringList task_completion_candidate_files(const QString& task) override;

 private:
  RequestValidation& validation_;
  HtmlQualityChecks& html_;
  NeutralCompletionChecks neutral_;
  CompletionChecks* rest_;
};

}  // namespace zelo::completion
