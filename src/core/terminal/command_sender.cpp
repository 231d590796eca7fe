/*
 * Drains a FIFO of commands through a send step on one worker thread, with one mutex and one
 * condition variable serving both the worker and the idle waiters. send queues and starts the
 * worker on demand, run calls the step with the lock released, and shutdown raises stopping_,
 * which ends both kinds of wait, before it joins.
 */
#include "core/terminal/command_sender.h"

#include <spdlog/spdlog.h>

#include "core/common/guarded_call.h"
#include "core/logging/qstring_format.h"

namespace zelo::terminal {

CommandSender::CommandSender(SendStep send_step, ErrorSink on_error)
    : send_step_(std::move(send_step)), on_error_(std::move(on_error)) {}

CommandSender::~CommandSender() { shutdown(); }

bool CommandSender::send(const QString& command) {
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return false;
    queue_.push_back(command);
    // Checked under the mutex, so two first senders cannot both start the thread.
    if (!thread_.running()) {
      thread_.start("terminal-sender", [this](const common::StopEvent& stop) { run(stop); });
    }
  }
  changed_.notify_all();
  return true;
}

void CommandSender::run(const common::StopEvent& stop) {
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
    if (stopping_ || stop.is_set()) break;
    const QString command = std::move(queue_.front());
    queue_.pop_front();
    // Set before unlocking: the queue may be empty already while this command is still being sent,
    // and wait_until_idle must not take that for idle.
    busy_ = true;
    lock.unlock();
    if (const auto error = common::call_guarded([&] { send_step_(command); })) {
      spdlog::error("[TERMINAL] send failed: {}", *error);
      if (on_error_) {
        if (const auto sink_error = common::call_guarded([&] { on_error_(command, QString::fromStdString(*error)); })) {
          spdlog::debug("[TERMINAL] send error report failed: {}", *sink_error);
        }
      }
    }
    lock.lock();
    busy_ = false;
    changed_.notify_all();
  }
  busy_ = false;
  changed_.notify_all();
}

bool CommandSender::wait_until_idle(std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, limit, [&] { return stopping_ || (queue_.empty() && !busy_); });
}

void CommandSender::shutdown() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    queue_.clear();
  }
  changed_.notify_all();
  thread_.stop_and_join();
}

size_t CommandSender::queued() const {
  std::lock_guard lock(mutex_);
  return queue_.size();
}

}  // namespace zelo::terminal
