#pragma once
// Which commands may reach the terminal shell at all.
//
// A denylist in front of commands whose running is the job: it refuses
// commands that could damage the machine, fetch and run code, change
// accounts, services or permissions, or hide what they do, and commands that
// reach outside the project root or into system folders. It does not see
// shell expansion ($HOME, globs, `cd -`), so it is a guard against mistakes,
// not a sandbox.
#include <QString>

#include "core/terminal/shell_platform.h"

namespace zelo::terminal {

class CommandPolicy {
 public:
  CommandPolicy(ShellPlatform platform, QString root_path);

  // True when the command is dangerous (lower-cased substrings and patterns).
  static bool is_dangerous_command(const QString& command);
  // True when the command reaches outside the root or into a system folder;
  // false when there is no root.
  bool is_path_escape_attempt(const QString& command) const;

  // Containment of `path` in the root under this platform's rules (Windows
  // paths are compared lexically and without regard to case).
  bool is_inside_root(const QString& path) const;

 private:
  bool windows() const { return platform_ == ShellPlatform::Windows; }
  bool is_absolute(const QString& path) const;
  QString join_root(const QString& relative) const;

  ShellPlatform platform_;
  QString root_path_;
};

}  // namespace zelo::terminal
