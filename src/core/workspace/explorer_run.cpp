/*
 * Turns a file name and a set of tool commands into a RunPlan, then starts such a plan as a
 * detached process. The extension picks the kind of plan, and the terminal and interpreter
 * choosers supply values that the caller puts into RunTools beforehand. Only a Launch plan can be
 * started here; the caller has to handle the other two kinds itself.
 */
#include "core/workspace/explorer_run.h"

#include <QFileInfo>
#include <spdlog/spdlog.h>
#include <string>
#include <vector>

#include "core/common/atomic_file.h"
#include "core/common/child_process.h"
#include "core/logging/qstring_format.h"

namespace zelo::workspace {

namespace {

// Receives folder, interpreter and file as $1, $2 and $3; they are only ever
// expanded inside double quotes, so no name is read as shell text.
const char* const kTerminalScript =
    "cd -- \"$1\" && \"$2\" \"$3\"; printf '\\n'; read -r -p 'Press Enter to continue...' _";

QString folder_of(const QString& file) { return QFileInfo(file).absolutePath(); }

bool is_executable_file(const QString& path) {
  const QFileInfo info(path);
  return !path.isEmpty() && info.isFile() && info.isExecutable();
}

}  // namespace

QString run_extension(const QString& file) {
  const int slash = file.lastIndexOf(QLatin1Char('/'));
  const QString name = file.mid(slash + 1);
  const int dot = name.lastIndexOf(QLatin1Char('.'));
  // Covers both no dot (-1) and a single leading dot (0). For "..a.PY" the last dot is at 3 and
  // the loop below meets "a" at 2, so the result is ".py"; for "..x" it meets only dots and the
  // result is empty.
  if (dot <= 0) return QString();
  // Leading dots belong to the name (".bashrc", "..x" have no extension).
  for (int i = 0; i < dot; ++i) {
    if (name.at(i) != QLatin1Char('.')) return name.mid(dot).toLower();
  }
  return QString();
}

RunPlan plan_run(const QString& file, const RunTools& tools) {
  const QString ext = run_extension(file);
  RunPlan plan;
  // This test must come before the plain .py branch, which would otherwise build a command with an
  // empty program name.
  if (ext == QLatin1String(".py") && tools.terminal.trimmed().isEmpty()) {
    plan.kind = RunPlan::Kind::ProjectTerminal;
    plan.argv = QStringList{tools.interpreter, file};
    plan.working_dir = folder_of(file);
  } else if (ext == QLatin1String(".py")) {
    plan.kind = RunPlan::Kind::Launch;
    plan.argv = terminal_run_argv(tools.terminal, folder_of(file), tools.interpreter, file);
    plan.working_dir = folder_of(file);
  } else if (ext == QLatin1String(".html") || ext == QLatin1String(".htm")) {
    plan = plan_open(file, tools.opener);
  } else if (ext == QLatin1String(".js")) {
    plan.kind = RunPlan::Kind::Launch;
    plan.argv = QStringList{tools.node_command, file};
    plan.working_dir = folder_of(file);
  } else if (ext == QLatin1String(".css")) {
    // The kind is left at its default, Info, here and in the branch below.
    plan.info = QStringLiteral("CSS files open in a browser.");
  } else {
    plan.info = QStringLiteral("Files of type '%1' can't be run.").arg(ext);
  }
  return plan;
}

RunPlan plan_open(const QString& file, const QString& opener) {
  RunPlan plan;
  plan.kind = RunPlan::Kind::Launch;
  plan.argv = QStringList{opener, file};
  plan.working_dir = folder_of(file);
  return plan;
}

QStringList terminal_run_argv(const QString& terminal, const QString& folder, const QString& interpreter,
                              const QString& file) {
  // The family is judged by the file name alone, so a full path such as /usr/bin/gnome-terminal
  // also gets "--".
  const QString base = QFileInfo(terminal).fileName();
  const bool dash_dash = base.startsWith(QLatin1String("gnome-terminal")) || base == QLatin1String("kgx") ||
                         base == QLatin1String("ptyxis");
  // After -c and the script, bash takes the next word as $0. The second "bash" fills that place;
  // without it the folder would become $0 and the interpreter $1.
  return QStringList{terminal,
                     dash_dash ? QStringLiteral("--") : QStringLiteral("-e"),
                     QStringLiteral("bash"),
                     QStringLiteral("-c"),
                     QString::fromLatin1(kTerminalScript),
                     QStringLiteral("bash"),
                     folder,
                     interpreter,
                     file};
}

QString terminal_program(const std::optional<QString>& env_terminal,
                         const std::function<bool(const QString&)>& on_path) {
  if (env_terminal && !env_terminal->trimmed().isEmpty()) return *env_terminal;
  for (const char* candidate : {"x-terminal-emulator", "gnome-terminal"}) {
    // An empty on_path function counts as finding nothing; calling it unchecked would throw.
    if (on_path && on_path(QString::fromLatin1(candidate))) return QString::fromLatin1(candidate);
  }
  return QString();
}

// Falls through from the most specific choice to the most general. The last one, python_command,
// is returned untested, so it may be a bare name that is looked up when the program starts.
QString choose_python_interpreter(const QString& active, const std::optional<QString>& project_root,
                                  const QString& default_interpreter, const QString& python_command,
                                  bool windows) {
  if (is_executable_file(active)) return active;
  if (project_root && !project_root->isEmpty()) {
    const QString tail = windows ? QStringLiteral("Scripts/python.exe") : QStringLiteral("bin/python");
    // The order matters when a project has several environments: with both .venv and env present,
    // .venv wins.
    for (const char* venv : {".venv", "venv", "env", ".env"}) {
      const QString candidate = *project_root + QLatin1Char('/') + QLatin1String(venv) + QLatin1Char('/') + tail;
      if (QFileInfo(candidate).isFile()) return candidate;
    }
  }
  if (is_executable_file(default_interpreter)) return default_interpreter;
  return python_command;
}

common::Result<void> launch_run_plan(const RunPlan& plan) {
  // The empty-program test catches plans built from an unset tool, such as an empty node command.
  if (plan.kind != RunPlan::Kind::Launch || plan.argv.isEmpty() || plan.argv.front().isEmpty()) {
    return common::Err(QStringLiteral("nothing to start"));
  }
  common::ChildProcessOptions options;
  for (const QString& arg : plan.argv) {
    // Arguments go to the process as file-system bytes; one that cannot be converted stops the
    // launch before anything has started.
    const auto native = common::native_path(arg);
    if (!native) return common::Err(native.error());
    options.argv.push_back(native->toStdString());
  }
  if (!plan.working_dir.isEmpty()) {
    const auto native = common::native_path(plan.working_dir);
    if (!native) return common::Err(native.error());
    options.working_dir = native->toStdString();
  }
  // The program outlives the application, so it gets none of the application's standard streams.
  options.stdin_mode = common::ChildProcessOptions::Redirect::Null;
  options.stdout_mode = common::ChildProcessOptions::Redirect::Null;
  options.stderr_mode = common::ChildProcessOptions::Redirect::Null;
  const auto started = common::ChildProcess::launch_detached(options);
  if (!started) {
    const QString why = started.error();
    spdlog::warn("[EXPLORER] Could not start {}: {}", plan.argv.front(), why);
    return common::Err(why);
  }
  return common::Ok();
}

}  // namespace zelo::workspace
