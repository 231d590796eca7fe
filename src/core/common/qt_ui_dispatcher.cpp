#include "core/common/qt_ui_dispatcher.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QTimer>

namespace zelo::common {

QtUiDispatcher::QtUiDispatcher() : context_(new QObject()) {
  if (QCoreApplication::instance()) context_->moveToThread(QCoreApplication::instance()->thread());
}

QtUiDispatcher::~QtUiDispatcher() {
  shutdown();
  delete context_;
}

void QtUiDispatcher::post(std::function<void()> fn) {
  std::lock_guard lock(mutex_);
  if (closed_ || !context_) return;
  // Queued calls to one receiver run in the order they were posted.
  QMetaObject::invokeMethod(context_, std::move(fn), Qt::QueuedConnection);
}

UiScheduler::TimerId QtUiDispatcher::call_later(int delay_ms, std::function<void()> fn) {
  const TimerId id = next_id_++;
  // A QTimer must be started on its own thread, so the start is posted.
  post([this, id, delay_ms, fn = std::move(fn)]() mutable { start_timer(id, delay_ms, std::move(fn)); });
  return id;
}

void QtUiDispatcher::start_timer(TimerId id, int delay_ms, std::function<void()> fn) {
  {
    std::lock_guard lock(mutex_);
    if (cancelled_before_start_.erase(id) > 0 || closed_) return;
  }
  auto* timer = new QTimer(context_);
  timer->setSingleShot(true);
  QObject::connect(timer, &QTimer::timeout, context_, [this, id, timer, fn = std::move(fn)] {
    timers_.erase(id);
    timer->deleteLater();
    fn();
  });
  timers_[id] = timer;
  timer->start(std::max(0, delay_ms));
}

void QtUiDispatcher::cancel(TimerId id) {
  {
    std::lock_guard lock(mutex_);
    if (closed_) return;
    cancelled_before_start_[id] = true;
  }
  // The start of the timer was posted before this, so it has run (or been
  // skipped) by the time this runs.
  post([this, id] {
    {
      std::lock_guard lock(mutex_);
      cancelled_before_start_.erase(id);
    }
    auto it = timers_.find(id);
    if (it == timers_.end()) return;  // skipped at start, or already ran
    if (it->second) {
      it->second->stop();
      it->second->deleteLater();
    }
    timers_.erase(it);
  });
}

void QtUiDispatcher::shutdown() {
  std::lock_guard lock(mutex_);
  closed_ = true;
  for (auto& [id, t] : timers_) {
    if (t) t->stop();
  }
}

}  // namespace zelo::common
