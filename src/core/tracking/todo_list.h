#pragma once
// The todo list of the chat: the model's current plan, shown by the todo
// widget, marked by the completion logic and saved with the project session
// as `todo_data`.
//
// Stored form: {"id", "title", "items", "created_at", "is_active"} in this
// order, each item as todo_item_to_json writes it. A stored record is read
// leniently: a missing title reads as none (shown as "Task List"), items
// that are not records are skipped for display, missing keys take their
// defaults. A plain value type.
#include <QString>
#include <nlohmann/json.hpp>
#include <optional>
#include <vector>

#include "core/common/clock.h"
#include "core/tracking/todo_item.h"

namespace zelo::tracking {

struct TodoList {
  QString id;  // "list_{epoch ms}"
  std::optional<QString> title;
  std::vector<TodoItem> items;
  QString created_at;  // local ISO time
  bool is_active = true;

  // The title shown: the list's own, or "Task List".
  QString display_title() const;
  int completed_count() const;
  // Has items and every one is completed.
  bool all_completed() const;
  bool operator==(const TodoList&) const = default;
};

// One task handed to a new list: a plain text is an open task.
struct TodoTaskEntry {
  QString content;
  bool completed = false;
  bool operator==(const TodoTaskEntry&) const = default;
};

nlohmann::ordered_json todo_list_to_json(const TodoList& list);
// Nothing for a value that is not a record or an empty record. Never throws.
std::optional<TodoList> todo_list_from_json(const nlohmann::ordered_json& value);

// A new list: id and times from the clock, item ids "item_{list id}_{i}"
// with i the position among `tasks` (entries with empty trimmed text are
// dropped, so numbers can skip); done entries get their completion time.
TodoList build_todo_list(const QString& title, const std::vector<TodoTaskEntry>& tasks,
                         const common::Clock& clock = common::system_clock());

}  // namespace zelo::tracking
