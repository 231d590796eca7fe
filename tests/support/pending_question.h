#pragma once
// Waiting for a question that another thread is asking.
#include <chrono>
#include <optional>
#include <thread>

#include "core/tracking/interactive_options_manager.h"
#include "support/wait_until.h"

namespace zelo::test {

// Waits (at most the hang guard) until the manager has a pending question
// and returns the oldest.
inline std::optional<tracking::QuestionRequest> wait_for_pending(const tracking::InteractiveOptionsManager& manager) {
  std::optional<tracking::QuestionRequest> oldest;
  wait_until([&] {
    const auto pending = manager.get_pending_questions();
    if (!pending.empty()) oldest = pending.front();
    return oldest.has_value();
  });
  return oldest;
}

}  // namespace zelo::test
