#pragma once
// A settable flag that threads can wait on (Python's threading.Event).
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace zelo::common {

class StopEvent {
 public:
  void set();
  void clear();
  bool is_set() const;
  // Waits until the event is set or the time-out passes; returns is_set().
  bool wait(std::chrono::milliseconds timeout) const;
  // Waits without a time-out.
  void wait() const;

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable cv_;
  bool set_ = false;
};

}  // namespace zelo::common
