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

#include "core/completion/forwarding_completion_services.h"

namespace zelo::tracking {
class TodoListModel;
}

namespace zelo::completion {

class TaskInference;
class TodoCompletion;

class TodoCompletionServices final : public ForwardingCompletionServices {
 public:
  TodoCompletionServices(TodoCompletion& todo, const tracking::TodoListModel& model,
                         std::unique_ptr<turn::CompletionServices> rest = nullptr,
                         TaskInference* inference = nullptr);

  std::optional<std::vector<tracking::TodoItem>> active_todo_items() const override;
  bool can_accept_completion_signal() override;

  // From the task inference when given, else from `rest`.
  QString get_task_progress_info() const override;
  // Tasks already done on disk are skipped.
  std::optional<turn::NextTaskInfo> get_next_incomplete_task_info() const override;
  QStringList get_preferred_inferred_task_candidate_files(const QString& request,
                                                          const QStringList& candidates) const override;
  void sync_effectively_ready_todo_tasks() override;
  // The reply's todo steps, in the executor's order.
  void process_todo_lists_from_ai(const QStringList& todo_lists) override;
  void process_task_completions_from_ai(const std::vector<protocol::TaskCompletionRecord>& records) override;
  int recheck_deferred_run_claims() override;
  QString finalize_all_tasks_completed_signal(const QString& message) override;
  void announce_completed_todo_state() override;
  // The command tests the terminal exemption and the no-change rule use.
  bool command_looks_like_discovery_only(const QString& command) const override;
  bool command_likely_mutates_workspace(const QString& command) const override;

 private:
  TodoCompletion& todo_;
  const tracking::TodoListModel& model_;
  TaskInference* inference_;
};

}  // namespace zelo::completion
