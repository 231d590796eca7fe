#pragma once
// What the terminal reports about each run of a command, for a reader that
// must keep the results of two runs of the same text apart (the agent's
// terminal results).
//
// Every command the terminal takes gets a run id, also a command it refuses.
// A run reports, in this order: Started, its lines (Output, Error), and
// Finished once its exit code and its last error line are in (or the shell
// ended, or the session was stopped). A line is attributed where it is read:
// an output line to the oldest run whose completion line has not arrived, an
// error line to the oldest run whose stderr fence has not arrived. A line
// read while no command runs has run 0 and an empty command.
//
// Events are delivered on the thread that caused them (the sender for
// Started and refusals, the reader threads for lines and Finished), after
// every lock of the terminal is released. Started may therefore reach a
// queue after the run's first line: each event carries the command text so
// a reader can start the run from whichever comes first.
#include <QString>
#include <cstdint>
#include <functional>
#include <optional>

#include "core/terminal/command_completion.h"

namespace zelo::terminal {

struct TerminalRunEvent {
  enum class Kind { Started, Output, Error, Finished };
  Kind kind = Kind::Output;
  uint64_t run = 0;
  QString command;  // the run's command, trimmed; empty for run 0
  QString text;     // Output and Error: the line
  // Finished: the exit code and translation; none when the session was
  // stopped before the command finished.
  std::optional<CommandCompletion> completion;
  bool operator==(const TerminalRunEvent&) const = default;
};

using RunEventCallback = std::function<void(const TerminalRunEvent&)>;

}  // namespace zelo::terminal
