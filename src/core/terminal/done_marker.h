#pragma once
// The completion marker of the terminal's command protocol: every command
// line sent to the shell ends by printing "<marker>|<exit code>" on a line of
// its own on standard output, so the reader can tell when the command
// finished and how, and "<marker>|fence" on standard error, so it can tell
// when all of the command's error lines have arrived.
//
// Every marker of a session carries that session's secret nonce, written
// only in the lines the terminal sends (never in a variable a command can
// read): output that prints a marker-looking line cannot complete anything.
// The fence never parses as a completion line, so a command that merges its
// error stream into its output cannot fake an exit code either.
#include <QString>
#include <optional>

namespace zelo::terminal {

class DoneMarker {
 public:
  struct Parsed {
    QString marker;
    int exit_code = 0;
  };

  // Every line that contains this is protocol, never command output.
  static QLatin1String prefix() { return QLatin1String("__CMD_DONE_"); }
  // A fresh session nonce: 16 lower-case hex digits.
  static QString create_nonce();
  // "__CMD_DONE_" + the nonce + the first 12 hex digits of a fresh UUID4 +
  // "__" (25 characters without a nonce).
  static QString create(const QString& nonce = {});
  // The marker and exit code of a completion line (the line is trimmed
  // first); a missing code counts as 0. nullopt for anything else, including
  // text before the marker or after the code.
  static std::optional<Parsed> parse(const QString& line);
  // True when the marker was made with this nonce (every marker is, for an
  // empty nonce).
  static bool belongs_to(const QString& marker, const QString& nonce);
  // The stderr fence of a marker: "<marker>|fence".
  static QString fence(const QString& marker);
};

}  // namespace zelo::terminal
