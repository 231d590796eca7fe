#include "core/logging/process_timeline.h"

#include <time.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <spdlog/spdlog.h>
#include <sstream>
#include <string>

namespace zelo::logging {
namespace {

// The process's start in seconds since boot: field 22 of /proc/self/stat,
// counted after the command name (which may hold blanks and parentheses).
double process_start_since_boot() {
  std::ifstream in("/proc/self/stat");
  const std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto name_end = stat.rfind(')');
  if (name_end == std::string::npos) return -1;
  std::istringstream fields(stat.substr(name_end + 1));
  std::string field;
  // Field 3 (the state) comes first after the name; the start is field 22.
  for (int i = 3; i <= 22; ++i) {
    if (!(fields >> field)) return -1;
  }
  const long ticks_per_second = ::sysconf(_SC_CLK_TCK);
  if (ticks_per_second <= 0) return -1;
  try {
    return static_cast<double>(std::stoull(field)) / static_cast<double>(ticks_per_second);
  } catch (const std::exception&) {
    return -1;
  }
}

}  // namespace

double seconds_since_process_start() {
  // The start never changes: read once.
  static const double start = process_start_since_boot();
  timespec now{};
  if (start < 0 || ::clock_gettime(CLOCK_BOOTTIME, &now) != 0) return -1;
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9 - start;
}

void log_process_moment(std::string_view what) { log_process_moment(what, seconds_since_process_start()); }

void log_process_moment(std::string_view what, double seconds) {
  if (seconds < 0) return;
  spdlog::info("[TIMING] {}: {:.3f} s after process start", what, seconds);
}

}  // namespace zelo::logging
