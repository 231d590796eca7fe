#pragma once
// Runs one checker command to the end and collects what it printed.
//
// The command is an argument list (no shell), started through ChildProcess
// in its own process group with no input. Both output streams are read
// while it runs, so a checker that fills one pipe never stalls. A time-out,
// a cancel (the event set by a newer run or the shutdown) or output beyond
// the size limit ends the whole group, grandchildren included (pyright's
// node workers), and gives no result.
//
// Blocking; call it on a worker thread. Thread-safe (keeps no state).
#include <QString>
#include <chrono>
#include <string>
#include <vector>

namespace zelo::common {
class StopEvent;
}

namespace zelo::diagnostics {

struct CheckerRun {
  enum class Status {
    Finished,    // ran to the end; out, err and exit_code are set
    NotStarted,  // the program could not be started (missing, folder gone)
    Stopped,     // time-out, cancel or output over the limit; the group was ended
  };
  Status status = Status::NotStarted;
  // Decoded from UTF-8 (bad bytes become U+FFFD) and trimmed.
  QString out;
  QString err;
  int exit_code = 0;
};

struct CheckerCommand {
  std::vector<std::string> argv;
  // The working folder; empty keeps the process's own.
  QString working_dir;
  std::chrono::milliseconds timeout{15000};
  // Output kept per stream; more ends the run.
  size_t max_output_bytes = 64u << 20;
};

CheckerRun run_checker_command(const CheckerCommand& command, const common::StopEvent* cancel = nullptr);

}  // namespace zelo::diagnostics
