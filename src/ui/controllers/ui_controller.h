#pragma once
// The controller of the editor, view and help commands of the menus: files
// (new, open, save, save as), the editor's edit keys and word wrap, the
// explorer and chat column toggles, and the fixed texts of the commands for
// features the application does not have.
//
// It reaches the window through ControllerHost (messages, the chat, the
// session) and the window's UiCommandTarget (choosers, recent items, the
// editor's file state, panes); without a target the commands that need one
// do nothing. Messages go through show_message: the window's status line.
// UI thread only.
#include <optional>

#include "core/workspace/loaded_file_record.h"
#include "ui/controllers/base_controller.h"

class QPlainTextEdit;

namespace zelo::ui::controllers {

class ControllerHost;
class UiCommandTarget;

class UIController final : public BaseController {
 public:
  explicit UIController(ControllerHost& main_window);

  // Edit.
  void toggle_word_wrap();
  // Undoes the editor's last edit and, when it did, drops the last exchange
  // of the chat history and saves the session.
  void undo();
  void redo();
  void cut();
  void copy();
  void paste();

  // View.
  // The window's command of the same name (nothing without a target).
  void show_command_palette();
  void show_open_view();
  // Hides the editor's line-number gutter, or shows it again left of the
  // editor, and stores the choice as `line_numbers`. No menu entry reaches
  // it.
  void toggle_line_numbers();
  void refresh_ui();
  void set_status_message(const QString& message);
  void toggle_explorer();
  void toggle_search();
  void toggle_source_control();
  void toggle_run();
  void toggle_extensions();
  void toggle_chat();
  void toggle_problems();
  void toggle_output();
  void toggle_debug_console();

  // File.
  // Empties the editor for a new buffer once its unsaved text was saved or
  // dropped (the user is asked; Cancel changes nothing).
  void new_file();
  void open_file();
  // Writes the editor's text, exactly as shown, to the open file in the
  // form the file was read in (its encoding, byte-order mark and line
  // endings); false (with "Save failed: {name} — {why}" when the write
  // failed) when nothing was saved. An untitled buffer asks for a name
  // inside the project first. When the text cannot be written back so
  // (bytes the encoding did not decode, a character it cannot hold), and
  // when the file changed on disk since it was loaded or last saved, the
  // user chooses first; nothing is written before.
  bool save_file();
  // The same to a chosen file inside the project, which becomes the open
  // file; false when cancelled or refused.
  bool save_file_as();
  void clear_editor();
  bool open_folder();

  // Help.
  void show_welcome();
  void show_documentation();
  void show_shortcuts();
  void show_about();
  void show_more_recent();

  // The file types of the open and save choosers.
  static QString file_filter();

 private:
  UiCommandTarget* target() const;
  void clear_editor_with(const QString& message);
  bool save_untitled();
  // Asks the window whether a save may write `path` now (a change made on
  // disk since the load or the last save is the user's to settle); says
  // why not when it may not.
  bool may_write(UiCommandTarget& target, const QString& path);
  // The write of Save and Save As: the editor's text in its form, after the
  // questions; the record of what the file holds now, or none (the reason
  // shown) when nothing was written.
  std::optional<workspace::LoadedFileRecord> write_editor_text(UiCommandTarget& target, workspace::FileManager& files,
                                                               QPlainTextEdit& editor, const QString& path);

  ControllerHost& host_;
};

// The editor's text exactly as it is shown: unlike toPlainText(), non-breaking
// spaces stay what they are; line breaks are "\n".
QString editor_document_text(const QPlainTextEdit& editor);
// The start of that text in whole lines, read block by block: at least its
// first `min_chars` characters (code points) and the line they end in, or
// the whole text when it is not longer.
QString editor_document_head(const QPlainTextEdit& editor, qsizetype min_chars);

}  // namespace zelo::ui::controllers
