#pragma once
// What the explorer's Run and Open start for a file, as argument lists.
//
// The plan is pure (the environment, the interpreter and the commands are
// parameters), so every rule is tested without starting anything; launching
// is one call that starts the program detached, never through a shell
// command text. A Python file runs in a terminal window: the terminal runs a
// fixed bash script that receives the folder, the interpreter and the file
// as separate arguments, so no name can become part of a command. The
// programs outlive the application, as a program started from a desktop
// launcher does.
//
// Plans: UI thread (the interpreter choice reads the window); launch: any
// thread (the explorer launches on a worker).
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

#include "core/common/result.h"

namespace zelo::workspace {

struct RunPlan {
  // ProjectTerminal: no terminal emulator was found, so the Python file runs
  // in the application's own terminal panel (argv: interpreter, file).
  enum class Kind { Launch, Info, ProjectTerminal };
  Kind kind = Kind::Info;
  // Info: the text of the info box.
  QString info;
  // Launch: the program and its arguments, and the folder it starts in.
  QStringList argv;
  QString working_dir;
};

struct RunTools {
  QString terminal;     // terminal emulator (see terminal_program); empty: none
  QString interpreter;  // Python interpreter (see choose_python_interpreter)
  QString node_command;
  QString opener = QStringLiteral("xdg-open");
};

// The file's extension as the explorer's Run reads it: lower case with its
// dot, empty for none (a name that only begins with a dot has none).
QString run_extension(const QString& file);

// .py in a terminal window (in the project terminal panel when there is no
// terminal emulator), .html/.htm with the opener, .js with the node command
// in the file's folder, .css and every other type an info box.
RunPlan plan_run(const QString& file, const RunTools& tools);

// The opener with the path: "Open" with the desktop's default application.
RunPlan plan_open(const QString& file, const QString& opener = QStringLiteral("xdg-open"));

// The terminal window that runs `interpreter file` in `folder` and then waits
// for Enter. Terminals of the gnome-terminal family take the command after
// "--", the others (xterm, x-terminal-emulator, konsole, ...) after "-e".
QStringList terminal_run_argv(const QString& terminal, const QString& folder, const QString& interpreter,
                              const QString& file);

// The terminal program: $TERMINAL when set (passed as `env_terminal`), else
// the first of x-terminal-emulator and gnome-terminal that `on_path` finds,
// else empty (no terminal emulator on this machine).
QString terminal_program(const std::optional<QString>& env_terminal,
                         const std::function<bool(const QString&)>& on_path);

// The interpreter for a Python file, the first that applies: the window's
// active interpreter when that file exists; the project's .venv, venv, env or
// .env interpreter (bin/python, or Scripts/python.exe with `windows`); the
// application's default interpreter when it exists; `python_command`.
QString choose_python_interpreter(const QString& active, const std::optional<QString>& project_root,
                                  const QString& default_interpreter, const QString& python_command,
                                  bool windows = false);

// Starts the plan's program detached; the reason when it could not be
// started (program not found, folder missing, ...).
common::Result<void> launch_run_plan(const RunPlan& plan);

}  // namespace zelo::workspace
