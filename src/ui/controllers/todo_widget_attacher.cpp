#include "ui/controllers/todo_widget_attacher.h"

#include <QGridLayout>
#include <QVBoxLayout>
#include <QWidget>
#include <spdlog/spdlog.h>

#include "core/common/ui_scheduler.h"
#include "core/tracking/todo_list_model.h"
#include "ui/panels/todo_list_widget.h"

namespace zelo::ui::controllers {

TodoWidgetAttacher::TodoWidgetAttacher(tracking::TodoListModel& model, common::UiScheduler& scheduler,
                                       std::function<QGridLayout*()> chat_grid)
    : model_(model), scheduler_(scheduler), chat_grid_(std::move(chat_grid)) {}

TodoWidgetAttacher::~TodoWidgetAttacher() {
  // The pending callback captures `this`, so it must not outlive the object.
  if (retry_id_ != 0) scheduler_.cancel(retry_id_);
  model_.set_listener({});
}

void TodoWidgetAttacher::_ensure_todo_widget() {
  try {
    QGridLayout* grid = chat_grid_ ? chat_grid_() : nullptr;
    if (!grid || !grid->parentWidget()) {
      _schedule_todo_widget_retry();
      return;
    }
    // Only finding the grid resets the count; once the retries are used up, a later call still
    // looks once but books nothing.
    retry_count_ = 0;
    if (!widget_) _add_todo_widget_if_needed(*grid);
  } catch (const std::exception& e) {
    spdlog::error("Error ensuring todo widget: {}", e.what());
  }
}

void TodoWidgetAttacher::_add_todo_widget_if_needed(QGridLayout& grid) {
  try {
    // A cell around the widget gives it its padding: 10 px at the sides
    // and below, none above; it goes when the widget goes.
    auto* cell = new QWidget(grid.parentWidget());
    cell->setObjectName(QStringLiteral("todo_cell"));
    auto* cell_layout = new QVBoxLayout(cell);
    cell_layout->setContentsMargins(10, 0, 10, 10);
    auto* widget = new panels::TodoListWidget(model_, &scheduler_, cell);
    cell_layout->addWidget(widget);
    QObject::connect(widget, &QObject::destroyed, cell, &QObject::deleteLater);
    grid.addWidget(cell, 0, 0, 1, 2);
    // The QPointer turns null when Qt destroys the widget, which lets the next ensure call build a
    // new one.
    widget_ = widget;
    // The model may already hold a list (a restored session, a reply of a
    // turn that ran before the column existed).
    QPointer<panels::TodoListWidget> target = widget;
    common::UiScheduler* scheduler = &scheduler_;
    model_.set_listener([target, scheduler] {
      // The widget may die between the change and the deferred call, so `target` is checked when
      // the redraw runs.
      scheduler->call_later(0, [target] {
        if (target) target->update_display();
      });
    });
    widget->update_display();
    spdlog::info("Todo widget added to chat container");
  } catch (const std::exception& e) {
    spdlog::error("Error adding todo widget: {}", e.what());
  }
}

bool TodoWidgetAttacher::_schedule_todo_widget_retry(int delay_ms) {
  // One retry at a time: a second request keeps the booked one and its delay.
  if (retry_id_ != 0) return true;
  if (retry_count_ >= kMaxRetries) {
    spdlog::warn("Todo widget ensure retries exceeded; leaving widget creation idle");
    return false;
  }
  try {
    ++retry_count_;
    retry_id_ = scheduler_.call_later(delay_ms, [this] {
      // Cleared first, or the ensure call would take this finished retry for a pending one and the
      // chain would stop.
      retry_id_ = 0;
      _ensure_todo_widget();
    });
    return true;
  } catch (const std::exception& e) {
    retry_id_ = 0;
    spdlog::error("Todo widget retry could not be scheduled: {}", e.what());
    return false;
  }
}

void TodoWidgetAttacher::refresh_todo_widget() {
  if (!widget_) return;
  if (!widget_->auto_load) {
    spdlog::debug("Todo widget refresh skipped: auto-load is off");
    return;
  }
  widget_->refresh_data();
}

}  // namespace zelo::ui::controllers
