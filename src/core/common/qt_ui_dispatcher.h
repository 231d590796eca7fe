#pragma once
// Qt implementation of the UI poster and scheduler. Construct it on the UI
// thread (the thread of the QCoreApplication) after the application object.
#include <QObject>
#include <QPointer>
#include <atomic>
#include <map>
#include <mutex>

#include "core/common/ui_poster.h"
#include "core/common/ui_scheduler.h"

class QTimer;

namespace zelo::common {

class QtUiDispatcher final : public UiPoster, public UiScheduler {
 public:
  QtUiDispatcher();
  ~QtUiDispatcher() override;

  void post(std::function<void()> fn) override;
  TimerId call_later(int delay_ms, std::function<void()> fn) override;
  void cancel(TimerId id) override;

  // Stops accepting work; what was queued but not run is dropped. Called on
  // the UI thread during shutdown.
  void shutdown();

 private:
  void start_timer(TimerId id, int delay_ms, std::function<void()> fn);

  std::mutex mutex_;
  bool closed_ = false;
  QObject* context_ = nullptr;  // lives on the UI thread
  std::atomic<TimerId> next_id_{1};
  std::map<TimerId, QPointer<QTimer>> timers_;  // UI thread only
  std::map<TimerId, bool> cancelled_before_start_;  // guarded by mutex_
};

}  // namespace zelo::common
