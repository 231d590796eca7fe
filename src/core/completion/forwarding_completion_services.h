/*
 * Gives a chain of completion parts its default behaviour: a call that a derived class does not
 * override goes on to the object in rest_ with the same arguments, and its result comes back
 * unchanged. A derived class overrides the calls it answers itself and reaches the next part
 * through rest(). The chain runs one way: once a call is inside an inner part, that part's calls
 * on itself do not come back to the overrides of the outer one. Each link owns the next, so
 * destroying the outermost part destroys the chain.
 */
#pragma once
// A CompletionServices that passes every question to an inner one (`rest`,
// the neutral form when none is given). The parts of task completion and
// validation derive from it, answer their own questions and leave the rest
// to the next part of the chain.
//
// Threads: as CompletionServices.
#include <memory>

#include "core/turn/completion_services.h"

namespace zelo::completion {

// A virtual added to CompletionServices with a body of its own needs a forwarder here too. Without
// one the call stops at this link and the base's body answers, although an inner part may override
// it; a pure virtual would instead leave this class abstract.
class ForwardingCompletionServices : public turn::CompletionServices {
 public:
  // Takes ownership of the inner part. A null pointer is replaced by a NullCompletionServices, so
  // the forwarders can dereference rest_ without a check.
  explicit ForwardingCompletionServices(std::unique_ptr<turn::CompletionServices> rest)
      : rest_(rest ? std::move(rest) : std::make_unique<turn::NullCompletionServices>()) {}

  bool is_orchestration_blocking_disabled() const override { return rest_->is_orchestration_blocking_disabled(); }
  int get_smart_cutoff_threshold() const override { return rest_->get_smart_cutoff_threshold(); }
  bool has_pending_validation_issues() const override { return rest_->has_pending_validation_issues(); }
  bool has_blocking_request_validation_issues() const override { return rest_->has_blocking_request_validation_issues(); }
  QStringList validation_blocker_file_paths() const override { return rest_->validation_blocker_file_paths(); }
  QStringList missing_required_validation_files() const override { return rest_->missing_required_validation_files(); }
  int count_unfilled_placeholders() const override { return rest_->count_unfilled_placeholders(); }
  std::optional<std::vector<tracking::TodoItem>> active_todo_items() const override {
    return rest_->active_todo_items();
  }
  // Not const, unlike the questions above, so a part may change its own state while it answers.
  bool can_accept_completion_signal() override { return rest_->can_accept_completion_signal(); }
  QString get_task_progress_info() const override { return rest_->get_task_progress_info(); }
  std::optional<turn::NextTaskInfo> get_next_incomplete_task_info() const override {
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
  QString get_request_spec_write_block_reason(const QString& path, const QString& content) override {
    return rest_->get_request_spec_write_block_reason(path, content);
  }
  QString should_block_partial_web_recovery(const QString& path, const QString& content) override {
    return rest_->should_block_partial_web_recovery(path, content);
  }
  QString build_blocked_write_correction() const override { return rest_->build_blocked_write_correction(); }
  // The three notices on blocked requests are forwarded separately; a part that overrides one of
  // them still lets the other two pass straight to the inner part.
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
  // Clearing and recording are a pair: a part that keeps its own record of failures must override
  // both, since a call it leaves alone reaches the inner part instead.
  void clear_validation_search_replace_failure(const QString& path) override {
    rest_->clear_validation_search_replace_failure(path);
  }
  int record_validation_search_replace_failure(const QString& path) override {
    return rest_->record_validation_search_replace_failure(path);
  }
  void schedule_validation_single_file_rewrite(const QString& path, const QString& reason) override {
    rest_->schedule_validation_single_file_rewrite(path, reason);
  }
  bool command_looks_like_discovery_only(const QString& command) const override {
    return rest_->command_looks_like_discovery_only(command);
  }
  bool command_likely_mutates_workspace(const QString& command) const override {
    return rest_->command_likely_mutates_workspace(command);
  }
  void run_request_spec_validation() override { rest_->run_request_spec_validation(); }
  void process_todo_lists_from_ai(const QStringList& lists) override { rest_->process_todo_lists_from_ai(lists); }
  void process_task_completions_from_ai(const std::vector<protocol::TaskCompletionRecord>& records) override {
    rest_->process_task_completions_from_ai(records);
  }
  void sync_effectively_ready_todo_tasks() override { rest_->sync_effectively_ready_todo_tasks(); }
  int recheck_deferred_run_claims() override { return rest_->recheck_deferred_run_claims(); }
  QString finalize_all_tasks_completed_signal(const QString& message) override {
    return rest_->finalize_all_tasks_completed_signal(message);
  }
  void announce_completed_todo_state() override { rest_->announce_completed_todo_state(); }

 protected:
  // For overrides that add to the inner answer instead of replacing it. A const method can return
  // a non-const reference here because constness does not pass through unique_ptr, so const
  // overrides can reach the inner part's non-const calls too.
  turn::CompletionServices& rest() const { return *rest_; }

 private:
  // Set in the constructor and private, so a derived class can use the inner part but not swap it.
  std::unique_ptr<turn::CompletionServices> rest_;
};

}  // namespace zelo::completion
