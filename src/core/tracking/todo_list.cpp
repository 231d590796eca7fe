#include "core/tracking/todo_list.h"

#include "core/common/text_utils.h"
#include "core/common/timestamps.h"

namespace zelo::tracking {

using nlohmann::ordered_json;

QString TodoList::display_title() const {
  return title && !title->isEmpty() ? *title : QStringLiteral("Task List");
}

int TodoList::completed_count() const {
  int done = 0;
  for (const TodoItem& item : items) done += item.completed ? 1 : 0;
  return done;
}

// Without the emptiness test, a list with no items would compare 0 with 0 and count as completed.
bool TodoList::all_completed() const { return !items.empty() && completed_count() == static_cast<int>(items.size()); }

ordered_json todo_list_to_json(const TodoList& list) {
  ordered_json out = ordered_json::object();
  out["id"] = common::to_utf8(list.id);
  // A list without a title gets no key at all, so it reads back as having none, while an empty
  // title is kept as empty text.
  if (list.title) out["title"] = common::to_utf8(*list.title);
  ordered_json items = ordered_json::array();
  for (const TodoItem& item : list.items) items.push_back(todo_item_to_json(item));
  out["items"] = std::move(items);
  out["created_at"] = common::to_utf8(list.created_at);
  out["is_active"] = list.is_active;
  return out;
}

std::optional<TodoList> todo_list_from_json(const ordered_json& value) {
  if (!value.is_object() || value.empty()) return std::nullopt;
  const auto text = [&](const char* key) -> std::optional<QString> {
    const auto it = value.find(key);
    if (it == value.end() || !it->is_string()) return std::nullopt;
    return common::from_utf8(it->get_ref<const std::string&>());
  };
  TodoList list;
  list.id = text("id").value_or(QString());
  list.title = text("title");
  list.created_at = text("created_at").value_or(QString());
  const auto active = value.find("is_active");
  // Only a stored false makes the list inactive; a missing or mistyped value reads as active.
  list.is_active = active == value.end() || !active->is_boolean() || active->get<bool>();
  const auto items = value.find("items");
  if (items != value.end() && items->is_array()) {
    for (const ordered_json& item : *items) {
      if (item.is_object()) list.items.push_back(todo_item_from_json(item));
    }
  }
  return list;
}

TodoList build_todo_list(const QString& title, const std::vector<TodoTaskEntry>& tasks, const common::Clock& clock) {
  const auto now = clock.system_now();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
  const QString stamp = QString::fromStdString(common::iso_timestamp(now));
  TodoList list;
  list.id = QStringLiteral("list_%1").arg(ms);
  list.title = title;
  list.created_at = stamp;
  list.is_active = true;
  list.items.reserve(tasks.size());
  for (size_t i = 0; i < tasks.size(); ++i) {
    const QString content = common::py_strip(tasks[i].content);
    if (content.isEmpty()) continue;
    TodoItem item;
    // With the clock at 5000 ms, the third entry becomes "item_list_5000_2" even when the second
    // was blank and dropped.
    item.id = QStringLiteral("item_%1_%2").arg(list.id).arg(i);
    item.content = content;
    item.completed = tasks[i].completed;
    item.created_at = stamp;
    // An entry handed over as done shares the creation stamp, so both of its times are equal.
    if (item.completed) item.completed_at = stamp;
    list.items.push_back(std::move(item));
  }
  return list;
}

}  // namespace zelo::tracking
