#pragma once
// Time source, injectable so that time-dependent logic is tested with a fake.
#include <chrono>

namespace zelo::common {

class Clock {
 public:
  virtual ~Clock() = default;
  // Wall-clock time (for stored and displayed times).
  virtual std::chrono::system_clock::time_point system_now() const = 0;
  // Monotonic time (for intervals and time-outs).
  virtual std::chrono::steady_clock::time_point steady_now() const = 0;
};

class SystemClock final : public Clock {
 public:
  std::chrono::system_clock::time_point system_now() const override { return std::chrono::system_clock::now(); }
  std::chrono::steady_clock::time_point steady_now() const override { return std::chrono::steady_clock::now(); }
};

// The process's real clock.
const Clock& system_clock();

}  // namespace zelo::common
