#pragma once
// The Python interpreters of this machine, their versions, the interpreter
// the user chose (python_interpreter.json in the application folder) and the
// creation of virtual environments.
//
// Every function here blocks its caller: discovery asks each interpreter it
// finds for its version (a child process, at most 5 s each) and creating an
// environment runs the venv module and pip without a time limit. They belong
// on a worker thread; none touches a widget. The stop event ends a running
// child at once (the window's shutdown sets it).
//
// Children are started from argument lists, never through a shell. Running
// the chosen interpreter and pip is the job, so their paths are used as
// given.
//
// The Windows places (the launcher, fixed install folders, the registry) are
// pure functions of an explicit platform flag, so their rules are tested on
// Linux; here the fixed Unix paths are searched.
#include <QString>
#include <QStringList>
#include <chrono>
#include <functional>
#include <optional>
#include <vector>

#include "core/common/result.h"
#include "core/common/stop_event.h"
#include "core/config/host_platform.h"
#include "core/python/python_interpreter_info.h"

namespace zelo::python {

struct VenvCreationResult {
  QString venv_path;
  QString venv_python;
  PythonInterpreterInfo interpreter;  // named "{name} (virtual environment)"
  QStringList warnings;               // one per failed pip step
};

// One finished (or abandoned) child run.
struct ProcessRun {
  bool started = false;
  QString start_error;            // why it did not start
  std::optional<int> exit_code;   // none when it was ended for the time limit or the stop
  bool timed_out = false;
  QString out;
  QString err;
};

// Runs argv[0] with the rest as arguments, standard input on /dev/null,
// capturing both streams as UTF-8 text. No time limit when `timeout` is none.
using ProcessRunner = std::function<ProcessRun(const QStringList& argv, std::optional<std::chrono::milliseconds> timeout,
                                               const common::StopEvent& stop)>;
ProcessRun run_process(const QStringList& argv, std::optional<std::chrono::milliseconds> timeout,
                       const common::StopEvent& stop);

inline constexpr std::chrono::milliseconds kVersionProbeTimeout{5000};

// The interpreter's version: the last word of what "--version" prints on
// standard output (else on standard error), when it exits with 0 and prints
// something; `fallback` on any failure, a non-zero exit or the time limit.
QString safe_python_version(const ProcessRunner& runner, const QString& python_path, const common::StopEvent& stop,
                            const QString& fallback = QStringLiteral("Unknown"),
                            std::chrono::milliseconds timeout = kVersionProbeTimeout);

// --- Windows places (pure) ---

// "3.13" for a path holding 313, then 312, 311, 310, 39; else "Unknown".
QString version_default_from_path(const QString& path);
// python.exe of the fixed install folders, in search order.
QStringList windows_install_candidates(const QString& username);
// The registry of a Windows machine: the InstallPath default value of
// SOFTWARE\Python\PythonCore\<version> under a root. Linux has none.
class PythonRegistry {
 public:
  enum class Root { LocalMachine, CurrentUser };
  virtual ~PythonRegistry() = default;
  // The install folder, or none when the key is missing or unreadable. May
  // throw when the registry cannot be read at all.
  virtual std::optional<QString> install_path(Root root, const QString& version) const = 0;
};
class NoPythonRegistry final : public PythonRegistry {
 public:
  std::optional<QString> install_path(Root, const QString&) const override { return std::nullopt; }
};

// --- Unix places ---
const QStringList& unix_interpreter_candidates();

struct DiscoveryOptions {
  config::HostPlatform platform = config::current_host_platform();
  // The application's default interpreter (python3 on PATH); empty: none.
  QString default_interpreter;
  // SystemRoot and USERNAME of a Windows machine.
  QString system_root;
  QString username;
  const PythonRegistry* registry = nullptr;  // none: nothing found there
  // Whether something exists at a path; the file system's when none.
  std::function<bool(const QString&)> exists;
  ProcessRunner runner;  // run_process when none
};

// The interpreters in discovery order: the default one ("Current Python
// (python3)"), then the platform's places; each path once (the first finding
// wins), only paths where something exists.
std::vector<PythonInterpreterInfo> find_python_interpreters(const DiscoveryOptions& options,
                                                            const common::StopEvent& stop);

// --- the saved choice ---

inline constexpr const char* kInterpreterFileName = "python_interpreter.json";
// "path" of python_interpreter.json, or none (missing, unreadable, no text
// "path"; failures are logged at debug level).
std::optional<QString> load_saved_python_interpreter_path(const QString& app_dir);
// Writes {"path", "name", "version"} atomically, indent 2, non-ASCII kept.
common::Result<void> save_python_interpreter_setting(const QString& app_dir, const PythonInterpreterInfo& interpreter);

// --- virtual environments ---

struct VenvRequest {
  QString name;         // trimmed; ".venv" when empty
  QString location;     // trimmed; required
  QString base_python;  // trimmed; required
  bool upgrade_pip = true;
  bool install_packages = false;
  // None or empty: requests, numpy, pandas.
  std::optional<QStringList> packages;
  config::HostPlatform platform = config::current_host_platform();
};

// The default package list of "Install common packages".
const QStringList& common_packages();

// Creates the environment (base -m venv <folder>), then optionally upgrades
// pip and installs the packages; a failed pip step becomes a warning and
// never fails the creation. Failures: "Virtual environment location is
// required", "Base Python interpreter is required", "Virtual environment
// already exists: {path}", the venv module's error output (else
// "Failed to create virtual environment"), "Virtual environment created but
// python executable missing: {path}", or the run stopped.
common::Result<VenvCreationResult> create_virtual_environment(const VenvRequest& request, const ProcessRunner& runner,
                                                              const common::StopEvent& stop);

}  // namespace zelo::python
