/*
 * Makes ids from the wall clock and one shared atomic holding the last number given.
 */
#include "core/engine/request_id.h"

#include <atomic>
#include <chrono>
#include <cstdint>

namespace zelo::engine {

namespace {
std::atomic<int64_t> g_last_ms{0};
}

QString next_request_id() {
  const int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
  int64_t last = g_last_ms.load();
  int64_t id = 0;
  do {
    // With 1000 stored and the clock at 1000, or set back to 990, the id is 1001. A failed
    // exchange reloads `last`, so the choice is made again.
    id = now > last ? now : last + 1;
  } while (!g_last_ms.compare_exchange_weak(last, id));
  return QStringLiteral("req_%1").arg(id);
}

}  // namespace zelo::engine
