#include "ui/controllers/ui_controller.h"

#include <QApplication>
#include <QFileInfo>
#include <QPlainTextEdit>
#include <QSplitter>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <limits>
#include <spdlog/spdlog.h>

#include "core/agent/guarded_step.h"
#include "core/config/recent_manager.h"
#include "core/logging/qstring_format.h"
#include "core/workspace/file_manager.h"
#include "core/workspace/loaded_file_record.h"
#include "core/workspace/text_file_format.h"
#include "ui/controllers/controller_host.h"
#include "ui/controllers/ui_command_target.h"
#include "ui/dialogs/dialog_port.h"
#include "ui/editor/editor_preferences.h"

namespace zelo::ui::controllers {
using agent::guarded;

namespace {

constexpr int kChatColumnMinimumWidth = 250;
// The sizes of the chat column's paned window when the column was hidden.
constexpr const char* kPanesBeforeHidingProperty = "zelo_panes_before_hiding";

QString file_name_of(const QString& path) { return QFileInfo(path).fileName(); }

}  // namespace

QString editor_document_text(const QPlainTextEdit& editor) {
  // toPlainText() turns non-breaking spaces into spaces; the raw text keeps
  // them and separates blocks with the paragraph separator.
  QString text = editor.document()->toRawText();
  text.replace(QChar::ParagraphSeparator, QLatin1Char('\n'));
  return text;
}

QString editor_document_head(const QPlainTextEdit& editor, qsizetype min_chars) {
  // A code point is one or two UTF-16 units: past 2 * min_chars units the
  // text holds more than min_chars characters.
  const qsizetype enough_units = min_chars > (std::numeric_limits<qsizetype>::max() - 1) / 2
                                     ? std::numeric_limits<qsizetype>::max()
                                     : 2 * min_chars + 1;
  QString head;
  for (QTextBlock block = editor.document()->firstBlock(); block.isValid(); block = block.next()) {
    if (block != editor.document()->firstBlock()) head += QLatin1Char('\n');
    head += block.text();
    if (head.size() >= enough_units) break;
  }
  return head;
}

UIController::UIController(ControllerHost& main_window) : BaseController(main_window), host_(main_window) {}

UiCommandTarget* UIController::target() const { return host_.ui_command_target(); }

QString UIController::file_filter() {
  return QStringLiteral("All Files (*);;Python Files (*.py);;Text Files (*.txt)");
}

// ---------------------------------------------------------------------------
// Edit

void UIController::toggle_word_wrap() {
  QPlainTextEdit* editor = get_editor();
  if (!editor) return;
  const bool wrap = !editor::wraps_words(*editor);
  editor::set_word_wrap(*editor, wrap);
  if (UiCommandTarget* t = target()) t->word_wrap_changed(wrap);
  // Stored, so the settings page shows it and the next start keeps it.
  if (!set_setting(QStringLiteral("word_wrap"), wrap)) spdlog::warn("Word wrap setting not stored");
  show_message(QStringLiteral("Word wrap: %1").arg(wrap ? QStringLiteral("ON") : QStringLiteral("OFF")));
}

void UIController::undo() {
  try {
    QPlainTextEdit* editor = get_editor();
    if (!editor || !editor->document()->isUndoAvailable()) return;
    editor->undo();
    // The model is sent the history, and the project keeps it: the last
    // exchange goes with the edit, as the chat's owner decides (it says why
    // when it may not now, and saves when it went). The transcript stays as
    // it is.
    guarded("Undo of the last exchange failed", [&] { host_.drop_last_exchange(); });
  } catch (const std::exception& e) {
    spdlog::debug("Undo failed: {}", e.what());
  }
}

void UIController::redo() {
  if (QPlainTextEdit* editor = get_editor()) editor->redo();
}

void UIController::cut() {
  if (QPlainTextEdit* editor = get_editor()) editor->cut();
}

void UIController::copy() {
  if (QPlainTextEdit* editor = get_editor()) editor->copy();
}

void UIController::paste() {
  if (QPlainTextEdit* editor = get_editor()) editor->paste();
}

// ---------------------------------------------------------------------------
// View

void UIController::show_command_palette() {
  if (UiCommandTarget* t = target()) t->show_command_palette();
}

void UIController::show_open_view() {
  if (UiCommandTarget* t = target()) t->show_open_view();
}

void UIController::refresh_ui() {
  try {
    QApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
  } catch (const std::exception& e) {
    show_message(QStringLiteral("UI refresh hatası: %1").arg(QString::fromUtf8(e.what())), QStringLiteral("error"));
  }
}

void UIController::set_status_message(const QString& message) { show_message(message); }

void UIController::toggle_explorer() {
  UiCommandTarget* t = target();
  QWidget* tree = t ? t->explorer_tree() : nullptr;
  if (!tree) return;
  const bool hide = !tree->isHidden();
  tree->setVisible(!hide);
  show_message(hide ? QStringLiteral("Explorer: Hidden") : QStringLiteral("Explorer: Visible"));
}

void UIController::toggle_line_numbers() {
  UiCommandTarget* t = target();
  QWidget* gutter = t ? t->line_number_gutter() : nullptr;
  if (!gutter) return;
  // Hidden, the gutter keeps its place in the editor's row.
  const bool show = gutter->isHidden();
  gutter->setVisible(show);
  // Stored, so the settings page shows it and the next start keeps it.
  if (!set_setting(QStringLiteral("line_numbers"), show)) spdlog::warn("Line numbers setting not stored");
}

void UIController::toggle_search() { show_message(QStringLiteral("Search panel toggle - Not yet implemented")); }

void UIController::toggle_source_control() {
  show_message(QStringLiteral("Source control panel toggle - Not yet implemented"));
}

void UIController::toggle_run() { show_message(QStringLiteral("Run panel toggle - Not yet implemented")); }

void UIController::toggle_extensions() { show_message(QStringLiteral("Extensions panel toggle - Not yet implemented")); }

void UIController::toggle_chat() {
  UiCommandTarget* t = target();
  QWidget* column = t ? t->chat_column() : nullptr;
  QSplitter* paned = t ? t->chat_column_paned() : nullptr;
  if (!column || !paned) return;
  if (!column->isHidden()) {
    // A hidden widget takes no room in its paned window; its width goes to
    // the pane before it (the editor), and the panes' sizes are kept to be
    // put back when it shows again.
    const int index = paned->indexOf(column);
    const QList<int> before = paned->sizes();
    column->setProperty(kPanesBeforeHidingProperty, QVariant::fromValue(before));
    column->hide();
    if (index > 0 && index < before.size()) {
      // The divider before it goes too.
      QList<int> sizes = before;
      sizes[index - 1] += sizes[index] + paned->handleWidth();
      sizes[index] = 0;
      paned->setSizes(sizes);
    }
    show_message(QStringLiteral("Chat: Hidden"));
    return;
  }
  paned->addWidget(column);  // moved to the last place when it is elsewhere
  column->setMinimumWidth(kChatColumnMinimumWidth);
  column->show();
  const QList<int> before = column->property(kPanesBeforeHidingProperty).value<QList<int>>();
  if (before.size() == paned->count()) paned->setSizes(before);
  show_message(QStringLiteral("Chat: Visible"));
}

void UIController::toggle_problems() {
  if (host_.panel_manager()) show_message(QStringLiteral("Problems panel toggle"));
}

void UIController::toggle_output() { show_message(QStringLiteral("Output panel toggle - Not yet implemented")); }

void UIController::toggle_debug_console() {
  show_message(QStringLiteral("Debug console panel toggle - Not yet implemented"));
}

// ---------------------------------------------------------------------------
// File

void UIController::clear_editor_with(const QString& message) {
  UiCommandTarget* t = target();
  if (!get_editor() || !t) return;
  // Dropped without asking, as the command says.
  t->clear_editor_file();
  show_message(message);
}

void UIController::new_file() {
  // The unsaved text of the editor is saved, dropped or kept as the user
  // answers; Cancel leaves the editor as it was.
  UiCommandTarget* t = target();
  if (!t || !get_editor() || !t->_confirm_discard_unsaved_edits()) return;
  clear_editor_with(QStringLiteral("New file created"));
}

void UIController::clear_editor() { clear_editor_with(QStringLiteral("Editor cleared")); }

void UIController::open_file() {
  UiCommandTarget* t = target();
  if (!t) return;
  QPlainTextEdit* editor = get_editor();
  const std::optional<QString> path =
      t->command_dialogs().choose_open_file(editor ? editor->window() : nullptr, QStringLiteral("Open File"),
                                            file_filter());
  if (!path || path->isEmpty() || !editor || !get_file_manager()) return;
  // The user chose the file: without a project it is read where it is; with
  // one, only inside it. Read once the unsaved text was answered for.
  t->open_chosen_file(*path);
}

bool UIController::save_file() {
  UiCommandTarget* t = target();
  QPlainTextEdit* editor = get_editor();
  workspace::FileManager* files = get_file_manager();
  if (!t || !editor || !files) return false;
  const std::optional<QString> file = t->current_file();
  if (!file) return save_untitled();
  const QString name = file_name_of(*file);
  const std::optional<workspace::LoadedFileRecord> written = write_editor_text(*t, *files, *editor, *file);
  if (!written) return false;
  host_.update_chat(QStringLiteral("File saved: %1\n").arg(name), QStringLiteral("system"));
  editor->document()->setModified(false);
  t->_set_editor_dirty(false);
  t->editor_file_written(*file, *written);
  t->register_current_file();
  show_message(QStringLiteral("Saved: %1").arg(name));
  return true;
}

std::optional<workspace::LoadedFileRecord> UIController::write_editor_text(UiCommandTarget& target,
                                                                           workspace::FileManager& files,
                                                                           QPlainTextEdit& editor, const QString& path) {
  const QString name = file_name_of(path);
  const QString text = editor_document_text(editor);
  // In the form the file was read in; what would change beyond the edit
  // (bytes the encoding did not decode, characters it cannot hold) is the
  // user's to allow.
  workspace::EncodedText encoded = workspace::encode_text_file(text, target.editor_text_format());
  if (encoded.change) {
    spdlog::info("Save of {} asks first: {}", name, workspace::describe_format_change(*encoded.change));
    const workspace::FormatChangeQuestion question = workspace::format_change_question(name, *encoded.change);
    if (!target.command_dialogs().ask_write_or_cancel(editor.window(), question.title, question.text,
                                                      question.accept)) {
      show_message(QStringLiteral("Not saved: %1").arg(name), QStringLiteral("warning"));
      return std::nullopt;
    }
  }
  if (!may_write(target, path)) return std::nullopt;
  // The window's timers run while a question is open: a text replaced
  // meanwhile (a write of the model shown) is not the one the answer was
  // about.
  if (encoded.change && editor_document_text(editor) != text) {
    host_.update_chat(
        QStringLiteral("⚠️ %1 changed in the editor while the question was open: nothing was saved.").arg(name),
        QStringLiteral("warning"));
    return std::nullopt;
  }
  // The file service writes only inside the open project.
  if (const common::Result<void> written = files.write_file_bytes(path, encoded.bytes, encoded.format.encoding);
      !written) {
    show_message(QStringLiteral("Save failed: %1 — %2").arg(name, workspace::describe_write_refusal(written.error())),
                 QStringLiteral("error"));
    return std::nullopt;
  }
  // A declaration the save changed to name the encoding written changes in
  // the editor too (one step of its undo history): it holds what was written.
  if (encoded.text_edit) {
    QTextCursor cursor(editor.document());
    cursor.setPosition(static_cast<int>(encoded.text_edit->at));
    cursor.setPosition(static_cast<int>(encoded.text_edit->at + encoded.text_edit->size), QTextCursor::KeepAnchor);
    cursor.insertText(encoded.text_edit->replacement);
  }
  workspace::LoadedFileRecord record = workspace::record_of_bytes(path, encoded.bytes);
  record.format = std::move(encoded.format);
  return record;
}

bool UIController::may_write(UiCommandTarget& target, const QString& path) {
  switch (target.before_save_to(path)) {
    case UiCommandTarget::SaveGate::Write:
      return true;
    case UiCommandTarget::SaveGate::Reloaded:
      show_message(QStringLiteral("Reloaded: %1").arg(file_name_of(path)));
      return false;
    case UiCommandTarget::SaveGate::Cancelled:
      break;
  }
  show_message(QStringLiteral("Not saved: %1").arg(file_name_of(path)), QStringLiteral("warning"));
  return false;
}

bool UIController::save_untitled() {
  // A new buffer gets its name now; the file service writes it only inside
  // the open project, so without one there is nowhere to put it.
  workspace::FileManager* files = get_file_manager();
  if (!files || !files->root_path()) {
    show_message(QStringLiteral("Open a project folder to save this file"), QStringLiteral("warning"));
    return false;
  }
  return save_file_as();
}

bool UIController::save_file_as() {
  UiCommandTarget* t = target();
  if (!t) return false;
  QPlainTextEdit* editor = get_editor();
  workspace::FileManager* files = get_file_manager();
  // The chooser starts beside the open file, else in the project.
  QString start_dir;
  if (const auto file = t->current_file()) start_dir = QFileInfo(*file).absolutePath();
  else if (files && files->root_path()) start_dir = *files->root_path();
  const std::optional<QString> path = t->command_dialogs().choose_new_file(
      editor ? editor->window() : nullptr, QStringLiteral("Save As"), start_dir, file_filter(), QStringLiteral("txt"));
  if (!path || path->isEmpty()) return false;
  if (!editor || !files) return false;
  const QString name = file_name_of(*path);
  // Saved over the open file itself, it is the same question as Save; the
  // text keeps the form of the file it came from.
  const std::optional<workspace::LoadedFileRecord> written = write_editor_text(*t, *files, *editor, *path);
  if (!written) return false;
  editor->document()->setModified(false);
  t->bind_editor_file(*path);
  t->editor_file_written(*path, *written);
  host_.update_chat(QStringLiteral("File saved as: %1\n").arg(name), QStringLiteral("system"));
  if (config::RecentManager* recent = t->command_recent_items())
    guarded("Recent item", [&] { recent->add_recent(*path, QStringLiteral("file")); });
  show_message(QStringLiteral("Saved as: %1").arg(name));
  return true;
}

bool UIController::open_folder() {
  UiCommandTarget* t = target();
  return t && t->open_folder_command();
}

// ---------------------------------------------------------------------------
// Help

void UIController::show_welcome() { show_message(QStringLiteral("Welcome page - Not yet implemented")); }

void UIController::show_documentation() { show_message(QStringLiteral("Documentation - Not yet implemented")); }

void UIController::show_shortcuts() { show_message(QStringLiteral("Keyboard shortcuts - Not yet implemented")); }

void UIController::show_about() { show_message(QStringLiteral("About Zelo AI Agent")); }

void UIController::show_more_recent() {
  UiCommandTarget* t = target();
  if (t && t->command_recent_items()) {
    t->_show_more_recent();
    return;
  }
  show_message(QStringLiteral("Recent items - Not available"));
}

}  // namespace zelo::ui::controllers
