/*
 * Connects the terminal panel with one persistent shell object that lives as long as the
 * controller. Commands go from the panel to the shell, and its lines come back through the
 * configured callbacks on reader threads, while the controller's own lines are appended directly
 * to the host's view. Callbacks are dropped before each stop made here, so they need configuring
 * again before a later start can deliver lines.
 */
#include "ui/controllers/terminal_controller.h"

#include <QFileInfo>
#include <spdlog/spdlog.h>

#include "core/logging/qstring_format.h"
#include "core/terminal/terminal.h"
#include "ui/controllers/controller_host.h"
#include "ui/panels/panel_seams.h"

namespace zelo::ui::controllers {

TerminalController::TerminalController(ControllerHost& main_window)
    : BaseController(main_window), host_(main_window), terminal_(std::make_unique<terminal::Terminal>()) {}

TerminalController::~TerminalController() {
  // The reader threads call the callbacks; drop them before the shell goes.
  terminal_->set_callbacks(nullptr, nullptr);
  terminal_->stop_terminal();
}

bool TerminalController::configure_terminal_callbacks(LineSink output_callback, LineSink error_callback) {
  const auto wrap = [](LineSink sink) -> terminal::Terminal::LineCallback {
    // An empty sink becomes a null callback; a wrapper around it would throw
    // std::bad_function_call when the first line arrived.
    if (!sink) return nullptr;
    return [sink = std::move(sink)](const QString& line) { sink(line); };
  };
  terminal_->set_callbacks(wrap(std::move(output_callback)), wrap(std::move(error_callback)));
  return true;
}

void TerminalController::start_terminal_on_init() {
  QString error;
  try {
    // A false answer and an exception both end as text in `error`, so the log and the chat report
    // them alike.
    if (!terminal_->start_terminal()) error = QStringLiteral("the shell %1 could not be started").arg(terminal_->shell());
  } catch (const std::exception& e) {
    error = QString::fromUtf8(e.what());
  }
  if (!error.isEmpty()) {
    spdlog::error("Failed to start terminal: {}", error);
    host_.update_chat(QStringLiteral("[ERROR] Failed to start terminal: %1").arg(error), QStringLiteral("error"));
    return;
  }
  append_output(QStringLiteral("Terminal started...\n"), QStringLiteral("system"));
}

bool TerminalController::stop_terminal_backend() {
  // Counts the attempt, whatever its outcome; the answer below depends on whether a command is
  // still running.
  ++backend_stops_;
  terminal_->set_callbacks(nullptr, nullptr);
  terminal_->stop_terminal();
  return !terminal_->_is_command_running();
}

bool TerminalController::set_terminal_directory(const QString& path) {
  if (path.isEmpty() || !QFileInfo(path).isDir()) return false;
  // A relative path is resolved against the application's current folder, not the shell's.
  return terminal_->set_working_directory(QFileInfo(path).absoluteFilePath());
}

void TerminalController::execute_terminal_command(const QString& command) {
  const QString text = command.trimmed();
  if (text.isEmpty()) return;
  // The trimmed command is echoed before it is launched, so it stands above its own output: "  ls
  // " shows as "$ ls".
  append_output(QStringLiteral("$ %1\n").arg(text), QStringLiteral("command"));
  if (!terminal_->is_running()) terminal_->start_terminal();
  // Refusals and launch messages reach the panel through the line callbacks.
  (void)terminal_->execute_command(text, /*wait_for_output=*/false);
}

bool TerminalController::append_output(const QString& text, const QString& type) {
  auto* view = host_.terminal_view();
  if (!view) return false;
  view->append_output(text, type);
  return true;
}

bool TerminalController::clear_output(bool announce) {
  auto* view = host_.terminal_view();
  if (!view) return false;
  view->clear_output();
  // Announced only after a panel was really cleared; without one the method has already returned
  // false.
  if (announce) show_message(QStringLiteral("Terminal temizlendi"));
  return true;
}

}  // namespace zelo::ui::controllers
