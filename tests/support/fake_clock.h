#pragma once
// A clock that moves only when the test says so.
#include <chrono>
#include <mutex>

#include "core/common/clock.h"

namespace zelo::test {

class FakeClock final : public common::Clock {
 public:
  // Starts at 2026-01-01 00:00:00 UTC unless told otherwise.
  FakeClock();
  std::chrono::system_clock::time_point system_now() const override;
  std::chrono::steady_clock::time_point steady_now() const override;

  void advance(std::chrono::milliseconds d);
  void set_system_time(std::chrono::system_clock::time_point t);
  void set_unix_seconds(double seconds);

 private:
  mutable std::mutex mutex_;
  std::chrono::system_clock::time_point system_;
  std::chrono::steady_clock::time_point steady_;
};

// A local date and time (as the machine's time zone reads it).
std::chrono::system_clock::time_point local_time(int year, int month, int day, int hour, int minute, int second = 0);

}  // namespace zelo::test
