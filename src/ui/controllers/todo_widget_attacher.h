#pragma once
// Puts the todo widget into the chat column once the column exists: row 0
// of the chat's middle grid, across both columns, 10 px of padding at the
// sides and below. While the grid is missing, creation is retried every
// 500 ms, at most 12 times in a row; then it stays idle until asked again.
// A widget that was destroyed is made again on the next call.
//
// The list itself is the core TodoListModel, which exists from start-up:
// a new widget shows it as it is and redraws on every later change.
//
// UI thread only.
#include <QPointer>
#include <functional>

class QGridLayout;

namespace zelo::common {
class UiScheduler;
}
namespace zelo::tracking {
class TodoListModel;
}

namespace zelo::ui::panels {
class TodoListWidget;
}

namespace zelo::ui::controllers {

class TodoWidgetAttacher {
 public:
  static constexpr int kRetryDelayMs = 500;
  static constexpr int kMaxRetries = 12;

  // `chat_grid` answers the chat's middle grid, or null while it does not
  // exist.
  TodoWidgetAttacher(tracking::TodoListModel& model, common::UiScheduler& scheduler,
                     std::function<QGridLayout*()> chat_grid);
  ~TodoWidgetAttacher();
  TodoWidgetAttacher(const TodoWidgetAttacher&) = delete;
  TodoWidgetAttacher& operator=(const TodoWidgetAttacher&) = delete;

  void _ensure_todo_widget();
  // True when a retry is pending afterwards.
  bool _schedule_todo_widget_retry(int delay_ms = kRetryDelayMs);

  // The widget, or null.
  panels::TodoListWidget* widget() const { return widget_.data(); }
  int retry_count() const { return retry_count_; }
  bool retry_pending() const { return retry_id_ != 0; }
  // Redraws the widget only while its auto-load flag is on (never, today).
  void refresh_todo_widget();

 private:
  void _add_todo_widget_if_needed(QGridLayout& grid);

  tracking::TodoListModel& model_;
  common::UiScheduler& scheduler_;
  std::function<QGridLayout*()> chat_grid_;
  QPointer<panels::TodoListWidget> widget_;
  uint64_t retry_id_ = 0;
  int retry_count_ = 0;
};

}  // namespace zelo::ui::controllers
