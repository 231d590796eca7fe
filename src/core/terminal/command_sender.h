#pragma once
// Hands accepted commands to the shell one at a time, in the order they
// were accepted, on one owned worker thread.
//
// Accepting a command must never wait for the shell (the UI thread and the
// agent turn both accept commands), and two commands accepted one after the
// other must reach the shell in that order: `mkdir app` before
// `cd app && npm init -y`. So accepted commands go into a FIFO that one
// sender thread drains, calling the send step for each. The thread starts
// with the first command and lives until `shutdown` (or destruction), which
// drops commands not yet sent and joins it. What the send step throws is
// reported through `on_error` on the sender thread and the next command
// still goes.
#include <QString>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

#include "core/common/owned_thread.h"

namespace zelo::terminal {

class CommandSender {
 public:
  using SendStep = std::function<void(const QString& command)>;
  using ErrorSink = std::function<void(const QString& command, const QString& error)>;

  CommandSender(SendStep send_step, ErrorSink on_error);
  ~CommandSender();
  CommandSender(const CommandSender&) = delete;
  CommandSender& operator=(const CommandSender&) = delete;

  // Any thread: queues the command behind those queued before; false after
  // shutdown.
  bool send(const QString& command);
  // Waits until every command queued before the call has been handed to the
  // send step and the step has returned, or `limit` passed; true when so.
  bool wait_until_idle(std::chrono::milliseconds limit);
  // Drops what is still queued, lets a running send step return and joins
  // the thread. Later sends are refused. Safe to call twice.
  void shutdown();
  size_t queued() const;

 private:
  void run(const common::StopEvent& stop);

  SendStep send_step_;
  ErrorSink on_error_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<QString> queue_;
  bool busy_ = false;
  bool stopping_ = false;
  common::OwnedThread thread_;
};

}  // namespace zelo::terminal
