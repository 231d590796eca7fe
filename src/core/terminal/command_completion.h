#pragma once
// Records of the terminal's command protocol: a command line sent and not yet
// finished, and the result handed once to whoever asks for that command.
#include <QString>
#include <nlohmann/json.hpp>

#include <cstdint>

namespace zelo::terminal {

// One command line written to the shell whose completion line has not
// arrived yet.
struct PendingCommand {
  QString marker;
  QString command;             // the display command (or the prefixed line)
  QString translated_command;  // the Windows translation, else empty
  uint64_t run_id = 0;         // unique per terminal, raised for every run
};

// The exit code and translation of a finished (or refused) command.
struct CommandCompletion {
  int exit_code = 0;
  QString translated_command;

  // The plain record the consumers pass on: {"exit_code", "translated_command"}.
  nlohmann::ordered_json to_json() const {
    return nlohmann::ordered_json{{"exit_code", exit_code}, {"translated_command", translated_command.toStdString()}};
  }
  bool operator==(const CommandCompletion&) const = default;
};

}  // namespace zelo::terminal
