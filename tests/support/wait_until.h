#pragma once
// Waiting for something another process or thread brings about (real bash
// output, a file a command writes): the condition is checked every 10 ms
// until it holds or `limit` passes. The limit only stops a broken test from
// hanging; nothing is asserted about how long the wait took.
#include <chrono>
#include <functional>
#include <thread>

#include "support/hang_guard.h"

namespace zelo::test {

inline bool wait_until(const std::function<bool()>& condition,
                       std::chrono::milliseconds limit = test::kHangGuard) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return condition();
}

}  // namespace zelo::test
