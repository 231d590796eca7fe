#pragma once
// What the menu commands' controller (UIController) needs of the main
// window beyond ControllerHost: the choosers, the recent items, the editor's
// file state and the panes its toggles hide and show. The main window
// implements it; a window without it (ControllerHost::ui_command_target()
// answers nothing) leaves those commands without effect. UI thread only.
#include <QString>
#include <optional>

#include "core/workspace/loaded_file_record.h"

class QSplitter;
class QWidget;

namespace zelo::config {
class RecentManager;
}
namespace zelo::ui::dialogs {
class DialogPort;
}

namespace zelo::ui::controllers {

class UiCommandTarget {
 public:
  virtual ~UiCommandTarget() = default;

  // Message boxes and choosers.
  virtual dialogs::DialogPort& command_dialogs() = 0;
  // The recent items; nullptr when the window keeps none.
  virtual config::RecentManager* command_recent_items() = 0;

  // --- the editor's file state ---
  // The file shown in the editor, or nothing.
  virtual std::optional<QString> current_file() const = 0;
  // With unsaved edits in the editor: asks Save / Discard / Cancel; true
  // when there are none, they were saved, or the user dropped them; false
  // on Cancel or a save that did not happen (everything stays as it was).
  virtual bool _confirm_discard_unsaved_edits() = 0;
  // Opens the file the user chose (File > Open): the open file is brought
  // forward (no question, no read); otherwise unsaved text is asked about
  // first and the file is read after the answer, then goes to the top of
  // the recent items. True when the editor shows it.
  virtual bool open_chosen_file(const QString& path) = 0;
  // Binds the editor to `path` without touching its text (Save As).
  virtual void bind_editor_file(const QString& path) = 0;
  // Empties the editor: no file, the title "New File".
  virtual void clear_editor_file() = 0;
  virtual void _set_editor_dirty(bool is_dirty) = 0;
  // After the editor's text was written to `path`: `written` is what the
  // file holds now, with the form (encoding, byte-order mark, line endings)
  // the text is in there.
  virtual void editor_file_written(const QString& path, const workspace::LoadedFileRecord& written) = 0;
  // The form a save writes the editor's text in: the open file's, as read
  // or last written; UTF-8 with LF line ends for an untitled buffer.
  virtual workspace::TextFileFormat editor_text_format() const = 0;
  // Registers the open file with a running file watcher.
  virtual void register_current_file() = 0;
  // Before a save writes `path`: Write when the disk still holds what the
  // editor loaded or last saved (or the user chose to overwrite a change
  // made there); Cancelled when nothing may be written; Reloaded when the
  // user took the disk's text instead (nothing is written either).
  enum class SaveGate { Write, Cancelled, Reloaded };
  virtual SaveGate before_save_to(const QString& path) {
    (void)path;
    return SaveGate::Write;
  }

  // --- panes ---
  // The explorer tree inside its frame.
  virtual QWidget* explorer_tree() = 0;
  // The editor's line-number gutter, left of the editor.
  virtual QWidget* line_number_gutter() = 0;
  // The editor's wrap mode became `wrap`: Edit > Word Wrap shows it.
  virtual void word_wrap_changed(bool /*wrap*/) {}
  // The chat column and the paned window that holds it as its last pane.
  virtual QWidget* chat_column() = 0;
  virtual QSplitter* chat_column_paned() = 0;

  // --- window operations ---
  // Lists the recent items in the chat.
  virtual void _show_more_recent() = 0;
  // Open Folder; true when a folder became the project.
  virtual bool open_folder_command() = 0;
  // Opens the command palette, or raises the open one.
  virtual void show_command_palette() {}
  // The View menu's "Open View" line in the chat.
  virtual void show_open_view() {}
};

}  // namespace zelo::ui::controllers
