/*
 * Hands out one shared SystemClock, built thread-safely on the first call.
 */
#include "core/common/clock.h"

namespace zelo::common {
const Clock& system_clock() {
  static const SystemClock clock;
  return clock;
}
}  // namespace zelo::common
