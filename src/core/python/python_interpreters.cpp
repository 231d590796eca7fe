/*
 * Discovers Python interpreters, loads and saves the chosen one, and creates virtual environments.
 * External programs are started through a ProcessRunner, with run_process standing in when the
 * caller gives none, and the stop event is handed to every run. Discovery feeds its sources in a
 * fixed order into one candidate list that drops missing files and repeated paths, so the earliest
 * source decides an interpreter's label. Creating an environment ends with the new interpreter
 * described in the same form as a discovered one.
 */
#include "core/python/python_interpreters.h"

#include <QDir>
#include <QFileInfo>
#include <spdlog/spdlog.h>

#include "core/common/child_process.h"
#include "core/common/json_io.h"
#include "core/common/text_utils.h"
#include "core/logging/log.h"
#include "core/logging/qstring_format.h"

namespace zelo::python {
namespace {

using config::HostPlatform;
using Clock = std::chrono::steady_clock;

std::shared_ptr<spdlog::logger> log() {
  static const auto logger = logging::get_logger("core.python");
  return logger;
}

QString text_of(const std::string& bytes) { return QString::fromUtf8(bytes.data(), static_cast<int>(bytes.size())); }

bool exists_on_disk(const QString& path) {
  const QFileInfo info(path);
  // exists() follows links and is false for a link whose target is gone; the second test makes
  // such a link count as present, so nothing is created over it.
  return info.exists() || info.isSymLink();
}

// Joins a folder and a name the way the platform writes paths.
QString join(HostPlatform platform, const QString& folder, const QString& name) {
  if (platform == HostPlatform::windows) {
    // Trailing separators go first, so "C:\Windows\" and "C:\Windows" both give
    // "C:\Windows\py.exe". Paths are later compared as text, and a doubled separator would defeat
    // that.
    QString base = folder;
    while (base.endsWith(QLatin1Char('\\')) || base.endsWith(QLatin1Char('/'))) base.chop(1);
    return base + QLatin1Char('\\') + name;
  }
  return QDir(folder).filePath(name);
}

// Absolute without resolving links (Windows paths are taken as written:
// they are absolute already, and this machine would read them as relative).
QString absolute_of(HostPlatform platform, const QString& path) {
  if (platform == HostPlatform::windows) return path;
  // "." and ".." are folded in the text alone. A link keeps its own path, so an environment's
  // python that links to a base interpreter stays a separate entry.
  return QDir::cleanPath(QFileInfo(path).absoluteFilePath());
}

// The list under construction, in order of finding. Each path in it is trimmed, absolute, present
// when added, and unique by exact text comparison. It holds a reference to the options, which must
// outlive it.
class Candidates {
 public:
  Candidates(const DiscoveryOptions& options) : options_(options) {}

  // Returns false and leaves the list alone for a blank path, a path already listed or a missing
  // file. A repeated path keeps the name and version of its first entry.
  bool add(const QString& raw_path, const QString& name, const QString& version) {
    const QString trimmed = common::py_strip(raw_path);
    if (trimmed.isEmpty()) return false;
    const QString path = absolute_of(options_.platform, trimmed);
    for (const auto& found : list_) {
      if (found.path == path) return false;
    }
    if (!exists(path)) return false;
    list_.push_back({path, name, version});
    return true;
  }
  bool has(const QString& raw_path) const {
    const QString path = absolute_of(options_.platform, common::py_strip(raw_path));
    for (const auto& found : list_) {
      if (found.path == path) return true;
    }
    return false;
  }
  // The caller's own existence test, when set, replaces the disk entirely; this lets Windows paths
  // be examined on another system.
  bool exists(const QString& path) const { return options_.exists ? options_.exists(path) : exists_on_disk(path); }
  std::vector<PythonInterpreterInfo> take() { return std::move(list_); }

 private:
  const DiscoveryOptions& options_;
  std::vector<PythonInterpreterInfo> list_;
};

const QStringList kRegistryVersions = {QStringLiteral("3.13"), QStringLiteral("3.12"), QStringLiteral("3.11"),
                                       QStringLiteral("3.10"), QStringLiteral("3.9")};

}  // namespace

// Runs a program to its end and gathers both output streams. The exit code stays empty when the
// program did not start, was stopped or ran out of time, so callers must compare it with 0 and not
// merely look for an error text.
ProcessRun run_process(const QStringList& argv, std::optional<std::chrono::milliseconds> timeout,
                       const common::StopEvent& stop) {
  ProcessRun run;
  if (argv.isEmpty()) {
    run.start_error = QStringLiteral("no program");
    return run;
  }
  common::ChildProcessOptions options;
  for (const QString& arg : argv) options.argv.push_back(arg.toStdString());
  // A child that asks for input reads end of file at once instead of waiting for an answer nobody
  // can give.
  options.stdin_mode = common::ChildProcessOptions::Redirect::Null;
  common::ChildProcess child;
  if (auto started = child.start(options); !started) {
    run.start_error = started.error();
    return run;
  }
  run.started = true;
  // Without a timeout the deadline is the largest time point, which the clock never reaches, so
  // the loop needs no separate case.
  const auto deadline = timeout ? Clock::now() + *timeout : Clock::time_point::max();
  std::string out, err;
  bool out_done = false, err_done = false;
  // Both pipes are drained in turn, so a child that fills one of them while
  // the other is being read never blocks.
  while (!(out_done && err_done)) {
    if (stop.is_set()) break;
    // Tested once per pass, and a pass may wait in two reads of 25 ms, so a run can overshoot its
    // deadline slightly.
    if (Clock::now() >= deadline) {
      run.timed_out = true;
      break;
    }
    for (auto [stream, buffer, done] : {std::tuple{common::ChildProcess::Stream::Stdout, &out, &out_done},
                                        std::tuple{common::ChildProcess::Stream::Stderr, &err, &err_done}}) {
      if (*done) continue;
      auto read = child.read_some(stream, std::chrono::milliseconds(25));
      *buffer += read.data;
      // A read error ends the stream just like end of file; otherwise the loop would keep polling
      // a broken pipe.
      if (read.status == common::ChildProcess::ReadStatus::Eof || read.status == common::ChildProcess::ReadStatus::Error) {
        *done = true;
      }
    }
  }
  // The wait gets only what is left of the timeout: with 5000 ms allowed and the streams closed
  // after 4800 ms, 200 ms remain. A deadline already passed is raised to 0, not handed on as a
  // negative wait.
  if (out_done && err_done) {
    // Both streams ended: the child has exited or is about to.
    run.exit_code = child.wait(timeout ? std::max(std::chrono::milliseconds(0),
                                                   std::chrono::duration_cast<std::chrono::milliseconds>(
                                                       deadline - Clock::now()))
                                       : common::ChildProcess::kNoTimeout);
    if (!run.exit_code) run.timed_out = true;
  }
  // Reached after a stop, a timeout or a wait without a result: the child is ended here and not
  // left running behind the caller.
  if (!run.exit_code) child.terminate(std::chrono::milliseconds(200));
  // Decoding waits until all bytes are gathered, since a UTF-8 character may be split between two
  // reads. Output collected before a stop or timeout is delivered too.
  run.out = text_of(out);
  run.err = text_of(err);
  return run;
}

// Asks the interpreter for its version by running it. A failed start, a timeout, a nonzero exit,
// empty output or a standard exception from the runner all give `fallback`, so one broken
// interpreter does not end a search.
QString safe_python_version(const ProcessRunner& runner, const QString& python_path, const common::StopEvent& stop,
                            const QString& fallback, std::chrono::milliseconds timeout) {
  try {
    // Both branches yield a temporary, and binding it to the reference keeps it alive to the end
    // of the try block.
    const ProcessRunner& run_with = runner ? runner : ProcessRunner(run_process);
    const ProcessRun run = run_with({python_path, QStringLiteral("--version")}, timeout, stop);
    QString output = common::py_strip(run.out);
    // Old Python releases print their version on the error stream.
    if (output.isEmpty()) output = common::py_strip(run.err);
    if (run.exit_code == 0 && !output.isEmpty()) {
      const QStringList words = common::py_split_whitespace(output);
      // "Python 3.12.1" gives "3.12.1".
      if (!words.isEmpty()) return words.last();
    }
  } catch (const std::exception& e) {
    log()->debug("Python version probe of {} failed: {}", python_path, e.what());
  }
  return fallback;
}

QString version_default_from_path(const QString& path) {
  static const std::pair<const char*, const char*> kMarks[] = {
      {"313", "3.13"}, {"312", "3.12"}, {"311", "3.11"}, {"310", "3.10"}, {"39", "3.9"}};
  for (const auto& [mark, version] : kMarks) {
    if (path.contains(QLatin1String(mark))) return QString::fromLatin1(version);
  }
  return QStringLiteral("Unknown");
}

QStringList windows_install_candidates(const QString& username) {
  static const QStringList kVersions = {QStringLiteral("313"), QStringLiteral("312"), QStringLiteral("311"),
                                        QStringLiteral("310"), QStringLiteral("39")};
  QStringList out;
  for (const QString& v : kVersions) out << QStringLiteral("C:\\Python%1\\python.exe").arg(v);
  for (const QString& v : kVersions) out << QStringLiteral("C:\\Program Files\\Python%1\\python.exe").arg(v);
  for (const QString& v : kVersions) out << QStringLiteral("C:\\Program Files (x86)\\Python%1\\python.exe").arg(v);
  for (const QString& v : kVersions.mid(0, 4)) {
    // The two-argument form fills both places in one pass, so a "%2" inside the user name stays
    // plain text. This list takes the first four versions, hence no path for 39.
    out << QStringLiteral("C:\\Users\\%1\\AppData\\Local\\Programs\\Python\\Python%2\\python.exe").arg(username, v);
  }
  return out;
}

const QStringList& unix_interpreter_candidates() {
  static const QStringList kPaths = {QStringLiteral("/usr/bin/python3"), QStringLiteral("/usr/bin/python"),
                                     QStringLiteral("/usr/local/bin/python3"),
                                     QStringLiteral("/opt/homebrew/bin/python3"),
                                     QStringLiteral("/home/linuxbrew/.linuxbrew/bin/python3")};
  return kPaths;
}

// Each source adds to the same list, and the order of the steps is the order of the result. A stop
// ends the probing loops early, and what was found so far is still returned.
std::vector<PythonInterpreterInfo> find_python_interpreters(const DiscoveryOptions& options,
                                                            const common::StopEvent& stop) {
  const ProcessRunner runner = options.runner ? options.runner : ProcessRunner(run_process);
  Candidates found(options);

  // 1. The application's default interpreter stands where a host
  // interpreter would.
  if (!options.default_interpreter.isEmpty()) {
    const QString path = absolute_of(options.platform, common::py_strip(options.default_interpreter));
    // The file is checked before the probe because the version argument below is evaluated before
    // add() could reject the path.
    if (found.exists(path)) {
      const QString name = QStringLiteral("Current Python (%1)").arg(QFileInfo(path).fileName());
      found.add(path, name, safe_python_version(runner, path, stop));
    }
  }

  if (options.platform == HostPlatform::windows) {
    // 2. The launcher, not probed.
    const QString root = options.system_root.isEmpty() ? QStringLiteral("C:\\Windows") : options.system_root;
    const QString launcher = join(HostPlatform::windows, root, QStringLiteral("py.exe"));
    if (!found.has(launcher)) found.add(launcher, QStringLiteral("Python Launcher (py.exe)"), QStringLiteral("Multiple"));
    // 3. Fixed install folders, probed with a version from the path.
    for (const QString& path : windows_install_candidates(options.username)) {
      if (stop.is_set()) break;
      // Both tests come before the probe, so no process is started for a path that would be
      // dropped anyway.
      if (found.has(path) || !found.exists(path)) continue;
      // When the probe fails, a path with "Python312" still yields the label "Python 3.12".
      const QString version = safe_python_version(runner, path, stop, version_default_from_path(path));
      found.add(path, QStringLiteral("Python %1").arg(version), version);
    }
    // 4. The registry.
    if (options.registry) {
      try {
        // An install registered under both roots with the same folder appears once, from the
        // machine-wide root.
        for (const auto root : {PythonRegistry::Root::LocalMachine, PythonRegistry::Root::CurrentUser}) {
          for (const QString& version : kRegistryVersions) {
            std::optional<QString> folder;
            // The inner handler confines a failure to one key: the folder stays empty, the entry
            // is skipped and the next version is tried.
            try {
              folder = options.registry->install_path(root, version);
            } catch (const std::exception& e) {
              log()->debug("Python registry key {} skipped: {}", version, e.what());
            }
            if (!folder || folder->isEmpty()) continue;
            // Not probed: the version is the registry's "3.12" form. If an earlier step already
            // listed this path with its full version, that entry stays.
            found.add(join(HostPlatform::windows, *folder, QStringLiteral("python.exe")),
                      QStringLiteral("Python %1").arg(version), version);
          }
        }
      } catch (const std::exception& e) {
        log()->debug("Python registry scan failed: {}", e.what());
      }
    }
    return found.take();
  }

  // 5. Fixed Unix paths.
  for (const QString& path : unix_interpreter_candidates()) {
    if (stop.is_set()) break;
    if (found.has(path) || !found.exists(path)) continue;
    const QString version = safe_python_version(runner, path, stop);
    // Without a version the file name tells entries apart, as in "Python (python3)".
    const QString name = version == QLatin1String("Unknown")
                             ? QStringLiteral("Python (%1)").arg(QFileInfo(path).fileName())
                             : QStringLiteral("Python %1").arg(version);
    found.add(path, name, version);
  }
  return found.take();
}

// ---------------------------------------------------------------------------
// The saved choice

std::optional<QString> load_saved_python_interpreter_path(const QString& app_dir) {
  const QString file = QDir(app_dir).filePath(QString::fromLatin1(kInterpreterFileName));
  // No saved choice yet is an ordinary state, so it is not logged, unlike a file that cannot be
  // read.
  if (!QFileInfo::exists(file)) return std::nullopt;
  const auto document = common::read_json_object_file(file, common::JsonBom::Skip);
  if (!document) {
    log()->debug("Saved interpreter load failed: {}", document.error());
    return std::nullopt;
  }
  const auto path = document->find("path");
  if (path == document->end() || !path->is_string()) return std::nullopt;
  // Only the path is read back, and it is not checked against the disk; the caller may receive an
  // interpreter that has since been removed.
  return QString::fromStdString(path->get<std::string>());
}

common::Result<void> save_python_interpreter_setting(const QString& app_dir, const PythonInterpreterInfo& interpreter) {
  // The ordered form writes the keys in the order they are set here.
  nlohmann::ordered_json record;
  record["path"] = interpreter.path.toStdString();
  record["name"] = interpreter.name.toStdString();
  record["version"] = interpreter.version.toStdString();
  return common::write_json_file(QDir(app_dir).filePath(QString::fromLatin1(kInterpreterFileName)), record, 2, false);
}

// ---------------------------------------------------------------------------
// Virtual environments

const QStringList& common_packages() {
  static const QStringList kPackages = {QStringLiteral("requests"), QStringLiteral("numpy"), QStringLiteral("pandas")};
  return kPackages;
}

namespace {

// The error output, else the standard output, else `fallback`, trimmed.
QString failure_text(const ProcessRun& run, const QString& fallback) {
  // A program that never started has no output to quote, so its start error comes first.
  if (!run.started) return common::py_strip(run.start_error.isEmpty() ? fallback : run.start_error);
  QString text = common::py_strip(run.err);
  if (text.isEmpty()) text = common::py_strip(run.out);
  return text.isEmpty() ? fallback : text;
}

}  // namespace

// Fails only while the environment itself is being made. Later pip failures become warnings in a
// successful result, because the environment is usable without them.
common::Result<VenvCreationResult> create_virtual_environment(const VenvRequest& request, const ProcessRunner& runner,
                                                              const common::StopEvent& stop) {
  const ProcessRunner run = runner ? runner : ProcessRunner(run_process);
  QString name = common::py_strip(request.name);
  if (name.isEmpty()) name = QStringLiteral(".venv");
  const QString location = common::py_strip(request.location);
  const QString base = common::py_strip(request.base_python);
  if (location.isEmpty()) return common::Err("Virtual environment location is required");
  if (base.isEmpty()) return common::Err("Base Python interpreter is required");

  const QString venv_path = join(request.platform, location, name);
  // The venv module accepts an existing folder and would write into it, so the refusal has to
  // happen here.
  if (exists_on_disk(venv_path)) return common::Err(QStringLiteral("Virtual environment already exists: %1").arg(venv_path));

  const ProcessRun made = run({base, QStringLiteral("-m"), QStringLiteral("venv"), venv_path}, std::nullopt, stop);
  // Must precede the exit code test: a stopped run has no exit code and would otherwise be
  // reported as a failed creation.
  if (stop.is_set()) return common::Err("Virtual environment creation was stopped");
  if (made.exit_code != 0) return common::Err(failure_text(made, QStringLiteral("Failed to create virtual environment")));

  const QString venv_python = request.platform == HostPlatform::windows
                                  ? join(HostPlatform::windows, join(HostPlatform::windows, venv_path, QStringLiteral("Scripts")),
                                         QStringLiteral("python.exe"))
                                  : QDir(venv_path).filePath(QStringLiteral("bin/python"));
  // An exit code of 0 is not taken as proof, since every later step runs this executable.
  if (!exists_on_disk(venv_python)) {
    return common::Err(QStringLiteral("Virtual environment created but python executable missing: %1").arg(venv_python));
  }

  VenvCreationResult result;
  result.venv_path = venv_path;
  result.venv_python = venv_python;
  // Comes before the packages so that they are installed by the upgraded pip.
  if (request.upgrade_pip) {
    const ProcessRun pip = run({venv_python, QStringLiteral("-m"), QStringLiteral("pip"), QStringLiteral("install"),
                                QStringLiteral("--upgrade"), QStringLiteral("pip")},
                               std::nullopt, stop);
    if (pip.exit_code != 0) result.warnings << failure_text(pip, QStringLiteral("pip upgrade failed"));
  }
  if (request.install_packages) {
    // An absent list and an empty one both select the common packages.
    const QStringList packages =
        request.packages && !request.packages->isEmpty() ? *request.packages : common_packages();
    // All packages go into one pip run, so this step adds at most one warning.
    const ProcessRun installed =
        run(QStringList{venv_python, QStringLiteral("-m"), QStringLiteral("pip"), QStringLiteral("install")} + packages,
            std::nullopt, stop);
    if (installed.exit_code != 0) result.warnings << failure_text(installed, QStringLiteral("package installation failed"));
  }
  const QString version = safe_python_version(run, venv_python, stop);
  result.interpreter = {venv_python, QStringLiteral("%1 (virtual environment)").arg(name), version};
  return result;
}

}  // namespace zelo::python
