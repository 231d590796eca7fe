#pragma once
// One task of a todo list. The same shape is kept by the task tracker, shown
// by the todo widget and saved with the conversation.
#include <QString>
#include <nlohmann/json.hpp>
#include <optional>

namespace zelo::tracking {

struct TodoItem {
  QString id;
  QString content;
  bool completed = false;
  // Local date and time, "YYYY-MM-DDTHH:MM:SS[.ffffff]".
  QString created_at;
  // Empty until the task is completed.
  std::optional<QString> completed_at;

  bool operator==(const TodoItem&) const = default;
};

// {"id", "content", "completed", "created_at", "completed_at"} in this order;
// completed_at is null while the task is open.
nlohmann::ordered_json todo_item_to_json(const TodoItem& item);
// Reads a saved or widget item; missing or mistyped keys take the defaults
// (empty text, not completed, no completion time). Never throws.
TodoItem todo_item_from_json(const nlohmann::ordered_json& value);

}  // namespace zelo::tracking
