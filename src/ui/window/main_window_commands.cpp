#include "ui/window/main_window_commands.h"

#include <spdlog/spdlog.h>

#include "core/logging/qstring_format.h"
#include "ui/window/main_window.h"

namespace zelo::ui::window {
namespace {

// An operation whose part of the window has not landed yet.
void not_available(const char* operation) { spdlog::info("[MENU] {}: not available yet", operation); }

}  // namespace

// File.
void MainWindowCommands::new_file() { not_available("new_file"); }
void MainWindowCommands::open_file() { not_available("open_file"); }
void MainWindowCommands::save_file() { not_available("save_file"); }
void MainWindowCommands::save_file_as() { not_available("save_file_as"); }
void MainWindowCommands::_open_folder() { not_available("_open_folder"); }
void MainWindowCommands::_close_folder() { not_available("_close_folder"); }
void MainWindowCommands::quit_app() { window_.quit_app(); }

// File > Open Recent.
void MainWindowCommands::open_recent_item(const QString& path, const QString& item_type) {
  spdlog::info("[MENU] open_recent_item ({}, {}): not available yet", item_type, path);
}
void MainWindowCommands::reopen_closed_editor() { not_available("reopen_closed_editor"); }
void MainWindowCommands::show_more_recent() { not_available("show_more_recent"); }
void MainWindowCommands::clear_recent_items() { not_available("clear_recent_items"); }

// Edit.
void MainWindowCommands::undo() { not_available("undo"); }
void MainWindowCommands::redo() { not_available("redo"); }
void MainWindowCommands::cut() { not_available("cut"); }
void MainWindowCommands::copy() { not_available("copy"); }
void MainWindowCommands::paste() { not_available("paste"); }
void MainWindowCommands::find() { not_available("find"); }
void MainWindowCommands::replace() { not_available("replace"); }
void MainWindowCommands::toggle_word_wrap() { not_available("toggle_word_wrap"); }

// View.
void MainWindowCommands::show_command_palette() { not_available("show_command_palette"); }
void MainWindowCommands::show_open_view() { not_available("show_open_view"); }
void MainWindowCommands::toggle_dark_theme() { not_available("toggle_dark_theme"); }
void MainWindowCommands::toggle_light_theme() { not_available("toggle_light_theme"); }
void MainWindowCommands::split_editor(const QString& direction) {
  spdlog::info("[MENU] split_editor ({}): not available yet", direction);
}
void MainWindowCommands::single_editor() { not_available("single_editor"); }
void MainWindowCommands::focus_editor(const QString& position) {
  spdlog::info("[MENU] focus_editor ({}): not available yet", position);
}
void MainWindowCommands::toggle_explorer() { not_available("toggle_explorer"); }
void MainWindowCommands::toggle_chat() { not_available("toggle_chat"); }
void MainWindowCommands::toggle_problems() { not_available("toggle_problems"); }
void MainWindowCommands::toggle_output() { not_available("toggle_output"); }
void MainWindowCommands::toggle_debug_console() { not_available("toggle_debug_console"); }
void MainWindowCommands::toggle_terminal() { not_available("toggle_terminal"); }

// Go.
void MainWindowCommands::go_back() { not_available("go_back"); }
void MainWindowCommands::go_forward() { not_available("go_forward"); }
void MainWindowCommands::go_to_file() { not_available("go_to_file"); }
void MainWindowCommands::go_to_symbol() { not_available("go_to_symbol"); }

// Run.
void MainWindowCommands::run_task() { not_available("run_task"); }
void MainWindowCommands::run_build_task() { not_available("run_build_task"); }
void MainWindowCommands::start_debugging() { not_available("start_debugging"); }
void MainWindowCommands::run_no_debug() { not_available("run_no_debug"); }
void MainWindowCommands::stop_debugging() { not_available("stop_debugging"); }
void MainWindowCommands::restart_debugging() { not_available("restart_debugging"); }

// Terminal.
void MainWindowCommands::new_terminal() { not_available("new_terminal"); }
void MainWindowCommands::split_terminal() { not_available("split_terminal"); }
void MainWindowCommands::clear_terminal() { not_available("clear_terminal"); }
void MainWindowCommands::show_active_terminal() { not_available("show_active_terminal"); }

// Help.
void MainWindowCommands::show_welcome() { not_available("show_welcome"); }
void MainWindowCommands::show_documentation() { not_available("show_documentation"); }
void MainWindowCommands::show_shortcuts() { not_available("show_shortcuts"); }
void MainWindowCommands::check_updates() { not_available("check_updates"); }
void MainWindowCommands::clear_all_data() { not_available("clear_all_data"); }
void MainWindowCommands::show_about() { not_available("show_about"); }

// The editor's refactoring keys.
void MainWindowCommands::_show_refactoring_suggestions() { not_available("_show_refactoring_suggestions"); }
void MainWindowCommands::_apply_quick_refactoring() { not_available("_apply_quick_refactoring"); }

}  // namespace zelo::ui::window
