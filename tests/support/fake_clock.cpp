/*
 * Keeps a wall-clock time and a monotonic time that change only through calls, both read and
 * written under one mutex. Advancing shifts both by the same amount, while setting the system time
 * leaves the steady one alone.
 */
#include "support/fake_clock.h"

#include <ctime>

namespace zelo::test {

FakeClock::FakeClock()
    : system_(std::chrono::system_clock::time_point(std::chrono::seconds(1767225600))),
      steady_(std::chrono::steady_clock::time_point(std::chrono::hours(1000))) {}

std::chrono::system_clock::time_point FakeClock::system_now() const {
  std::lock_guard lock(mutex_);
  return system_;
}

std::chrono::steady_clock::time_point FakeClock::steady_now() const {
  std::lock_guard lock(mutex_);
  return steady_;
}

void FakeClock::advance(std::chrono::milliseconds d) {
  std::lock_guard lock(mutex_);
  system_ += d;
  steady_ += d;
}

void FakeClock::set_system_time(std::chrono::system_clock::time_point t) {
  std::lock_guard lock(mutex_);
  system_ = t;
}

void FakeClock::set_unix_seconds(double seconds) {
  set_system_time(std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::duration<double>(seconds))));
}

std::chrono::system_clock::time_point local_time(int year, int month, int day, int hour, int minute, int second) {
  std::tm t{};
  // tm counts years from 1900 and months from 0, so January 2026 is stored as 126 and 0.
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = minute;
  t.tm_sec = second;
  // A negative value makes mktime work out whether daylight saving time applies on that date.
  t.tm_isdst = -1;
  return std::chrono::system_clock::from_time_t(std::mktime(&t));
}

}  // namespace zelo::test
