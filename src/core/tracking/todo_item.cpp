/*
 * Converts one task between its in-memory form and its JSON object, checking each key's type
 * before reading it.
 */
#include "core/tracking/todo_item.h"

#include "core/common/text_utils.h"

namespace zelo::tracking {

using nlohmann::ordered_json;

namespace {
QString text_of(const nlohmann::ordered_json& object, const char* key) {
  const auto it = object.find(key);
  // The type check must come first, since get_ref throws when the value is not a string.
  if (it == object.end() || !it->is_string()) return {};
  return common::from_utf8(it->get_ref<const std::string&>());
}
}  // namespace

nlohmann::ordered_json todo_item_to_json(const TodoItem& item) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["id"] = common::to_utf8(item.id);
  out["content"] = common::to_utf8(item.content);
  out["completed"] = item.completed;
  out["created_at"] = common::to_utf8(item.created_at);
  out["completed_at"] = item.completed_at ? nlohmann::ordered_json(common::to_utf8(*item.completed_at)) : nlohmann::ordered_json(nullptr);
  return out;
}

TodoItem todo_item_from_json(const nlohmann::ordered_json& value) {
  TodoItem item;
  if (!value.is_object()) return item;
  item.id = text_of(value, "id");
  item.content = text_of(value, "content");
  const auto completed = value.find("completed");
  // Only a JSON true counts as completed; 1 or "true" reads as open.
  item.completed = completed != value.end() && completed->is_boolean() && completed->get<bool>();
  item.created_at = text_of(value, "created_at");
  const auto done_at = value.find("completed_at");
  // Tested here because text_of would turn a null into an empty text, and the open task would then
  // appear to have a completion time.
  if (done_at != value.end() && done_at->is_string()) item.completed_at = text_of(value, "completed_at");
  return item;
}

}  // namespace zelo::tracking
