// The editor's file state of the main window: which file the editor shows
// (kept equal in the window, the file manager, the agent's mirror and the
// editor widget), the dirty flag behind the header's Save, "Geri" and
// "İleri", loading, binding and clearing, the toolbar label, and the menu
// commands the window carries out itself.
#include <QFileInfo>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextBlock>
#include <algorithm>
#include <spdlog/spdlog.h>
#include <utility>

#include "core/agent/window_mirror.h"
#include "core/common/held_secrets.h"
#include "core/engine/engine_completion_chat.h"
#include "core/assist/feature_progress_sink.h"
#include "core/assist/project/intelligent_suggestion_hooks.h"
#include "core/config/settings_manager.h"
#include "core/lsp/lsp_manager.h"
#include "core/logging/qstring_format.h"
#include "core/terminal/terminal_controller.h"
#include "core/watcher/file_change_manager.h"
#include "core/workspace/file_manager.h"
#include "core/session/recovery_copies.h"
#include "core/workspace/editor_header.h"
#include "core/workspace/line_ending.h"
#include "core/workspace/open_document.h"
#include "core/workspace/text_file_format.h"
#include "ui/controllers/controller_facade.h"
#include "ui/controllers/editor_refactoring_controller.h"
#include "ui/controllers/editor_text_port.h"
#include "ui/controllers/ui_controller.h"
#include "ui/dialogs/dialog_port.h"
#include "ui/dialogs/intelligent_suggestions_popup.h"
#include "ui/editor/code_editor.h"
#include "ui/editor/editor_preferences.h"
#include "ui/editor/line_numbers.h"
#include "ui/editor/syntax_highlighter.h"
#include "ui/panels/sidebar.h"
#include "ui/window/main_window.h"
#include "ui/window/menu_bar.h"
#include "ui/window/paned_splitter.h"
#include "ui/window/requested_size_frame.h"
#include "ui/window/window_helpers.h"
#include "ui/window/window_seams.h"
#include "ui/window/window_timers.h"

namespace zelo::ui::window {

// ---------------------------------------------------------------------------
// Completion

void MainWindow::attach_project_suggestions() {
  if (!editor_port_) return;
  suggestion_progress_ = options_.feature_progress ? options_.feature_progress
                                                   : std::make_shared<assist::NullFeatureProgressSink>();
  suggestion_popup_ = std::make_unique<dialogs::IntelligentSuggestionsPopup>(this);
  assist::project::IntelligentSuggestionHooksParts parts;
  parts.editor = editor_port_.get();
  parts.progress = suggestion_progress_.get();
  parts.chat = [this](const QString& text, const QString& tag) { _update_chat(text, tag); };
  parts.project_root = [this]() -> std::optional<QString> {
    workspace::FileManager* files = file_manager();
    return files ? files->root_path() : std::nullopt;
  };
  parts.view = suggestion_popup_.get();
  parts.learning = options_.user_learning;
  suggestion_hooks_ = std::make_unique<assist::project::IntelligentSuggestionHooks>(std::move(parts));
  settings_followers.clear_project_context_caches = [this] { suggestion_hooks_->clear_project_context_caches(); };
}

void MainWindow::attach_editor_completion() {
  auto* code_editor = qobject_cast<editor::CodeEditor*>(editor_text);
  if (!completion_manager_ || !code_editor || !services_) return;
  EditorCompletionSetup setup;
  setup.window = this;
  setup.editor = code_editor;
  setup.port = editor_port_.get();
  setup.timers = timers_;
  setup.model = std::make_shared<engine::EngineCompletionChat>(services_->ai_engine());
  if (lsp::LSPManager* lsp = services_->lsp_manager()) {
    setup.language_servers = [lsp](const QString& file, const QString& text, int line, int character) {
      return lsp->get_completions(file, text, line, character);
    };
  }
  guarded("Completion setup failed", [&] { completion_manager_->attach(setup); });
}

controllers::EditorRefactoringController& MainWindow::editor_refactoring() {
  if (!refactoring_) {
    refactoring_ = std::make_unique<controllers::EditorRefactoringController>(
        this, editor_port_.get(), timers_,
        [this](const QString& text, const QString& tag) { _update_chat(text, tag); }, options_.feature_progress);
  }
  return *refactoring_;
}

// ---------------------------------------------------------------------------
// State kept in step

void MainWindow::open_path_changed() {
  const std::optional<QString>& path = open_path();
  if (services_) services_->file_manager().set_current_file(path);
  mirror_->set_current_file(path);
  _set_editor_current_file_path(path.value_or(QString()));
  // The explorer's highlight names the editor's file, or nothing.
  if (sidebar) guarded("Explorer highlight", [&] { sidebar->follow_open_file(path); });
  follow_linked_open_file();
}

void MainWindow::_set_editor_current_file_path(const QString& path) {
  if (editor_text) guarded("Editor file path", [&] { editor_text->setProperty("current_file_path", path); });
}

bool MainWindow::has_unsaved_edits() {
  // The editor's own state is taken first: a key delivered a moment ago
  // counts. A file deleted on disk holds its text only in the editor now.
  sync_editor_dirty();
  return document_->unsaved();
}

void MainWindow::show_line_ending(const std::optional<QString>& path) {
  // The form the next save writes: the open file's as read or last written.
  const workspace::TextFileFormat format = path ? editor_text_format() : workspace::TextFileFormat{};
  const auto show = [&](const QString& item, const QString& text) {
    auto it = status_items.find(item);
    if (auto* label = it != status_items.end() ? qobject_cast<QLabel*>(it->second) : nullptr) label->setText(text);
  };
  show(QStringLiteral("line_ending"), workspace::line_ending_label(format));
  show(QStringLiteral("encoding"), workspace::encoding_label(format));
  show(QStringLiteral("language"), editor::SyntaxHighlighter::file_type_name(path));
}

bool MainWindow::_confirm_discard_unsaved_edits() { return roads_->confirm_discard(); }

void MainWindow::drop_recovery_copy() {
  const std::optional<QString> copy = document_->release_recovery_copy();
  if (!copy) return;
  if (const auto removed = session::RecoveryCopies(app_dir_).remove(*copy); !removed)
    spdlog::warn("Recovery copy {} could not be removed: {}", *copy, removed.error());
  offer_waiting_recovered_text();
}

namespace {

// Whether the document holds only white space; stops at the first line
// that holds more.
bool document_is_blank(const QTextDocument& doc) {
  for (QTextBlock block = doc.begin(); block.isValid(); block = block.next()) {
    const QString line = block.text();
    if (std::any_of(line.begin(), line.end(), [](QChar c) { return !c.isSpace(); })) return false;
  }
  return true;
}

}  // namespace

void MainWindow::sync_editor_dirty() {
  if (!editor_text) return;
  QTextDocument* doc = editor_text->document();
  const bool blank_untitled = !open_path() && doc->isModified() && document_is_blank(*doc);
  _set_editor_dirty(doc->isModified() && !blank_untitled);
}

void MainWindow::mark_editor_text_seen() { editor_touched_ = false; }

bool MainWindow::take_editor_text_change() { return std::exchange(editor_touched_, false); }

void MainWindow::update_unsaved_mark() {
  if (!editor_label) return;
  // The header follows the disk: the marks go when the disk agrees again.
  const workspace::EditorHeader header = workspace::editor_header(*document_);
  editor_label->set_forms(header.forms);
  editor_label->setToolTip(header.tooltip);
}

// ---------------------------------------------------------------------------
// Dirty flag and header buttons

void MainWindow::_set_editor_dirty(bool is_dirty) {
  // The editor's own edits (and whether typing is a Redo away, which no
  // road the user did not start may drop); the document adds what the disk
  // says.
  const bool redo_typing = editor_text && editor_text->document()->isRedoAvailable();
  if (roads_) roads_->edits_now(is_dirty, redo_typing);
  else document_->set_edited(is_dirty, redo_typing);
  const bool unsaved = document_->unsaved();
  update_unsaved_mark();
  if (!editor_save_btn || editor_save_btn->isHidden() != unsaved) return;
  // What a later stop finds unsaved can be told from the log.
  // The file's name is cut from its whole path once masked: a held key the
  // path splits into a folder and a name shows in neither record.
  const QString name = open_path() ? QFileInfo(*open_path()).fileName() : QString();
  spdlog::debug("[EDITOR] {}: {}",
                open_path() ? common::masked_part(*open_path(), open_path()->size() - name.size())
                            : QStringLiteral("Untitled"),
                unsaved ? "unsaved changes" : "no unsaved changes");
  // They read "Save", "Geri", "İleri" from left to right, left of the
  // clear button.
  for (QPushButton* button : {editor_save_btn, editor_undo_btn, editor_redo_btn}) {
    if (button) button->setVisible(unsaved);
  }
}

void MainWindow::_editor_save() { controllers_->ui_controller().save_file(); }

void MainWindow::_editor_undo() {
  if (!editor_text || !editor_text->document()->isUndoAvailable()) return;
  editor_text->undo();
  // An undo back to the saved text hides the buttons again.
  sync_editor_dirty();
}

void MainWindow::_editor_redo() {
  if (!editor_text || !editor_text->document()->isRedoAvailable()) return;
  editor_text->redo();
  sync_editor_dirty();
}

// ---------------------------------------------------------------------------
// Clearing, binding, loading

void MainWindow::_clear_active_editor_file_state(const EditorClearOptions& options) {
  const std::optional<QString> previous = options.previous_file ? options.previous_file : open_path();
  // clear() also empties the undo history: an undo never brings back the
  // text of the file that was open.
  if (options.clear_text) editor_text->clear();
  editor_text->document()->setModified(false);
  mark_editor_text_seen();
  document_->cleared();
  open_path_changed();
  if (options.unregister_watcher && file_watcher_ && previous)
    guarded("Watcher unregister", [&] { file_watcher_->unregister_open_file(*previous); });
  if (options.toolbar_label) _update_toolbar_label(*options.toolbar_label);
  sync_editor_dirty();
  show_line_ending(std::nullopt);
  _update_cursor_position();
  if (options.refresh_view) timers_->call_later(0, [this] { _refresh_editor_view(); });
  // The rows of the file that was open go with it.
  _refresh_diagnostics_after_file_open();
}

void MainWindow::_bind_active_editor_to_file(const QString& file_path, const std::optional<QString>& previous_file,
                                             bool highlight) {
  const std::optional<QString> previous = previous_file ? previous_file : open_path();
  // A load has recorded the path already; a rename or Save As moves the
  // document's file with its text.
  if (open_path() != file_path) document_->moved_to(file_path);
  open_path_changed();
  _update_toolbar_label(QStringLiteral("Editing: %1").arg(QFileInfo(file_path).fileName()));
  // Clean after a load or a save; a renamed file keeps its unsaved edits.
  sync_editor_dirty();
  if (file_watcher_ && previous && *previous != file_path)
    guarded("Watcher unregister", [&] { file_watcher_->unregister_open_file(*previous); });
  register_current_file();
  // The problems of the newly open file, and its colours.
  if (highlight) _refresh_diagnostics_after_file_open();
  if (highlight && highlighter) guarded("Highlight", [&] { highlighter->highlight(file_path); });
  guarded("Line ending", [&] { show_line_ending(file_path); });
}

void MainWindow::_refresh_editor_view() {
  ++editor_view_refreshes_;
  if (!editor_text) return;
  guarded("Gutter refresh", [&] {
    if (!line_numbers) return;
    line_numbers->set_width(editor_text->document()->lastBlock().blockNumber() + 1);
    line_numbers->redraw();
  });
  guarded("Editor view refresh", [&] { editor_text->viewport()->update(); });
}

void MainWindow::apply_editor_preferences() {
  if (!editor_text) return;
  const auto prefs = editor::EditorPreferences::from_settings(*config::get_settings_manager().settings());
  editor::apply_editor_preferences(*editor_text, line_numbers, prefs);
  word_wrap_changed(prefs.word_wrap);
  if (auto it = status_items.find(QStringLiteral("spaces")); it != status_items.end()) {
    if (auto* label = qobject_cast<QLabel*>(it->second)) label->setText(QStringLiteral("Spaces: %1").arg(prefs.tab_size));
  }
}

void MainWindow::word_wrap_changed(bool wrap) {
  if (menu_bar) menu_bar->set_checked(QStringLiteral("Edit"), QStringLiteral("Word Wrap"), wrap);
}

QString MainWindow::_get_active_file_path(const QString& fallback) const {
  return open_path() && !open_path()->isEmpty() ? *open_path() : fallback;
}

QString MainWindow::_get_active_file_name() const {
  return open_path() ? QFileInfo(*open_path()).fileName() : QString();
}

void MainWindow::_update_toolbar_label(const QString& text) {
  // The texts of the file state and the projects only reset the explorer's
  // header; the title keeps its start-up text.
  if (text.startsWith(QLatin1String("Editing:")) || text.startsWith(QLatin1String("Project:")) ||
      text == QLatin1String("New File") || text == QLatin1String("No Project")) {
    if (sidebar && sidebar->header) sidebar->header->setText(explorer_header_text());
    return;
  }
  if (toolbar_label) toolbar_label->setText(text);
  if (menu_bar) guarded("Menu bar title", [&] { menu_bar->set_title(text); });
}

// ---------------------------------------------------------------------------
// UiCommandTarget

bool MainWindow::open_chosen_file(const QString& path) {
  const workspace::Opened opened = roads_->open(path, workspace::OpenRoad::FileOpen);
  return opened == workspace::Opened::Loaded || opened == workspace::Opened::BroughtForward;
}

void MainWindow::bind_editor_file(const QString& path) { _bind_active_editor_to_file(path); }

void MainWindow::clear_editor_file() { _clear_active_editor_file_state(); }

void MainWindow::editor_file_written(const QString& path, const workspace::LoadedFileRecord& written) {
  if (!open_path() || *open_path() != path) return;
  // The one road of the editor's text onto disk: what the disk holds now
  // is recorded here (and the file is there again if it had been deleted),
  // in the form the next save keeps.
  // A recovered text the user took back out with Undo (it is a Redo away)
  // is not what this save wrote: the save wrote the text beneath it. Its
  // copy stays, and with it what the editor knows of it: a Redo brings the
  // recovered text back, and its save asks as before (a text cut short
  // never goes over its file unasked).
  const bool recovered_text_undone =
      document_->recovery_copy() && document_->state().text == workspace::TextState::Undone;
  editor_text->document()->setModified(false);
  document_->saved(path, written);
  // The text is on disk: the recovery copy that held it has done its work.
  if (!recovered_text_undone) drop_recovery_copy();
  sync_editor_dirty();
  update_unsaved_mark();
  // The release of Ctrl+S that follows is no edit.
  mark_editor_text_seen();
  guarded("Line ending", [&] { show_line_ending(path); });
  _refresh_diagnostics_after_save();
}

workspace::TextFileFormat MainWindow::editor_text_format() const {
  const std::optional<workspace::LoadedFileRecord> record = open_file_record();
  return open_path() && record ? workspace::saved_text_format(*record) : workspace::TextFileFormat{};
}

void MainWindow::register_current_file() {
  if (!file_watcher_ || !open_path() || !editor_text) return;
  file_watcher_->register_open_file(*open_path(), controllers::editor_document_text(*editor_text));
}

QWidget* MainWindow::explorer_tree() { return sidebar; }

QWidget* MainWindow::line_number_gutter() { return line_numbers; }

QWidget* MainWindow::chat_column() { return chat_frame; }

QSplitter* MainWindow::chat_column_paned() { return main_paned; }

// ---------------------------------------------------------------------------
// Menu commands carried out by the window

void MainWindow::go_to_file() {
  const std::optional<QString> chosen =
      dialogs_->choose_open_file(this, QStringLiteral("Go to File"), QStringLiteral("All Files (*)"));
  if (chosen && !chosen->isEmpty()) _on_file_select(*chosen);
}

void MainWindow::run_no_debug() {
  // The extension as written: only ".py" runs.
  if (open_path() && open_path()->endsWith(QLatin1String(".py"))) {
    run_file_with_selected_interpreter();
    return;
  }
  show_message(QStringLiteral("No Python file to run"), QStringLiteral("warning"));
}

void MainWindow::run_file_with_selected_interpreter() {
  controllers_->terminal_controller().run_file_with_selected_interpreter();
}

}  // namespace zelo::ui::window
