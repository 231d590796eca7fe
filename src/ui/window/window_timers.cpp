/*
 * Wraps a scheduler and keeps the ids of calls still waiting, so that they can be cancelled
 * together. A call runs only if it can remove its own id from the shared set, which cancel() and
 * cancel_all() also do under the same mutex, so just one side wins. The callbacks share ownership
 * of that set and can still check it after this object is gone.
 */
#include "ui/window/window_timers.h"

#include <vector>

namespace zelo::ui::window {

WindowTimers::WindowTimers(std::shared_ptr<common::UiScheduler> scheduler) : scheduler_(std::move(scheduler)) {}

WindowTimers::~WindowTimers() { cancel_all(); }

common::UiScheduler::TimerId WindowTimers::call_later(int delay_ms, std::function<void()> fn) {
  if (!scheduler_) return 0;
  std::unique_lock lock(shared_->mutex);
  if (shared_->closed) return 0;
  // The id is known only once the call is scheduled; the callback looks
  // itself up under the same lock, so it waits for the insertion below.
  auto id_slot = std::make_shared<TimerId>(0);
  const TimerId id = scheduler_->call_later(delay_ms, [shared = shared_, id_slot, fn = std::move(fn)] {
    {
      std::lock_guard inner(shared->mutex);
      if (shared->closed || shared->pending.erase(*id_slot) == 0) return;
    }
    // Run without the lock, so that the function may itself schedule or cancel timers.
    fn();
  });
  *id_slot = id;
  shared_->pending.insert(id);
  return id;
}

void WindowTimers::cancel(TimerId id) {
  if (id == 0) return;
  {
    std::lock_guard lock(shared_->mutex);
    if (shared_->pending.erase(id) == 0) return;
  }
  scheduler_->cancel(id);
}

void WindowTimers::cancel_all() {
  std::vector<TimerId> ids;
  {
    std::lock_guard lock(shared_->mutex);
    // Set under the same lock as the copy, so no call can be added after the ids are gathered.
    shared_->closed = true;
    ids.assign(shared_->pending.begin(), shared_->pending.end());
    shared_->pending.clear();
  }
  if (scheduler_) {
    for (TimerId id : ids) scheduler_->cancel(id);
  }
}

size_t WindowTimers::pending() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->pending.size();
}

bool WindowTimers::closed() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->closed;
}

}  // namespace zelo::ui::window
