#include "core/completion/todo_completion_services.h"

#include "core/completion/command_classification.h"
#include "core/completion/task_inference.h"
#include "core/completion/todo_completion.h"
#include "core/tracking/todo_list_model.h"

namespace zelo::completion {

TodoCompletionServices::TodoCompletionServices(TodoCompletion& todo, const tracking::TodoListModel& model,
                                               std::unique_ptr<turn::CompletionServices> rest,
                                               TaskInference* inference)
    : ForwardingCompletionServices(std::move(rest)), todo_(todo), model_(model), inference_(inference) {}

QString TodoCompletionServices::get_task_progress_info() const {
  return inference_ ? inference_->_get_task_progress_info() : rest().get_task_progress_info();
}

// The skip flag reaches only the inference object; the fallback applies its own rule.
std::optional<turn::NextTaskInfo> TodoCompletionServices::get_next_incomplete_task_info() const {
  return inference_ ? inference_->_get_next_incomplete_task_info(/*skip_effectively_ready=*/true)
                    : rest().get_next_incomplete_task_info();
}

QStringList TodoCompletionServices::get_preferred_inferred_task_candidate_files(const QString& request,
                                                                               const QStringList& candidates) const {
  return inference_ ? inference_->_get_preferred_inferred_task_candidate_files(request, candidates)
                    : rest().get_preferred_inferred_task_candidate_files(request, candidates);
}

void TodoCompletionServices::sync_effectively_ready_todo_tasks() {
  if (inference_) {
    inference_->_sync_effectively_ready_todo_tasks();
  } else {
    rest().sync_effectively_ready_todo_tasks();
  }
}

std::optional<std::vector<tracking::TodoItem>> TodoCompletionServices::active_todo_items() const {
  return model_.items();
}

// Not a pure query: the gate's pre-sync may mark tasks and write to the chat before the answer is
// known.
bool TodoCompletionServices::can_accept_completion_signal() { return todo_._can_accept_completion_signal().ok; }

void TodoCompletionServices::process_todo_lists_from_ai(const QStringList& todo_lists) {
  todo_._process_todo_lists_from_ai(todo_lists);
}

void TodoCompletionServices::process_task_completions_from_ai(
    const std::vector<protocol::TaskCompletionRecord>& records) {
  todo_._process_task_completions_from_ai(records);
}

int TodoCompletionServices::recheck_deferred_run_claims() { return todo_.recheck_deferred_run_claims(); }

// The text is built from pointer and length, so it does not rely on a terminating null.
QString TodoCompletionServices::finalize_all_tasks_completed_signal(const QString& message) {
  const auto result = todo_._finalize_all_tasks_completed_signal(message);
  return QString::fromLatin1(result.value().data(), static_cast<int>(result.value().size()));
}

void TodoCompletionServices::announce_completed_todo_state() { todo_._announce_completed_todo_state(); }

bool TodoCompletionServices::command_looks_like_discovery_only(const QString& command) const {
  return _command_looks_like_discovery_only(command);
}

bool TodoCompletionServices::command_likely_mutates_workspace(const QString& command) const {
  return _command_likely_mutates_workspace(command);
}

}  // namespace zelo::completion
