#pragma once
// Waiting for a question that another thread is asking.
#include <chrono>
#include <optional>
#include <thread>

#include "core/tracking/interactive_options_manager.h"

namespace zelo::test {

// Waits (bounded, about 2 s) until the manager has a pending question and
// returns the oldest.
inline std::optional<tracking::QuestionRequest> wait_for_pending(const tracking::InteractiveOptionsManager& manager) {
  for (int i = 0; i < 1000; ++i) {
    auto pending = manager.get_pending_questions();
    if (!pending.empty()) return pending.front();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return std::nullopt;
}

}  // namespace zelo::test
