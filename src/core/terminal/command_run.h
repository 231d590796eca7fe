#pragma once
// One command line sent to the shell, from the moment it is registered until
// it has finished: the lines that belong to it and its exit code, for any
// caller that waits on it.
//
// Attribution: the shell runs the lines it is sent one after another, so an
// output line belongs to the oldest command whose completion line has not
// arrived yet (its marker follows the line), and an error line to the oldest
// command whose stderr fence has not arrived yet. Lines of two commands
// therefore never mix, whichever threads sent them or wait for them.
//
// Threads: the terminal's reader threads fill a run (through the completion
// tracker, whose lock is taken before the run's own); any thread may wait on
// it or take a snapshot. A run keeps at most `line_capacity` lines per
// stream, dropping the oldest.
#include <QString>
#include <QStringList>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>

#include "core/common/clock.h"
#include "core/terminal/command_completion.h"

namespace zelo::terminal {

class CommandRun {
 public:
  enum class End {
    Running,      // not finished yet
    Completed,    // exit code and every error line are in
    ShellExited,  // the shell ended before the command finished
    Stopped,      // the session was stopped or restarted
  };

  struct State {
    QStringList output;
    QStringList errors;
    size_t dropped_lines = 0;  // oldest lines dropped beyond the capacity
    std::optional<int> exit_code;
    End end = End::Running;
  };

  CommandRun(PendingCommand pending, bool expects_fence, size_t line_capacity);
  CommandRun(const CommandRun&) = delete;
  CommandRun& operator=(const CommandRun&) = delete;

  const PendingCommand& pending() const { return pending_; }
  const QString& marker() const { return pending_.marker; }

  // Waits until the run has ended or `deadline` has passed on `clock`,
  // checking at least every `slice`; true when it has ended.
  bool wait_until(const common::Clock& clock, std::chrono::steady_clock::time_point deadline,
                  std::chrono::milliseconds slice = std::chrono::milliseconds(50)) const;
  State state() const;
  bool ended() const;

  // Filled by the completion tracker.
  void add_output(const QString& line);
  void add_error(const QString& line);
  void set_exit_code(int code);
  void set_fence();
  // Ends the run without its completion line (the exit code is the shell's
  // status when the shell exited, none when the session was stopped).
  void end_without_completion(End end, std::optional<int> exit_code);

 private:
  void add_locked(QStringList& lines, const QString& line);
  void settle_locked();

  const PendingCommand pending_;
  const bool expects_fence_;
  const size_t line_capacity_;

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  State state_;
  bool fence_seen_ = false;
};

}  // namespace zelo::terminal
