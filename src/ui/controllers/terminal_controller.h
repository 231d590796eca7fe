#pragma once
// The window's terminal controller: the project's shell and the terminal
// panel.
//
// This is the window's own small form, over the persistent shell, until the
// terminal panel work brings the full controller (then the agent turn calls
// it headless). The shell is built with the controller and started by the
// deferred start-up; its lines go to the callbacks the layout configures,
// on the shell's reader threads. UI thread, except where noted.
#include <QString>
#include <functional>
#include <memory>

#include "ui/controllers/base_controller.h"

namespace zelo::terminal {
class Terminal;
}

namespace zelo::ui::controllers {

class ControllerHost;

class TerminalController final : public BaseController {
 public:
  using LineSink = std::function<void(const QString& line)>;

  explicit TerminalController(ControllerHost& main_window);
  ~TerminalController() override;

  // Routes the shell's output and error lines (called on its reader threads).
  bool configure_terminal_callbacks(LineSink output_callback, LineSink error_callback);
  // Makes sure the shell runs; a failure writes
  // "[ERROR] Failed to start terminal: {e}".
  void start_terminal_on_init();
  // Stops the shell process; false when stopping failed.
  bool stop_terminal_backend();
  // Makes an existing folder the shell's working folder (restarting it
  // there); false for an empty path or a non-folder.
  bool set_terminal_directory(const QString& path);
  // Sends a command typed into the panel; the panel shows it as a command.
  void execute_terminal_command(const QString& command);
  // Appends to the panel; false without a panel.
  bool append_output(const QString& text, const QString& type);
  bool clear_output(bool announce = false);

  terminal::Terminal& backend() const { return *terminal_; }
  // How often the backend was stopped (the shutdown stops it once).
  int backend_stops() const { return backend_stops_; }

 private:
  ControllerHost& host_;
  std::unique_ptr<terminal::Terminal> terminal_;
  int backend_stops_ = 0;
};

}  // namespace zelo::ui::controllers
