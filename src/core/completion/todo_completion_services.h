#pragma once
// The turn's view of task completion: the todo list and the completion
// gate come from TodoCompletion; every other answer (validation findings,
// task progress, prompt sections) from `rest`, the neutral form until the
// validation and task-inference work replaces it.
//
// Threads: as CompletionServices.
#include <memory>

#include "core/agent/completion_services.h"

namespace zelo::tracking {
class TodoListModel;
}

namespace zelo::completion {

class TodoCompletion;

class TodoCompletionServices final : public agent::CompletionServices {
 public:
  TodoCompletionServices(TodoCompletion& todo, const tracking::TodoListModel& model,
                         std::unique_ptr<agent::CompletionServices> rest = nullptr);

  std::optional<std::vector<tracking::TodoItem>> active_todo_items() const override;
  bool can_accept_completion_signal() override;

  bool is_orchestration_blocking_disabled() const override { return rest_->is_orchestration_blocking_disabled(); }
  int get_smart_cutoff_threshold() const override { return rest_->get_smart_cutoff_threshold(); }
  bool has_pending_validation_issues() const override { return rest_->has_pending_validation_issues(); }
  bool has_blocking_request_validation_issues() const override { return rest_->has_blocking_request_validation_issues(); }
  QStringList validation_blocker_file_paths() const override { return rest_->validation_blocker_file_paths(); }
  QStringList missing_required_validation_files() const override { return rest_->missing_required_validation_files(); }
  int count_unfilled_placeholders() const override { return rest_->count_unfilled_placeholders(); }
  QString get_task_progress_info() const override { return rest_->get_task_progress_info(); }
  std::optional<agent::NextTaskInfo> get_next_incomplete_task_info() const override {
    return rest_->get_next_incomplete_task_info();
  }
  QStringList get_preferred_inferred_task_candidate_files(const QString& request,
                                                          const QStringList& candidates) const override {
    return rest_->get_preferred_inferred_task_candidate_files(request, candidates);
  }
  QString get_original_request_context() const override { return rest_->get_original_request_context(); }
  QString build_request_constraint_hints() const override { return rest_->build_request_constraint_hints(); }
  QString build_multi_page_phase_guidance() const override { return rest_->build_multi_page_phase_guidance(); }
  QString build_exact_relative_path_guidance() const override { return rest_->build_exact_relative_path_guidance(); }
  QString build_blocked_write_recovery_hint() const override { return rest_->build_blocked_write_recovery_hint(); }

  // The validation gates and repair steps of the executor: `rest`'s.
  QString get_request_spec_write_block_reason(const QString& path, const QString& content) override {
    return rest_->get_request_spec_write_block_reason(path, content);
  }
  QString should_block_partial_web_recovery(const QString& path, const QString& content) override {
    return rest_->should_block_partial_web_recovery(path, content);
  }
  QString build_blocked_write_correction() const override { return rest_->build_blocked_write_correction(); }
  void remember_blocked_write_request(const QString& path, const QString& message) override {
    rest_->remember_blocked_write_request(path, message);
  }
  void after_blocked_write_request(const QString& path, const QString& message) override {
    rest_->after_blocked_write_request(path, message);
  }
  void after_blocked_search_replace_request(const QString& path, const QString& message) override {
    rest_->after_blocked_search_replace_request(path, message);
  }
  bool can_rewrite_written_file_for_validation(const QString& path, const QString& content) override {
    return rest_->can_rewrite_written_file_for_validation(path, content);
  }
  bool is_active_validation_rewrite_target(const QString& path) const override {
    return rest_->is_active_validation_rewrite_target(path);
  }
  void apply_post_write_html_quality_checks(const QString& path, const QString& content, bool track) override {
    rest_->apply_post_write_html_quality_checks(path, content, track);
  }
  void validate_html_consistency_after_stream_write(const QString& path) override {
    rest_->validate_html_consistency_after_stream_write(path);
  }
  void clear_validation_search_replace_failure(const QString& path) override {
    rest_->clear_validation_search_replace_failure(path);
  }
  int record_validation_search_replace_failure(const QString& path) override {
    return rest_->record_validation_search_replace_failure(path);
  }
  void schedule_validation_single_file_rewrite(const QString& path, const QString& reason) override {
    rest_->schedule_validation_single_file_rewrite(path, reason);
  }
  void run_request_spec_validation() override { rest_->run_request_spec_validation(); }
  void sync_effectively_ready_todo_tasks() override { rest_->sync_effectively_ready_todo_tasks(); }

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
};

}  // namespace zelo::completion
