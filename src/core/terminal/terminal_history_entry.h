#pragma once
// One command line the terminal wrote to its shell (or refused as a
// PowerShell here-string).
#include <string>

namespace zelo::terminal {

struct TerminalHistoryEntry {
  std::string command;             // as given, trimmed (the normalised form when that is empty)
  std::string translated_command;  // the Windows translation, else empty
  double timestamp = 0.0;          // seconds since the epoch
  std::string working_dir;         // the root at that moment
};

}  // namespace zelo::terminal
