#pragma once
// The start-up operations of the main window that the session load drives:
// divider placement, reveal, splash, project dialog, deferred terminal start
// and the callbacks of a background snapshot restore. UI thread only.
#include <QString>

#include "core/common/ui_scheduler.h"

namespace zelo::ui::window {

// The dividers of the body, by their stored names.
enum class DividerKey { MainPaned0, MainPaned1, LeftPanel, CenterPanel };

// "main_paned_0", "main_paned_1", "left_panel", "center_panel".
QString divider_key_name(DividerKey key);

class StartupPresentation {
 public:
  virtual ~StartupPresentation() = default;
  // The UI timers of the window.
  virtual common::UiScheduler& scheduler() = 0;

  // Places one divider at `position` (x for the columns, y for the stacked
  // panes), clamped so that every pane keeps its minimum size.
  virtual void _place_clamped_paned_sash(DividerKey key, int position) = 0;
  // Sets the chat column's requested width.
  virtual void set_chat_frame_width(int width) = 0;
  // The built-in divider positions.
  virtual void _apply_default_divider_positions() = 0;
  virtual void _apply_startup_window_state() = 0;
  // Shows the window maximised; only the first call acts.
  virtual void _reveal_main_window() = 0;
  // Cancels the safety net and closes the splash; any number of calls.
  virtual void _dismiss_startup_splash() = 0;
  virtual void _show_startup_project_dialog_if_needed() = 0;
  // Starts the terminal once, `delay_ms` from now.
  virtual void _schedule_startup_terminal_on_init(int delay_ms = 250) = 0;
  virtual void _complete_startup_snapshot_restore() = 0;
  virtual void _handle_startup_snapshot_restore_error(const QString& error) = 0;
};

}  // namespace zelo::ui::window
