#pragma once
// The completion marker of the terminal's command protocol: every command
// line sent to the shell ends by printing "<marker>|<exit code>" on a line
// of its own, so the reader can tell when the command finished and how.
#include <optional>
#include <string>
#include <string_view>

namespace zelo::terminal {

class DoneMarker {
 public:
  // Every line that contains this is protocol, never command output.
  static constexpr std::string_view kPrefix = "__CMD_DONE_";

  struct Parsed {
    std::string marker;
    int exit_code = 0;
  };

  // "__CMD_DONE_" + the first 12 hex digits of a fresh UUID4 + "__".
  static std::string create();
  // The marker and exit code of a completion line (the line is trimmed
  // first); a missing code counts as 0. nullopt for anything else, including
  // text before the marker or after the code.
  static std::optional<Parsed> parse(std::string_view line);
};

}  // namespace zelo::terminal
