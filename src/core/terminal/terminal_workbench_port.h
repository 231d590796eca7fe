#pragma once
// What the terminal controller needs of the main window: the status line,
// transcript lines, the terminal pane's visibility, the diagnostics refresh,
// the editor's open file and the written-files bookkeeping.
//
// UI thread only, unless marked: the controller posts every call it makes
// from another thread (post_to_ui). The window implements this in
// src/ui/controllers; tests use a recording fake.
#include <QString>
#include <optional>

#include "core/turn/message_type.h"

namespace zelo::terminal {

class TerminalWorkbenchPort {
 public:
  virtual ~TerminalWorkbenchPort() = default;

  // A short message in the status line (for 4 seconds), coloured by type.
  virtual void show_message(const QString& text, turn::MessageType type) = 0;
  // A transcript line with a display tag ("system", "error", "warning").
  virtual void update_chat(const QString& text, const QString& tag) = 0;

  // Whether the terminal pane is one of the left column's panes.
  virtual bool terminal_pane_visible() const = 0;
  // Shows the pane (at the bottom of the left column, at least 140 high) or
  // hides it; false when nothing changed.
  virtual bool set_terminal_pane_visible(bool visible) = 0;

  // Schedules the diagnostics refresh that follows a shell command.
  virtual void refresh_diagnostics_after_ai() = 0;

  // The editor and its file, for running the open file.
  virtual bool has_editor() const = 0;
  // Before the open file runs: saves its unsaved text (with the save's own
  // questions); false when the run must not go on (the save did not
  // happen, or the editor does not show what is on disk), the window
  // having said why.
  virtual bool save_current_file() = 0;
  // The open file's path, or none.
  virtual std::optional<QString> current_file_path() const = 0;
  // The chosen Python interpreter (a program name or path).
  virtual QString active_python_interpreter() const = 0;

  // Any thread: runs the window's own tracker of files a command writes;
  // false when the window has none (the controller's trackers run then).
  virtual bool track_written_files(const QString& command) = 0;
  // Any thread: the model's turn hands `command` to the shell now (before
  // it runs), so a change of the open file seen while the turn goes on
  // can be named as the assistant's.
  virtual void turn_command_handed(const QString& command) { (void)command; }
  // Any thread: adds a lower-cased path to the current task's written
  // files; false when it was there already.
  virtual bool add_task_written_file(const QString& path) = 0;

  // Runs a named task through the window's task runner; false when the
  // window has none.
  virtual bool run_task(const QString& task_name) = 0;
};

}  // namespace zelo::terminal
