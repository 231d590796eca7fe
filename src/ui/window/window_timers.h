#pragma once
// The window's UI timers: a UiScheduler over the application's scheduler
// that remembers every pending call, so that the window's shutdown cancels
// them all at once and no timer outlives the window.
//
// Callable from any thread, like the scheduler it wraps. After cancel_all()
// new calls are refused (id 0) and calls already due do nothing.
#include <atomic>
#include <memory>
#include <mutex>
#include <set>

#include "core/common/ui_scheduler.h"

namespace zelo::ui::window {

class WindowTimers final : public common::UiScheduler {
 public:
  explicit WindowTimers(std::shared_ptr<common::UiScheduler> scheduler);
  ~WindowTimers() override;

  TimerId call_later(int delay_ms, std::function<void()> fn) override;
  void cancel(TimerId id) override;
  // Cancels every pending call and refuses new ones. Idempotent.
  void cancel_all();
  size_t pending() const;
  bool closed() const;

 private:
  struct Shared {
    std::mutex mutex;
    std::set<TimerId> pending;
    bool closed = false;
  };
  std::shared_ptr<common::UiScheduler> scheduler_;
  std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
};

}  // namespace zelo::ui::window
