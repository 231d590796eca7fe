/*
 * Passes the terminal controller's requests on to the window, either through the controller host
 * and base class or through optional hooks. Most operations first test the detached flag and then
 * whether their hook is set, and fall back to false, nothing or a default value. The set of files
 * written by the current task is the exception: it is kept here under its own mutex and depends on
 * neither the flag nor a hook.
 */
#include "ui/controllers/window_terminal_workbench.h"

#include "ui/controllers/controller_host.h"

namespace zelo::ui::controllers {

void WindowTerminalWorkbench::show_message(const QString& text, turn::MessageType type) {
  if (!detached_) BaseController::show_message(text, turn::message_type_name(type));
}

void WindowTerminalWorkbench::update_chat(const QString& text, const QString& tag) {
  if (!detached_) host_.update_chat(text, tag);
}

// The hook is tested before it is called because calling an empty std::function throws. An unset
// hook therefore reads as a hidden pane.
bool WindowTerminalWorkbench::terminal_pane_visible() const {
  return !detached_ && hooks_.pane_visible && hooks_.pane_visible();
}

bool WindowTerminalWorkbench::set_terminal_pane_visible(bool visible) {
  return !detached_ && hooks_.set_pane_visible && hooks_.set_pane_visible(visible);
}

void WindowTerminalWorkbench::refresh_diagnostics_after_ai() {
  if (!detached_ && hooks_.refresh_diagnostics) hooks_.refresh_diagnostics();
}

bool WindowTerminalWorkbench::has_editor() const { return !detached_ && host_.editor_widget() != nullptr; }

bool WindowTerminalWorkbench::save_current_file() {
  // Without the window's save nothing was checked: nothing runs.
  return !detached_ && hooks_.save_current_file && hooks_.save_current_file();
}

void WindowTerminalWorkbench::turn_command_handed(const QString& command) {
  if (!detached_ && hooks_.turn_command_handed) hooks_.turn_command_handed(command);
}

// An empty result can mean detached, no hook, or the hook's own answer that there is no file;
// callers cannot tell these apart.
std::optional<QString> WindowTerminalWorkbench::current_file_path() const {
  if (detached_ || !hooks_.current_file) return std::nullopt;
  return hooks_.current_file();
}

QString WindowTerminalWorkbench::active_python_interpreter() const {
  if (hooks_.python_interpreter) return hooks_.python_interpreter();
  return QStringLiteral("python3");
}

bool WindowTerminalWorkbench::track_written_files(const QString& command) {
  return hooks_.track_written_files && hooks_.track_written_files(command);
}

// Lookup and insert share one lock, so when two threads add the same path exactly one gets true.
// Adding "a.py" twice gives true, then false, until the set is cleared.
bool WindowTerminalWorkbench::add_task_written_file(const QString& path) {
  std::lock_guard lock(written_mutex_);
  if (written_files_.contains(path)) return false;
  written_files_.insert(path);
  return true;
}

bool WindowTerminalWorkbench::run_task(const QString& task_name) {
  return !detached_ && hooks_.run_task && hooks_.run_task(task_name);
}

// Returns a copy made under the lock, so the caller can iterate while other threads keep adding.
QSet<QString> WindowTerminalWorkbench::task_written_files() const {
  std::lock_guard lock(written_mutex_);
  return written_files_;
}

void WindowTerminalWorkbench::clear_task_written_files() {
  std::lock_guard lock(written_mutex_);
  written_files_.clear();
}

}  // namespace zelo::ui::controllers
