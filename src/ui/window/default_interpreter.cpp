/*
 * Finds a Python executable, runs it with --version and turns its output into a path, version and
 * environment name. The probe blocks its caller while reading and reports failure as an empty
 * optional plus a log line.
 */
#include "ui/window/default_interpreter.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <spdlog/spdlog.h>

#include "core/common/child_process.h"
#include "core/common/regex_factory.h"
#include "core/logging/qstring_format.h"

namespace zelo::ui::window {

QString find_default_interpreter() {
  for (const char* name : {"python3", "python"}) {
    const QString found = QStandardPaths::findExecutable(QString::fromLatin1(name));
    if (!found.isEmpty()) return found;
  }
  return QString();
}

QString venv_name_of(const QString& executable) {
  // <venv>/bin/python: the folder above bin/ holds pyvenv.cfg.
  QDir dir = QFileInfo(executable).absoluteDir();
  // For /srv/app/.venv/bin/python3 this tests /srv/app/.venv/pyvenv.cfg and returns ".venv". The
  // path is used without resolving symlinks, which matters because an environment's python is
  // often a link to the system one.
  if (dir.cdUp() && QFileInfo(dir.filePath(QStringLiteral("pyvenv.cfg"))).isFile()) return dir.dirName();
  return QStringLiteral("venv");
}

QString parse_python_version(const QString& text) {
  // The third number is optional: "Python 3.12" gives "3.12", and "Python 3.13.0rc1" gives
  // "3.13.0".
  static const QRegularExpression re = common::make_regex(QStringLiteral(R"(Python\s+(\d+\.\d+(?:\.\d+)?))"));
  const auto m = re.match(text);
  return m.hasMatch() ? m.captured(1) : QString();
}

QString python_version_label(const InterpreterVersion& interpreter) {
  return QStringLiteral("%1 ('%2': venv)").arg(interpreter.version, interpreter.venv_name);
}

std::optional<InterpreterVersion> probe_default_interpreter(const common::StopEvent& stop,
                                                            std::chrono::milliseconds limit) {
  const QString path = find_default_interpreter();
  if (path.isEmpty()) {
    spdlog::info("No Python interpreter on PATH");
    return std::nullopt;
  }
  common::ChildProcess child;
  common::ChildProcessOptions options;
  options.argv = {path.toStdString(), "--version"};
  options.stdin_mode = common::ChildProcessOptions::Redirect::Null;
  options.merge_stderr = true;  // Python 2 writes its version to stderr
  if (auto started = child.start(options); !started) {
    spdlog::warn("Python version probe could not start {}: {}", path, started.error());
    return std::nullopt;
  }
  const auto deadline = std::chrono::steady_clock::now() + limit;
  std::string out;
  while (!stop.is_set() && std::chrono::steady_clock::now() < deadline) {
    // Waits in slices of 100 ms, so that a stop or the deadline is noticed soon even when the
    // child prints nothing.
    auto read = child.read_some(common::ChildProcess::Stream::Stdout, std::chrono::milliseconds(100));
    out += read.data;
    if (read.status == common::ChildProcess::ReadStatus::Eof || read.status == common::ChildProcess::ReadStatus::Error) break;
  }
  // Runs however the loop ended, and the output read so far is still parsed: a version that
  // arrived before a stop or timeout is returned.
  child.terminate(std::chrono::milliseconds(200));
  const QString version = parse_python_version(QString::fromUtf8(out.data(), static_cast<int>(out.size())));
  if (version.isEmpty()) {
    spdlog::warn("Python version probe of {} gave no version", path);
    return std::nullopt;
  }
  return InterpreterVersion{path, version, venv_name_of(path)};
}

}  // namespace zelo::ui::window
