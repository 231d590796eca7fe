#pragma once
// Moments of the process's life measured from its start, for the start-up
// and shutdown figures: the kernel's record of when the process started
// (/proc/self/stat, in clock ticks since boot) against the boot-time clock.
// The resolution is the clock tick's (10 ms on Linux).
#include <string_view>

namespace zelo::logging {

// Seconds since this process started; negative when the start is unknown.
double seconds_since_process_start();

// Logs "[TIMING] <what>: <seconds> s after process start" on the root log,
// for this moment or for one taken earlier (before the log existed).
void log_process_moment(std::string_view what);
void log_process_moment(std::string_view what, double seconds);

}  // namespace zelo::logging
