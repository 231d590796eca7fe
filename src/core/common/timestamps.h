#pragma once
// Time texts as the Python runtime writes them.
#include <QString>
#include <chrono>
#include <cstdint>
#include <optional>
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

// A local date and time without zone ("YYYY-MM-DD", optionally followed by
// "T" or a blank and "HH", ":MM", ":SS", ".fff" or ".ffffff") as
// microseconds on a uniform civil scale: the difference of two such values
// is the naive wall-clock difference. Nothing when the text is not such a
// time or names an impossible date.
std::optional<int64_t> parse_naive_iso(const QString& text);

// The time as local wall-clock time on the same scale.
int64_t local_civil_micros(SystemTime t);

}  // namespace zelo::common
