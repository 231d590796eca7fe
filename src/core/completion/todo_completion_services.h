#pragma once
// The turn's view of task completion: the todo list and the completion
// gate come from TodoCompletion; the next task, the progress block, the
// preferred stylesheets and the sync of tasks done on disk from
// TaskInference (when given); every other answer (validation findings,
// prompt sections) from `rest`, the neutral form until the validation work
// replaces it.
//
// Threads: as CompletionServices.
#include <memory>

#include "core/agent/completion_services.h"

namespace zelo::tracking {
class TodoListModel;
}

namespace zelo::completion {

class TaskInference;
class TodoCompletion;
class ValidationRepair;

class TodoCompletionServices final : public agent::CompletionServices {
 public:
  TodoCompletionServices(TodoCompletion& todo, const tracking::TodoListModel& model,
                         std::unique_ptr<agent::CompletionServices> rest = nullptr,
                         TaskInference* inference = nullptr);

  // The validation repair (built after this, since it asks these services);
  // null detaches it.
  void set_validation_repair(ValidationRepair* repair) { repair_ = repair; }

  std::optional<std::vector<tracking::TodoItem>> active_todo_items() const override;
  bool can_accept_completion_signal() override;

  bool is_orchestration_blocking_disabled() const override { return rest_->is_orchestration_blocking_disabled(); }
  int get_smart_cutoff_threshold() const override { return rest_->get_smart_cutoff_threshold(); }
  bool has_pending_validation_issues() const override { return rest_->has_pending_validation_issues(); }
  bool has_blocking_request_validation_issues() const override { return rest_->has_blocking_request_validation_issues(); }
  QStringList validation_blocker_file_paths() const override { return rest_->validation_blocker_file_paths(); }
  QStringList missing_required_validation_files() const override { return rest_->missing_required_validation_files(); }
  int count_unfilled_placeholders() const override { return rest_->count_unfilled_placeholders(); }
  // From the task inference when given, else from `rest`.
  QString get_task_progress_info() const override;
  // Tasks already done on disk are skipped.
  std::optional<agent::NextTaskInfo> get_next_incomplete_task_info() const override;
  QStringList get_preferred_inferred_task_candidate_files(const QString& request,
                                                          const QStringList& candidates) const override;
  void sync_effectively_ready_todo_tasks() override;
  // The request excerpt, the rewrite target and the single-file rewrite
  // come from the validation repair once it is attached.
  QString get_original_request_context() const override;
  bool is_active_validation_rewrite_target(const QString& path) const override;
  void schedule_validation_single_file_rewrite(const QString& path, const QString& reason) override;
  QString build_request_constraint_hints() const override { return rest_->build_request_constraint_hints(); }
  QString build_multi_page_phase_guidance() const override { return rest_->build_multi_page_phase_guidance(); }
  QString build_exact_relative_path_guidance() const override { return rest_->build_exact_relative_path_guidance(); }
  QString build_blocked_write_recovery_hint() const override { return rest_->build_blocked_write_recovery_hint(); }

  // The reply's todo steps, in the executor's order.
  void process_todo_lists_from_ai(const QStringList& todo_lists) override;
  void process_task_completions_from_ai(const std::vector<protocol::TaskCompletionRecord>& records) override;
  QString finalize_all_tasks_completed_signal(const QString& message) override;
  void announce_completed_todo_state() override;
  // The command tests the terminal exemption and the no-change rule use.
  bool command_looks_like_discovery_only(const QString& command) const override;
  bool command_likely_mutates_workspace(const QString& command) const override;

 private:
  TodoCompletion& todo_;
  const tracking::TodoListModel& model_;
  std::unique_ptr<agent::CompletionServices> rest_;
  TaskInference* inference_;
  ValidationRepair* repair_ = nullptr;
};

}  // namespace zelo::completion
