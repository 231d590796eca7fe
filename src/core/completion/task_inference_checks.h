#pragma once
// The completion gate's checks with the task questions answered from the
// files on disk (TaskInference) and the validation questions passed to
// `validation` (neutral when none). The gate's evaluations share one
// task-inference pass.
//
// Threads: as CompletionChecks (the turn's worker thread).
#include "core/completion/task_inference.h"
#include "core/completion/todo_completion.h"

namespace zelo::completion {

class TaskInferenceChecks final : public CompletionChecks {
 public:
  explicit TaskInferenceChecks(const TaskInference& inference, CompletionChecks* validation = nullptr)
      : inference_(inference), validation_(validation ? *validation : neutral_) {}

  QStringList blocking_request_validation_issues() override { return validation_.blocking_request_validation_issues(); }
  QStringList blocking_request_validation_issues_for_file(const QString& file) override {
    return validation_.blocking_request_validation_issues_for_file(file);
  }
  QStringList pending_validation_issues() override { return validation_.pending_validation_issues(); }
  bool can_accept_no_change_task_completion(const QString& task) override {
    return inference_._can_accept_no_change_task_completion(task);
  }
  QStringList task_completion_candidate_files(const QString& task) override {
    return inference_._get_task_completion_candidate_files(task);
  }
  std::shared_ptr<void> evaluation_scope() override { return inference_.evaluation_scope(); }

 private:
  const TaskInference& inference_;
  NeutralCompletionChecks neutral_;
  CompletionChecks& validation_;
};

}  // namespace zelo::completion
