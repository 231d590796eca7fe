/*
 * Gathers the lines and exit code of one run under a mutex and wakes the threads waiting for its
 * end. A run ends once, either when the exit code and any expected fence are both in, in whichever
 * order they come, or by an explicit end without completion. After that its end and exit code no
 * longer change.
 */
#include "core/terminal/command_run.h"

#include <algorithm>

namespace zelo::terminal {

// At least one line is kept, because with a capacity of zero `add_locked` would remove from an
// empty list.
CommandRun::CommandRun(PendingCommand pending, bool expects_fence, size_t line_capacity)
    : pending_(std::move(pending)), expects_fence_(expects_fence), line_capacity_(std::max<size_t>(line_capacity, 1)) {}

bool CommandRun::wait_until(const common::Clock& clock, std::chrono::steady_clock::time_point deadline,
                            std::chrono::milliseconds slice) const {
  std::unique_lock lock(mutex_);
  for (;;) {
    if (state_.end != End::Running) return true;
    const auto now = clock.steady_now();
    if (now >= deadline) return false;
    // Real-time slices: an injected clock that is moved by hand is noticed
    // within one slice.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now);
    // The cast rounds down, so 0.4 ms left becomes 0; the added millisecond keeps the loop from
    // spinning until the deadline.
    changed_.wait_for(lock, std::min(slice, left + std::chrono::milliseconds(1)));
  }
}

CommandRun::State CommandRun::state() const {
  std::lock_guard lock(mutex_);
  return state_;
}

bool CommandRun::ended() const {
  std::lock_guard lock(mutex_);
  return state_.end != End::Running;
}

void CommandRun::add_locked(QStringList& lines, const QString& line) {
  if (static_cast<size_t>(lines.size()) >= line_capacity_) {
    lines.removeFirst();
    // One counter serves both streams.
    ++state_.dropped_lines;
  }
  lines.append(line);
}

void CommandRun::add_output(const QString& line) {
  std::lock_guard lock(mutex_);
  add_locked(state_.output, line);
}

void CommandRun::add_error(const QString& line) {
  std::lock_guard lock(mutex_);
  add_locked(state_.errors, line);
}

void CommandRun::settle_locked() {
  if (state_.end == End::Running && state_.exit_code && (fence_seen_ || !expects_fence_)) {
    state_.end = End::Completed;
    changed_.notify_all();
  }
}

void CommandRun::set_exit_code(int code) {
  std::lock_guard lock(mutex_);
  if (state_.end != End::Running) return;
  state_.exit_code = code;
  settle_locked();
}

void CommandRun::set_fence() {
  std::lock_guard lock(mutex_);
  fence_seen_ = true;
  settle_locked();
}

void CommandRun::end_without_completion(End end, std::optional<int> exit_code) {
  std::lock_guard lock(mutex_);
  if (state_.end != End::Running) return;
  // A code that came before its fence is kept, not replaced by the shell's status.
  if (!state_.exit_code) state_.exit_code = exit_code;
  state_.end = end;
  changed_.notify_all();
}

}  // namespace zelo::terminal
