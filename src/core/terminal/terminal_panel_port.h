#pragma once
// What the terminal controller needs of the terminal panel.
//
// The output half may be called from any thread: the panel queues the
// message and shows it on the UI thread, in call order (see
// TerminalUiQueue); after the panel's shutdown nothing more is shown. The
// entry half reads and changes a widget and runs on the UI thread only: the
// controller posts those calls, or makes them itself only where it is
// documented to run on the UI thread. The window implements this in
// src/ui/controllers; tests use a recording fake.
#include <QString>

#include "core/terminal/terminal_output.h"

namespace zelo::terminal {

class TerminalPanelPort {
 public:
  virtual ~TerminalPanelPort() = default;

  // --- any thread ---
  // Appends `text` (which brings its own line end) with the type's prefix.
  virtual void append_output(const QString& text, TerminalOutputType type) = 0;
  virtual void clear_output() = 0;
  // The shell's running state ("Terminal online" / "Terminal offline").
  virtual void set_running_state(bool running) = 0;
  // Shows the approval bar for `command`, replacing a command shown before.
  virtual void show_approval(const QString& command) = 0;
  virtual void hide_approval() = 0;

  // --- UI thread ---
  // The command entry's text (empty while the placeholder shows).
  virtual QString get_command_text() const = 0;
  // Puts `text` into the entry (empty: the placeholder shows); false when
  // the entry is gone.
  virtual bool set_command_text(const QString& text) = 0;
  virtual bool clear_command_text() = 0;
  // Gives the keyboard focus to the command entry.
  virtual void focus_terminal() = 0;
  // Gives the output box and the entry the common selection colours.
  virtual bool configure_selection_colors() = 0;
};

}  // namespace zelo::terminal
