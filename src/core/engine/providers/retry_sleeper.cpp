/*
 * Turns a wait in seconds into a timed wait on the stop event.
 */
#include "core/engine/providers/retry_sleeper.h"

#include <chrono>
#include <cmath>

namespace zelo::engine::providers {

bool StopAwareSleeper::sleep(double seconds, const common::StopEvent& stop) {
  // Rounded to whole milliseconds (1.35 s gives 1350); a negative wait becomes 0.
  const auto ms = std::chrono::milliseconds(static_cast<int64_t>(std::llround(std::max(0.0, seconds) * 1000.0)));
  return !stop.wait(ms);
}

}  // namespace zelo::engine::providers
