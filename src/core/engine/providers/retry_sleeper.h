#pragma once
// The wait between two attempts of a provider request. The real sleeper
// blocks the calling thread and wakes early when the stop event is set;
// tests substitute one that records the waits and returns at once.
#include "core/common/stop_event.h"

namespace zelo::engine::providers {

class RetrySleeper {
 public:
  virtual ~RetrySleeper() = default;
  // Waits `seconds`; false when the stop event ended the wait first.
  virtual bool sleep(double seconds, const common::StopEvent& stop) = 0;
};

class StopAwareSleeper final : public RetrySleeper {
 public:
  bool sleep(double seconds, const common::StopEvent& stop) override;
};

}  // namespace zelo::engine::providers
