#pragma once
// Drops a command repeated within a quarter of a second: the same model
// command issued twice in a row, or a double press of Return, runs once.
// Different texts are never dropped. Any thread (the UI thread and the
// agent turn's worker both accept commands); the time comes from the
// injected clock, so the rule is tested on a fake one.
#include <QString>
#include <chrono>
#include <mutex>
#include <optional>

#include "core/common/clock.h"

namespace zelo::terminal {

class RepeatCommandGuard {
 public:
  static constexpr std::chrono::milliseconds kWindow{250};

  explicit RepeatCommandGuard(const common::Clock& clock) : clock_(clock) {}

  // True when `command` is accepted (and becomes the last accepted one);
  // false for the last accepted text again within kWindow of it.
  bool accept(const QString& command);

 private:
  const common::Clock& clock_;
  std::mutex mutex_;
  std::optional<QString> last_command_;
  std::chrono::steady_clock::time_point last_time_{};
};

}  // namespace zelo::terminal
