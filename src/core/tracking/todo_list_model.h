#pragma once
// The one todo list of the chat, owned by core so that every road reaches
// it whether or not its widget exists: the reply steps install and mark it
// on the turn's worker thread, the gate and the finalisation mark it, the
// widget draws snapshots of it on the UI thread and the session save reads
// it as `todo_data`.
//
// Threads: any. One lock guards the list; readers get copies. The change
// listener runs after the lock is released, on the thread that made the
// change (the window's listener only posts a redraw), and it must not be
// the place that changes the list again.
//
// A restored record is kept as it was given and saved unchanged until the
// list changes, so a session round-trips byte for byte even when it holds
// entries the widget cannot show.
#include <QString>
#include <cstdint>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <vector>

#include "core/common/clock.h"
#include "core/tracking/todo_list.h"

namespace zelo::tracking {

class TodoListModel {
 public:
  using Listener = std::function<void()>;

  explicit TodoListModel(const common::Clock& clock = common::system_clock());
  TodoListModel(const TodoListModel&) = delete;
  TodoListModel& operator=(const TodoListModel&) = delete;

  // The current list, or nothing.
  std::optional<TodoList> snapshot() const;
  // The current items, or nothing without a list.
  std::optional<std::vector<TodoItem>> items() const;
  // There is a list and it has items, all completed.
  bool all_completed() const;

  // Replaces the list with a new one built from the tasks; answers it.
  TodoList install(const QString& title, const std::vector<TodoTaskEntry>& tasks);
  // Marks the item with this id completed now; false for an unknown id, an
  // item already done or no list.
  bool mark_task_completed(const QString& task_id);
  // Every open item becomes completed, with the current time when
  // `stamp_time`; answers how many changed.
  int complete_all(bool stamp_time);
  void clear();
  // A saved record; false (and no list) when it is not a non-empty record.
  bool restore(const nlohmann::ordered_json& data);

  // The session's `todo_data`: the list's stored form, or null.
  nlohmann::ordered_json todo_data() const;
  // Raised by every change; a view compares it to skip needless work.
  uint64_t revision() const;

  // The one change listener, replacing an earlier one.
  void set_listener(Listener listener);

 private:
  // Runs `change` under the lock; when it answers true the raw restored
  // record is dropped, the revision raised and the listener called.
  template <class Change>
  bool apply(Change&& change);

  const common::Clock& clock_;
  mutable std::mutex mutex_;
  std::optional<TodoList> list_;
  std::optional<nlohmann::ordered_json> restored_raw_;
  uint64_t revision_ = 0;
  Listener listener_;
};

}  // namespace zelo::tracking
