#pragma once
// Which commands may reach the terminal shell at all.
//
// A denylist in front of commands whose running is the job: it refuses
// commands that could damage the machine, fetch and run code, change
// accounts, services or permissions, or hide what they do, and commands that
// reach outside the project root or into system folders. It does not see
// most shell expansion (globs, variables, `cd -`), so it is a guard against
// mistakes, not a sandbox.
//
// Trivial spellings of its own refusals are refused too: other or repeated
// white space, combined or reordered short flags (`rm -fr`, `rm -r -f`), the
// home folder written as `~`, `$HOME` or `${HOME}`, and `|sh` without a
// space. Paths are compared as the kernel resolves them
// (`workspace::canonical_path`): `link/..` is the parent of the link's
// target, and a path that cannot be resolved (a link loop) is outside.
#include <QString>
#include <optional>

#include "core/terminal/shell_platform.h"

namespace zelo::terminal {

class CommandPolicy {
 public:
  // `home` is the folder `~` and `$HOME` name in commands (the process's
  // HOME when not given).
  CommandPolicy(ShellPlatform platform, QString root_path, std::optional<QString> home = std::nullopt);

  // True when the command is dangerous (lower-cased substrings and patterns).
  static bool is_dangerous_command(const QString& command);
  // True when the command reaches outside the root or into a system folder;
  // false when there is no root.
  bool is_path_escape_attempt(const QString& command) const;
  // A program the application chose itself (the Python interpreter a run
  // of the open file uses): when a command starts with it (bare or quoted),
  // it is not an argument to contain; what follows still is.
  void set_trusted_program(QString program) { trusted_program_ = std::move(program); }

  // Containment of `path` in the root under this platform's rules (Windows
  // paths are compared lexically and without regard to case).
  bool is_inside_root(const QString& path) const;

 private:
  bool windows() const { return platform_ == ShellPlatform::Windows; }
  bool is_absolute(const QString& path) const;
  QString join_root(const QString& relative) const;
  // `~`, `$HOME` or `${HOME}` at the start of a path made the home folder.
  QString expand_home(const QString& token) const;

  ShellPlatform platform_;
  QString root_path_;
  QString home_;
  QString trusted_program_;
};

}  // namespace zelo::terminal
