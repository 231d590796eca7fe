#include "core/common/stop_event.h"

namespace zelo::common {

// Notified under the lock: a waiter that wakes may destroy the event at
// once (its owner's scope ends), so the notification must be over before the
// waiter can take the lock back.
void StopEvent::set() {
  std::lock_guard lock(mutex_);
  set_ = true;
  cv_.notify_all();
}

void StopEvent::clear() {
  std::lock_guard lock(mutex_);
  set_ = false;
}

bool StopEvent::is_set() const {
  std::lock_guard lock(mutex_);
  return set_;
}

bool StopEvent::wait(std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return cv_.wait_for(lock, timeout, [this] { return set_; });
}

void StopEvent::wait() const {
  std::unique_lock lock(mutex_);
  cv_.wait(lock, [this] { return set_; });
}

}  // namespace zelo::common
