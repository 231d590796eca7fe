// The window's side of the open file's roads: what workspace::OpenFileRoads
// asks of the window (its editor, its questions, its lines, its worker),
// carried out on the window's widgets. Nothing here decides a road.
#include "ui/window/file_roads_target.h"

#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <algorithm>
#include <spdlog/spdlog.h>

#include "core/config/recent_manager.h"
#include "core/logging/qstring_format.h"
#include "core/session/recovery_copies.h"
#include "core/watcher/file_change_manager.h"
#include "core/workspace/disk_check_worker.h"
#include "ui/controllers/controller_facade.h"
#include "ui/controllers/ui_controller.h"
#include "ui/dialogs/dialog_port.h"
#include "ui/panels/panel_manager.h"
#include "ui/window/window_helpers.h"
#include "ui/window/window_timers.h"

namespace zelo::ui::window {

// ---------------------------------------------------------------------------
// What the roads ask of the window

void MainWindow::FileRoadsTarget::sync_edits() { w_.sync_editor_dirty(); }

uint64_t MainWindow::FileRoadsTarget::text_generation() const { return w_.editor_text_generation_; }

void MainWindow::FileRoadsTarget::replace_text(const QString& text, workspace::TextReplace how) {
  QTextDocument* document = w_.editor_text->document();
  const QTextCursor caret = w_.editor_text->textCursor();
  const int line = caret.blockNumber();
  const int column = caret.positionInBlock();
  const int scrolled = w_.editor_text->verticalScrollBar()->value();
  if (how == workspace::TextReplace::UsersReload) {
    // One undoable step: what the editor held is an undo away.
    QTextCursor edit(document);
    edit.beginEditBlock();
    edit.select(QTextCursor::Document);
    edit.insertText(text);
    edit.endEditBlock();
  } else {
    // setPlainText also empties the undo history: the old text is not kept
    // (a file rewritten every second keeps one copy of its text, not one
    // per rewrite).
    w_.editor_text->setPlainText(text);
  }
  // The text is the file's now.
  document->setModified(false);
  w_.mark_editor_text_seen();
  if (how != workspace::TextReplace::Open) {
    // The same file: the caret stays on its line, the view where it was.
    const QTextBlock block = document->findBlockByNumber(std::min(line, document->blockCount() - 1));
    if (block.isValid()) {
      QTextCursor back(block);
      back.setPosition(block.position() + std::clamp(column, 0, block.length() - 1));
      w_.editor_text->setTextCursor(back);
    }
    w_.editor_text->verticalScrollBar()->setValue(scrolled);
    w_._update_cursor_position();
  }
}

void MainWindow::FileRoadsTarget::put_text_over(const QString& text) {
  QTextCursor cursor(w_.editor_text->document());
  cursor.select(QTextCursor::Document);
  cursor.insertText(text);
}

void MainWindow::FileRoadsTarget::clear_editor() { w_._clear_active_editor_file_state(); }

void MainWindow::FileRoadsTarget::file_shown(const QString& path, const std::optional<QString>& previous) {
  w_.update_unsaved_mark();
  w_._bind_active_editor_to_file(path, previous);
  w_._update_cursor_position();
}

void MainWindow::FileRoadsTarget::file_reloaded(const QString& path, const QString& text) {
  // The form the next save keeps may have changed with the file.
  guarded("Line ending", [&] { w_.show_line_ending(path); });
  // The watcher's copy is the text just read (the editor shows exactly it):
  // no second copy is taken out of the editor.
  if (w_.file_watcher_) w_.file_watcher_->register_open_file(path, text);
  w_.sync_editor_dirty();
  w_._refresh_editor_view();
  w_._refresh_diagnostics_after_file_open();
}

void MainWindow::FileRoadsTarget::bring_forward() {
  if (w_.editor_text) w_.editor_text->setFocus(Qt::OtherFocusReason);
}

void MainWindow::FileRoadsTarget::document_state_changed() { w_.sync_editor_dirty(); }

bool MainWindow::FileRoadsTarget::hash_on_worker(uint64_t ticket, const workspace::LoadedFileRecord& record,
                                                  bool with_text) {
  if (!w_.disk_checks_ || !w_.editor_text) return false;
  w_.disk_checks_->request(ticket, record, with_text);
  return true;
}

void MainWindow::FileRoadsTarget::file_gone(const QString& path) {
  if (w_.bottom_panels_) guarded("Problems removal", [&] { w_.bottom_panels_->remove_problems_for_file(path); });
}

void MainWindow::FileRoadsTarget::file_back(const QString&) { w_._refresh_diagnostics_after_file_open(); }

workspace::UnsavedAnswer MainWindow::FileRoadsTarget::ask_unsaved(const QString& title, const QString& text) {
  switch (w_.dialogs_->ask_save_discard_cancel(&w_, title, text)) {
    case dialogs::SaveChoice::Save:
      return workspace::UnsavedAnswer::Save;
    case dialogs::SaveChoice::Discard:
      return workspace::UnsavedAnswer::Discard;
    case dialogs::SaveChoice::Cancel:
      break;
  }
  return workspace::UnsavedAnswer::Cancel;
}

workspace::DiskChangeAnswer MainWindow::FileRoadsTarget::ask_disk_changed(const QString& title, const QString& text) {
  switch (w_.dialogs_->ask_overwrite_reload_cancel(&w_, title, text)) {
    case dialogs::DiskChangeChoice::Overwrite:
      return workspace::DiskChangeAnswer::Overwrite;
    case dialogs::DiskChangeChoice::Reload:
      return workspace::DiskChangeAnswer::Reload;
    case dialogs::DiskChangeChoice::Cancel:
      break;
  }
  return workspace::DiskChangeAnswer::Cancel;
}

bool MainWindow::FileRoadsTarget::ask_yes_no(const QString& title, const QString& text) {
  return w_.dialogs_->ask_yes_no(&w_, title, text);
}

bool MainWindow::FileRoadsTarget::ask_write_or_cancel(const QString& title, const QString& text,
                                                      const QString& write_label) {
  return w_.dialogs_->ask_write_or_cancel(&w_, title, text, write_label);
}

void MainWindow::FileRoadsTarget::chat(const QString& text, const QString& tag) { w_._update_chat(text, tag); }

void MainWindow::FileRoadsTarget::status(const QString& text, bool warning) {
  w_.show_message(text, warning ? QStringLiteral("warning") : QStringLiteral("info"));
}

bool MainWindow::FileRoadsTarget::question_open() const { return inside_modal_loop(); }

void MainWindow::FileRoadsTarget::retry_soon(std::function<void()> road) {
  constexpr int kRetryMs = 200;
  w_.timers_->call_later(kRetryMs, [this, road = std::move(road)] {
    if (w_.roads_) road();
  });
}

bool MainWindow::FileRoadsTarget::save_open_file() { return w_.controllers_->ui_controller().save_file(); }

void MainWindow::FileRoadsTarget::remove_recovery_copy(const QString& name) {
  if (const auto removed = session::RecoveryCopies(w_.app_dir_).remove(name); !removed)
    spdlog::warn("Recovery copy {} could not be removed: {}", name, removed.error());
  w_.offer_waiting_recovered_text();
}

void MainWindow::FileRoadsTarget::add_recent_file(const QString& path) {
  if (config::RecentManager* recent = w_.services_->recent_manager())
    guarded("Recent item", [&] { recent->add_recent(path, QStringLiteral("file")); });
}

}  // namespace zelo::ui::window
