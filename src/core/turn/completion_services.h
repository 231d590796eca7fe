#pragma once
// What the agent turn asks of task completion and validation (subsystem 7):
// whether the orchestration guards are on, the validation findings, the
// todo list, the completion gate, the task progress and the prompt sections
// that those parts write. The completion, todo, validation and repair
// issues implement it; until then NullCompletionServices answers as a
// project with nothing to check would: no blockers, the gate open, no todo
// list, empty sections.
//
// Threads: called on the turn's worker thread (and the UI thread for the
// terminal follow-ups); implementations guard their own state and must not
// call back into the turn.
#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

#include "core/protocol/task_completion_record.h"
#include "core/tracking/todo_item.h"

namespace zelo::turn {

// The next open task of the todo list.
struct NextTaskInfo {
  int index = 0;      // 1-based position
  QString content;    // the task text
  QString file_path;  // may be empty
  bool exists = false;  // whether that file exists on disk
  bool operator==(const NextTaskInfo&) const = default;
};

class CompletionServices {
 public:
  virtual ~CompletionServices() = default;

  // --- guards and validation ---
  // The experimental unblocked mode (setting disable_orchestration_blocks).
  virtual bool is_orchestration_blocking_disabled() const = 0;
  // Reply length (code points) from which the smart cut-off is tested.
  virtual int get_smart_cutoff_threshold() const = 0;
  virtual bool has_pending_validation_issues() const = 0;
  virtual bool has_blocking_request_validation_issues() const = 0;
  // Files named by blocking validation findings, and required files still
  // missing (trimmed, lower-cased).
  virtual QStringList validation_blocker_file_paths() const = 0;
  virtual QStringList missing_required_validation_files() const = 0;
  // How many placeholder comments are still unfilled in the task's files.
  virtual int count_unfilled_placeholders() const = 0;

  // --- todo list and completion ---
  // The items of the active todo list, or nothing when there is none.
  virtual std::optional<std::vector<tracking::TodoItem>> active_todo_items() const = 0;
  // The completion gate: whether an all-tasks-completed signal may be
  // accepted now (it may first mark tasks that are ready as done).
  virtual bool can_accept_completion_signal() = 0;
  virtual QString get_task_progress_info() const = 0;
  // The next open task (tasks already done on disk skipped), or nothing.
  virtual std::optional<NextTaskInfo> get_next_incomplete_task_info() const = 0;
  // The files among `candidates` most likely meant by the request.
  virtual QStringList get_preferred_inferred_task_candidate_files(const QString& original_request,
                                                                  const QStringList& candidates) const = 0;

  // --- prompt sections (each empty when it has nothing to say) ---
  virtual QString get_original_request_context() const = 0;
  virtual QString build_request_constraint_hints() const = 0;
  virtual QString build_multi_page_phase_guidance() const = 0;
  virtual QString build_exact_relative_path_guidance() const = 0;
  virtual QString build_blocked_write_recovery_hint() const = 0;

  // --- the reply executor's steps (each neutral until its part lands) ---
  // Write gates: the empty text lets the write go on, any other text is the
  // refusal.
  virtual QString get_request_spec_write_block_reason(const QString& /*path*/, const QString& /*content*/) {
    return {};
  }
  virtual QString should_block_partial_web_recovery(const QString& /*path*/, const QString& /*content*/) {
    return {};
  }
  // A refused WRITE_FILE is remembered (the last one of the request) before
  // the executor writes its history entry, whose correction section names it.
  virtual void remember_blocked_write_request(const QString& /*path*/, const QString& /*message*/) {}
  // The correction section of a refused WRITE_FILE's history entry: the
  // recovery section without its header; empty when there is none.
  virtual QString build_blocked_write_correction() const { return {}; }
  // What follows a refused write or edit once the executor has told the
  // user and the model: the violation tracker and the repair or retry
  // follow-ups.
  virtual void after_blocked_write_request(const QString& /*path*/, const QString& /*message*/) {}
  virtual void after_blocked_search_replace_request(const QString& /*path*/, const QString& /*message*/) {}
  // Whether a file written earlier in the task may be written again to
  // satisfy the validation.
  virtual bool can_rewrite_written_file_for_validation(const QString& /*path*/, const QString& /*content*/) {
    return false;
  }
  virtual bool is_active_validation_rewrite_target(const QString& /*path*/) const { return false; }
  // The checks after an HTML page was written (".html" only), and the
  // consistency check of a page written while the reply streams.
  virtual void apply_post_write_html_quality_checks(const QString& /*path*/, const QString& /*content*/,
                                                    bool /*track_validation_rewrite_target*/) {}
  virtual void validate_html_consistency_after_stream_write(const QString& /*path*/) {}
  // The search/replace failure count of a file during a validation repair.
  virtual void clear_validation_search_replace_failure(const QString& /*path*/) {}
  virtual int record_validation_search_replace_failure(const QString& /*path*/) { return 0; }
  virtual void schedule_validation_single_file_rewrite(const QString& /*path*/, const QString& /*reason*/) {}
  // Terminal command classification.
  virtual bool command_looks_like_discovery_only(const QString& /*command*/) const { return false; }
  virtual bool command_likely_mutates_workspace(const QString& /*command*/) const { return false; }
  // The completion stage of a reply, in the executor's order.
  virtual void run_request_spec_validation() {}
  virtual void process_todo_lists_from_ai(const QStringList& /*todo_lists*/) {}
  virtual void process_task_completions_from_ai(const std::vector<protocol::TaskCompletionRecord>& /*records*/) {}
  virtual void sync_effectively_ready_todo_tasks() {}
  // Run tasks whose TASK_COMPLETED was refused because the run had not
  // reported back: marked now when the result has come back (a follow-up's
  // entry, under the turn lock). Answers how many were marked.
  virtual int recheck_deferred_run_claims() { return 0; }
  // Evaluates an ALL_TASKS_COMPLETED message; answers a line for the log.
  virtual QString finalize_all_tasks_completed_signal(const QString& /*message*/) { return {}; }
  virtual void announce_completed_todo_state() {}
};

// Until the completion parts land. The unblocked mode is read from the
// settings; everything else is neutral.
class NullCompletionServices : public CompletionServices {
 public:
  bool is_orchestration_blocking_disabled() const override;
  int get_smart_cutoff_threshold() const override { return 25000; }
  bool has_pending_validation_issues() const override { return false; }
  bool has_blocking_request_validation_issues() const override { return false; }
  QStringList validation_blocker_file_paths() const override { return {}; }
  QStringList missing_required_validation_files() const override { return {}; }
  int count_unfilled_placeholders() const override { return 0; }
  std::optional<std::vector<tracking::TodoItem>> active_todo_items() const override { return std::nullopt; }
  bool can_accept_completion_signal() override { return true; }
  QString get_task_progress_info() const override { return {}; }
  std::optional<NextTaskInfo> get_next_incomplete_task_info() const override { return std::nullopt; }
  QStringList get_preferred_inferred_task_candidate_files(const QString&, const QStringList& candidates) const override {
    return candidates;
  }
  QString get_original_request_context() const override { return {}; }
  QString build_request_constraint_hints() const override { return {}; }
  QString build_multi_page_phase_guidance() const override { return {}; }
  QString build_exact_relative_path_guidance() const override { return {}; }
  QString build_blocked_write_recovery_hint() const override { return {}; }
};

}  // namespace zelo::turn
