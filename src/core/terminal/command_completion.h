#pragma once
// Records of the terminal's command protocol: a command line sent and not yet
// finished, and the result handed once to whoever asks for that command.
#include <nlohmann/json.hpp>
#include <string>

namespace zelo::terminal {

// One command line written to the shell whose completion line has not
// arrived yet.
struct PendingCommand {
  std::string marker;
  std::string command;             // the display command (or the prefixed line)
  std::string translated_command;  // the Windows translation, else empty
};

// The exit code and translation of a finished (or refused) command.
struct CommandCompletion {
  int exit_code = 0;
  std::string translated_command;

  nlohmann::ordered_json to_json() const {
    return nlohmann::ordered_json{{"exit_code", exit_code}, {"translated_command", translated_command}};
  }
  bool operator==(const CommandCompletion&) const = default;
};

}  // namespace zelo::terminal
