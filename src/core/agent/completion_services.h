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

#include "core/tracking/todo_item.h"

namespace zelo::agent {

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
};

// Until the completion parts land. The unblocked mode is read from the
// settings; everything else is neutral.
class NullCompletionServices final : public CompletionServices {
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

}  // namespace zelo::agent
