#pragma once
// One command line the terminal wrote to its shell (or refused as a
// PowerShell here-string).
#include <QString>

namespace zelo::terminal {

struct TerminalHistoryEntry {
  QString command;             // as given, trimmed (the normalised form when that is empty)
  QString translated_command;  // the Windows translation, else empty
  double timestamp = 0.0;      // seconds since the epoch
  QString working_dir;         // the root at that moment
};

}  // namespace zelo::terminal
