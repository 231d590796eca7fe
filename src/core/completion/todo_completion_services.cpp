#include "core/completion/todo_completion_services.h"

#include "core/completion/todo_completion.h"
#include "core/tracking/todo_list_model.h"

namespace zelo::completion {

TodoCompletionServices::TodoCompletionServices(TodoCompletion& todo, const tracking::TodoListModel& model,
                                               std::unique_ptr<agent::CompletionServices> rest)
    : todo_(todo), model_(model), rest_(rest ? std::move(rest) : std::make_unique<agent::NullCompletionServices>()) {}

std::optional<std::vector<tracking::TodoItem>> TodoCompletionServices::active_todo_items() const {
  return model_.items();
}

bool TodoCompletionServices::can_accept_completion_signal() { return todo_._can_accept_completion_signal().ok; }

}  // namespace zelo::completion
