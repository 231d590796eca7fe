/*
 * Forwards window commands to whatever carries them out: the window, its UI controller, the
 * terminal controller or the refactoring controller, while some commands only write a line to the
 * chat. MainWindowCommands keeps nothing but a reference to the window and looks the controllers
 * up through it at the moment of the call, so it must not outlive the window. The end of the file
 * holds MainWindow's side of the command palette, which is given the window's command object to
 * work with.
 */
#include "ui/window/main_window_commands.h"

#include <spdlog/spdlog.h>

#include "core/logging/qstring_format.h"
#include "core/terminal/terminal_controller.h"
#include "ui/controllers/controller_facade.h"
#include "ui/controllers/editor_refactoring_controller.h"
#include "ui/controllers/ui_controller.h"
#include "ui/dialogs/command_palette.h"
#include "ui/window/main_window.h"
#include "ui/window/window_timers.h"

namespace zelo::ui::window {
namespace {

const QString kSystemTag = QStringLiteral("system");

// The terminal controller's operation of the same name; nothing (a log line)
// before the window has built one.
template <typename Operation>
void with_terminal(MainWindow& window, const char* operation, Operation&& run) {
  // Asked anew on each call and nothing is queued: an operation dropped here is not run later, but
  // the same command works once the controller exists. The test has to stay ahead of
  // terminal_controller() below.
  if (!window.controller_facade().has_terminal_controller()) {
    spdlog::info("[MENU] {}: the terminal is not ready", operation);
    return;
  }
  // Runs before with_terminal returns, so the reference need not be kept and the callers' lambdas
  // capture nothing.
  run(window.controller_facade().terminal_controller());
}

}  // namespace

// Unlike with_terminal there is no readiness test, so the UI controller must exist before a
// command that goes through here is run.
controllers::UIController& MainWindowCommands::ui() { return window_.controller_facade().ui_controller(); }

// Adds nothing to the text: the line break at the end is part of the callers' strings.
void MainWindowCommands::chat_line(const QString& text) { window_._update_chat(text, kSystemTag); }

// File.
void MainWindowCommands::new_file() { ui().new_file(); }
// Commands without parameters are declared by the header's macro over the command list. A name
// added to that list needs a definition here too, or the program does not link.
void MainWindowCommands::open_file() { ui().open_file(); }
// The editor header's Save button ends in the same controller call, so a change to saving made
// there reaches both.
void MainWindowCommands::save_file() { ui().save_file(); }
void MainWindowCommands::save_file_as() { ui().save_file_as(); }
void MainWindowCommands::_open_folder() { window_._open_folder(); }
void MainWindowCommands::_close_folder() { window_._close_folder(); }
void MainWindowCommands::quit_app() { window_.quit_app(); }

// File > Open Recent.
void MainWindowCommands::open_recent_item(const QString& path, const QString& item_type) {
  // Both values pass through unread; what a type means is decided in the window.
  window_.open_recent_item(path, item_type);
}
void MainWindowCommands::reopen_closed_editor() { window_.reopen_closed_editor(); }
void MainWindowCommands::show_more_recent() { ui().show_more_recent(); }
void MainWindowCommands::clear_recent_items() { window_.clear_recent_items(); }

// Edit.
void MainWindowCommands::undo() { ui().undo(); }
void MainWindowCommands::redo() { ui().redo(); }
void MainWindowCommands::cut() { ui().cut(); }
void MainWindowCommands::copy() { ui().copy(); }
void MainWindowCommands::paste() { ui().paste(); }
void MainWindowCommands::find() { chat_line(QStringLiteral("Find functionality not yet implemented\n")); }
void MainWindowCommands::replace() { chat_line(QStringLiteral("Replace functionality not yet implemented\n")); }
void MainWindowCommands::toggle_word_wrap() { ui().toggle_word_wrap(); }

// View.
void MainWindowCommands::show_command_palette() { window_.show_command_palette(); }
void MainWindowCommands::show_open_view() { chat_line(QStringLiteral("Open View: Select a panel to open\n")); }
void MainWindowCommands::toggle_dark_theme() { window_.toggle_dark_theme(); }
void MainWindowCommands::toggle_light_theme() { window_.toggle_light_theme(); }
void MainWindowCommands::split_editor(const QString& direction) {
  chat_line(QStringLiteral("Split editor %1 - Not yet implemented\n").arg(direction));
}
void MainWindowCommands::single_editor() { chat_line(QStringLiteral("Single editor mode\n")); }
void MainWindowCommands::focus_editor(const QString& position) {
  chat_line(QStringLiteral("Focus %1 editor\n").arg(position));
}
void MainWindowCommands::toggle_explorer() { ui().toggle_explorer(); }
void MainWindowCommands::toggle_search() { ui().toggle_search(); }
void MainWindowCommands::toggle_source_control() { ui().toggle_source_control(); }
void MainWindowCommands::toggle_run() { ui().toggle_run(); }
void MainWindowCommands::toggle_extensions() { ui().toggle_extensions(); }
void MainWindowCommands::toggle_chat() { ui().toggle_chat(); }
void MainWindowCommands::toggle_problems() { ui().toggle_problems(); }
void MainWindowCommands::toggle_output() { ui().toggle_output(); }
void MainWindowCommands::toggle_debug_console() { ui().toggle_debug_console(); }
void MainWindowCommands::toggle_terminal() {
  // The string only names the operation in the log line; the lambda decides what runs, so the two
  // must be kept in step by hand.
  with_terminal(window_, "toggle_terminal", [](terminal::TerminalController& t) { t.toggle_terminal(); });
}

// Go.
void MainWindowCommands::go_back() { chat_line(QStringLiteral("Go back - Not yet implemented\n")); }
void MainWindowCommands::go_forward() { chat_line(QStringLiteral("Go forward - Not yet implemented\n")); }
// The window asks for a file and selects it; a cancelled dialog or an empty path changes nothing.
void MainWindowCommands::go_to_file() { window_.go_to_file(); }
void MainWindowCommands::go_to_symbol() { chat_line(QStringLiteral("Go to symbol - Not yet implemented\n")); }

// Run.
void MainWindowCommands::run_task() { chat_line(QStringLiteral("Run task - Not yet implemented\n")); }
void MainWindowCommands::run_build_task() { chat_line(QStringLiteral("Run build task - Not yet implemented\n")); }
void MainWindowCommands::start_debugging() { chat_line(QStringLiteral("Start debugging - Not yet implemented\n")); }
// Depends on the open file's name, case included: "tool.py" runs with the selected interpreter,
// while "tool.PY" or no open file only brings a warning message.
void MainWindowCommands::run_no_debug() { window_.run_no_debug(); }
void MainWindowCommands::stop_debugging() { chat_line(QStringLiteral("Stop debugging - Not yet implemented\n")); }
void MainWindowCommands::restart_debugging() {
  chat_line(QStringLiteral("Restart debugging - Not yet implemented\n"));
}

// Terminal.
void MainWindowCommands::new_terminal() {
  with_terminal(window_, "new_terminal", [](terminal::TerminalController& t) { t.new_terminal(); });
}
void MainWindowCommands::split_terminal() {
  with_terminal(window_, "split_terminal", [](terminal::TerminalController& t) { t.split_terminal(); });
}
void MainWindowCommands::clear_terminal() {
  with_terminal(window_, "clear_terminal", [](terminal::TerminalController& t) { t.clear_terminal(); });
}
void MainWindowCommands::show_active_terminal() {
  with_terminal(window_, "show_active_terminal", [](terminal::TerminalController& t) { t.show_active_terminal(); });
}

// Help.
void MainWindowCommands::show_welcome() { ui().show_welcome(); }
void MainWindowCommands::show_documentation() { ui().show_documentation(); }
void MainWindowCommands::show_shortcuts() { ui().show_shortcuts(); }
void MainWindowCommands::check_updates() { window_.open_update_dialog(); }
void MainWindowCommands::clear_all_data() { window_.clear_all_data(); }
void MainWindowCommands::show_about() { ui().show_about(); }

// The editor's refactoring keys.
void MainWindowCommands::_show_refactoring_suggestions() { window_.editor_refactoring().show_suggestions(); }
// editor_refactoring() builds its controller on the first call and returns the same one
// afterwards, so either refactoring key may come first.
void MainWindowCommands::_apply_quick_refactoring() { window_.editor_refactoring().apply_quick(); }

// The command palette. A palette on its way out (closed, not yet deleted)
// does not count: the user gets a fresh one.
void MainWindow::show_command_palette() {
  // The pointer is tested before isVisible() because there may be no palette yet. A repeated call
  // brings the visible one forward instead of stacking a second on it.
  if (command_palette_ && command_palette_->isVisible()) {
    command_palette_->present();
    return;
  }
  // Replaces the pointer without deleting what it held: a palette already closing is left to
  // finish on its own.
  command_palette_ = new dialogs::CommandPalette(this, window_commands(), timers_);
}

// Here the window calls the command, the reverse of show_command_palette. The command must
// therefore not forward back to the window, or the two would call each other without end.
void MainWindow::show_open_view() { window_commands().show_open_view(); }

// Uses the same visibility test as show_command_palette, so a closing palette is reported as null.
// Callers must be ready for null.
dialogs::CommandPalette* MainWindow::command_palette() const {
  return command_palette_ && command_palette_->isVisible() ? command_palette_.data() : nullptr;
}

}  // namespace zelo::ui::window
