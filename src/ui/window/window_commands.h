#pragma once
// The window's commands as the menus, the key chords and the editor's own
// keys reach them: one operation per menu entry, each named as the window
// names it. The main window implements this interface (MainWindowCommands);
// tests record the calls.
//
// UI thread only. An operation reports its own failures to the user; the
// menu bar never looks at an outcome.
#include <QString>
#include <functional>

namespace zelo::ui::window {

// The operations without arguments, in menu order: File, Open Recent, Edit,
// View (with Appearance, Editor Layout and Panels, and the four panel
// toggles only the command palette offers), Go, Run, Terminal, Help, then
// the editor's refactoring keys (Ctrl+R, Ctrl+Alt+R). One list gives the
// interface below and the recording fake of the tests, so the two never
// differ.
// clang-format off
#define ZELO_WINDOW_COMMANDS(X)                                                                                  \
  X(new_file) X(open_file) X(save_file) X(save_file_as) X(_open_folder) X(_close_folder) X(quit_app)            \
  X(reopen_closed_editor) X(show_more_recent) X(clear_recent_items)                                              \
  X(undo) X(redo) X(cut) X(copy) X(paste) X(find) X(replace) X(toggle_word_wrap)                                 \
  X(show_command_palette) X(show_open_view) X(toggle_dark_theme) X(toggle_light_theme) X(single_editor)          \
  X(toggle_explorer) X(toggle_chat) X(toggle_problems) X(toggle_output) X(toggle_debug_console)                  \
  X(toggle_terminal) X(toggle_search) X(toggle_source_control) X(toggle_run) X(toggle_extensions)                \
  X(go_back) X(go_forward) X(go_to_file) X(go_to_symbol)                                                         \
  X(run_task) X(run_build_task) X(start_debugging) X(run_no_debug) X(stop_debugging) X(restart_debugging)        \
  X(new_terminal) X(split_terminal) X(clear_terminal) X(show_active_terminal)                                    \
  X(show_welcome) X(show_documentation) X(show_shortcuts) X(check_updates) X(clear_all_data) X(show_about)      \
  X(_show_refactoring_suggestions) X(_apply_quick_refactoring)
// clang-format on

class WindowCommands {
 public:
  virtual ~WindowCommands() = default;

#define ZELO_DECLARE_WINDOW_COMMAND(name) virtual void name() = 0;
  ZELO_WINDOW_COMMANDS(ZELO_DECLARE_WINDOW_COMMAND)
#undef ZELO_DECLARE_WINDOW_COMMAND

  // View > Editor Layout: direction "left", "right", "up" or "down".
  virtual void split_editor(const QString& direction) = 0;
  // View > Editor Layout: position "left" or "right".
  virtual void focus_editor(const QString& position) = 0;
  // File > Open Recent: one recent entry, item type "file" or "folder".
  virtual void open_recent_item(const QString& path, const QString& item_type) = 0;
};

// Runs one command of the window for a menu entry or a key chord: an empty
// command runs nothing, and what a command throws is logged under `what`,
// never passed on into the event loop.
void run_window_command(const QString& what, const std::function<void()>& command);

}  // namespace zelo::ui::window
