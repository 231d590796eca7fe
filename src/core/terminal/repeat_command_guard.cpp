/*
 * Refuses the last accepted text within 250 ms; a refused repeat leaves last_time_ alone, so
 * repeats never extend the window.
 */
#include "core/terminal/repeat_command_guard.h"

namespace zelo::terminal {

bool RepeatCommandGuard::accept(const QString& command) {
  const auto now = clock_.steady_now();
  std::lock_guard lock(mutex_);
  if (last_command_ && *last_command_ == command && now - last_time_ < kWindow) return false;
  last_command_ = command;
  last_time_ = now;
  return true;
}

}  // namespace zelo::terminal
