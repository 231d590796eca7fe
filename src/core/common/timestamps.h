#pragma once
// Time texts as the Python runtime writes them.
#include <chrono>
#include <string>

namespace zelo::common {

using SystemTime = std::chrono::system_clock::time_point;

// datetime.now().isoformat(): local time "YYYY-MM-DDTHH:MM:SS" with
// ".ffffff" appended only when the microseconds are not zero.
std::string iso_timestamp(SystemTime t);
std::string iso_timestamp_now();

// The log's asctime: local time "YYYY-MM-DD HH:MM:SS,mmm".
std::string asctime_text(SystemTime t);

// time.time(): seconds since the epoch as a floating-point number.
double unix_time(SystemTime t);

}  // namespace zelo::common
