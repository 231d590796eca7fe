#pragma once
// The application's default Python interpreter (python3 on PATH, else
// python) and its version, for the status bar. The probe runs the
// interpreter, so it belongs on a worker thread; it gives up after its time
// limit or when the stop event is set.
#include <QString>
#include <chrono>
#include <optional>

#include "core/common/stop_event.h"

namespace zelo::ui::window {

struct InterpreterVersion {
  QString path;       // absolute path of the executable
  QString version;    // "3.11.2"
  QString venv_name;  // the virtual environment's folder name, or "venv"
};

// The executable found first on PATH among python3 and python; empty when
// neither is there.
QString find_default_interpreter();
// The virtual environment that holds `executable` (a folder with
// pyvenv.cfg above its bin/), by folder name; "venv" when there is none.
QString venv_name_of(const QString& executable);
// "Python 3.11.2" (stdout or stderr of --version) -> "3.11.2"; empty when
// the text names no version.
QString parse_python_version(const QString& text);
// "{version} ('{venv}': venv)".
QString python_version_label(const InterpreterVersion& interpreter);

std::optional<InterpreterVersion> probe_default_interpreter(const common::StopEvent& stop,
                                                            std::chrono::milliseconds limit = std::chrono::seconds(5));

}  // namespace zelo::ui::window
