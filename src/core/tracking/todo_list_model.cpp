#include "core/tracking/todo_list_model.h"

#include "core/common/timestamps.h"
#include "core/logging/log.h"

namespace zelo::tracking {

TodoListModel::TodoListModel(const common::Clock& clock) : clock_(clock) {}

// The change runs under mutex_, so it must not call the public methods. It has to answer true
// whenever it altered something, or the revision stays the same and the listener is not told.
template <class Change>
bool TodoListModel::apply(Change&& change) {
  Listener listener;
  {
    std::lock_guard lock(mutex_);
    if (!change()) return false;
    ++revision_;
    // The copy lets the listener run unlocked, so it can read the model, and set_listener can
    // replace it meanwhile.
    listener = listener_;
  }
  if (listener) {
    try {
      listener();
    } catch (const std::exception& e) {
      // The change is already in place, so a failing listener is logged and apply still answers
      // true.
      spdlog::error("Todo list listener failed: {}", e.what());
    } catch (...) {
      spdlog::error("Todo list listener failed: unknown error");
    }
  }
  return true;
}

std::optional<TodoList> TodoListModel::snapshot() const {
  std::lock_guard lock(mutex_);
  return list_;
}

std::optional<std::vector<TodoItem>> TodoListModel::items() const {
  std::lock_guard lock(mutex_);
  if (!list_) return std::nullopt;
  return list_->items;
}

bool TodoListModel::all_completed() const {
  std::lock_guard lock(mutex_);
  return list_ && list_->all_completed();
}

TodoList TodoListModel::install(const QString& title, const std::vector<TodoTaskEntry>& tasks) {
  TodoList built = build_todo_list(title, tasks, clock_);
  apply([&] {
    // Copied rather than moved, because the caller gets built back; reading list_ after unlocking
    // could return another thread's change.
    list_ = built;
    restored_raw_.reset();
    return true;
  });
  return built;
}

bool TodoListModel::mark_task_completed(const QString& task_id) {
  const QString now = QString::fromStdString(common::iso_timestamp(clock_.system_now()));
  return apply([&] {
    if (!list_) return false;
    for (TodoItem& item : list_->items) {
      if (item.id != task_id) continue;
      // Leaves the first completion time untouched and causes no notification.
      if (item.completed) return false;
      item.completed = true;
      item.completed_at = now;
      restored_raw_.reset();
      return true;
    }
    return false;
  });
}

int TodoListModel::complete_all(bool stamp_time) {
  const QString now = QString::fromStdString(common::iso_timestamp(clock_.system_now()));
  int changed = 0;
  apply([&] {
    if (!list_) return false;
    for (TodoItem& item : list_->items) {
      if (item.completed) continue;
      item.completed = true;
      if (stamp_time) item.completed_at = now;
      ++changed;
    }
    // When nothing was open, the restored record stays and is still saved as it was given.
    if (changed > 0) restored_raw_.reset();
    return changed > 0;
  });
  return changed;
}

void TodoListModel::clear() {
  apply([&] {
    list_.reset();
    restored_raw_.reset();
    return true;
  });
}

bool TodoListModel::restore(const nlohmann::ordered_json& data) {
  std::optional<TodoList> list = todo_list_from_json(data);
  const bool ok = list.has_value();
  // A record that cannot be read still counts as a change: the earlier list is removed and the
  // listener is told.
  apply([&] {
    list_ = std::move(list);
    if (ok) {
      restored_raw_ = data;
    } else {
      restored_raw_.reset();
    }
    return true;
  });
  return ok;
}

nlohmann::ordered_json TodoListModel::todo_data() const {
  std::lock_guard lock(mutex_);
  if (!list_) return nullptr;
  // The raw record goes first because parsing drops unknown keys and items that are not objects.
  if (restored_raw_) return *restored_raw_;
  return todo_list_to_json(*list_);
}

uint64_t TodoListModel::revision() const {
  std::lock_guard lock(mutex_);
  return revision_;
}

void TodoListModel::set_listener(Listener listener) {
  std::lock_guard lock(mutex_);
  listener_ = std::move(listener);
}

}  // namespace zelo::tracking
