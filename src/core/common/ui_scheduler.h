#pragma once
// Delayed single-shot calls on the UI thread (the window's `after`).
#include <cstdint>
#include <functional>

namespace zelo::common {

class UiScheduler {
 public:
  using TimerId = uint64_t;
  virtual ~UiScheduler() = default;
  // Runs fn on the UI thread after delay_ms (0: as soon as the UI thread is
  // free, after what was posted before). Callable from any thread.
  virtual TimerId call_later(int delay_ms, std::function<void()> fn) = 0;
  // Cancels a pending call; no effect when it ran or was cancelled already.
  virtual void cancel(TimerId id) = 0;
};

}  // namespace zelo::common
