// The open file's roads on the window's side and the project folder against
// the disk: the window implements what workspace::OpenFileRoads asks of it
// (its editor, its questions, its lines) and hands every road there; a
// project folder that disappeared while open is told here too.
#include <QFileInfo>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <algorithm>
#include <spdlog/spdlog.h>

#include "core/config/recent_manager.h"
#include "core/engine/ai_engine.h"
#include "core/logging/qstring_format.h"
#include "core/session/recovery_copies.h"
#include "core/turn/agent_state.h"
#include "core/watcher/file_change_manager.h"
#include "core/watcher/link_target_watch.h"
#include "core/workspace/disk_check_worker.h"
#include "core/workspace/file_manager.h"
#include "core/workspace/open_document.h"
#include "core/workspace/open_file_roads.h"
#include "ui/controllers/controller_facade.h"
#include "ui/controllers/ui_controller.h"
#include "ui/dialogs/dialog_port.h"
#include "ui/panels/panel_manager.h"
#include "ui/panels/sidebar.h"
#include "ui/window/main_window.h"
#include "ui/window/main_window_file_roads.h"
#include "ui/window/window_helpers.h"
#include "ui/window/window_timers.h"

namespace zelo::ui::window {
namespace {

QString shown_name(const QString& path) { return QFileInfo(path).fileName(); }

// The watcher lets an event of a file pass and drops the next ones of the
// same file for half a second; a look this long after the last event sees
// whatever those dropped events would have said.
constexpr int kWatchSettleDelayMs = 600;

}  // namespace

// ---------------------------------------------------------------------------
// What the roads ask of the window

void MainWindow::FileRoadsTarget::sync_edits() { w_.sync_editor_dirty(); }

uint64_t MainWindow::FileRoadsTarget::text_generation() const { return w_.editor_text_generation_; }

void MainWindow::FileRoadsTarget::replace_text(const QString& text, workspace::TextReplace how) {
  w_.replace_editor_text(text, how);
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

void MainWindow::FileRoadsTarget::chat(const QString& text, const QString& tag) { w_._update_chat(text, tag); }

void MainWindow::FileRoadsTarget::status(const QString& text, bool warning) {
  w_.show_message(text, warning ? QStringLiteral("warning") : QStringLiteral("info"));
}

bool MainWindow::FileRoadsTarget::save_open_file() { return w_.controllers_->ui_controller().save_file(); }

void MainWindow::FileRoadsTarget::remove_recovery_copy(const QString& name) {
  if (const auto removed = session::RecoveryCopies(w_.app_dir_).remove(name); !removed)
    spdlog::warn("Recovery copy {} could not be removed: {}", name, removed.error());
}

void MainWindow::FileRoadsTarget::add_recent_file(const QString& path) {
  if (config::RecentManager* recent = w_.services_->recent_manager())
    guarded("Recent item", [&] { recent->add_recent(path, QStringLiteral("file")); });
}

void MainWindow::build_file_roads() {
  file_roads_target_ = std::make_unique<FileRoadsTarget>(*this);
  roads_ = std::make_unique<workspace::OpenFileRoads>(*document_, services_->file_manager(), *file_roads_target_);
  link_watch_ = std::make_unique<watcher::LinkTargetWatch>([this] {
    sync_open_file_with_disk(DiskSyncTrigger::Watcher);
    schedule_watch_settle();
  });
}

void MainWindow::follow_linked_open_file() {
  if (link_watch_) link_watch_->follow(file_watcher_ ? open_path() : std::nullopt);
}

// ---------------------------------------------------------------------------
// The open file

void MainWindow::sync_open_file_with_disk(DiskSyncTrigger trigger) {
  if (!editor_text) return;
  roads_->look(trigger);
}

bool MainWindow::open_file_check_pending() const { return document_->check_pending(); }

void MainWindow::finish_open_file_check(uint64_t ticket, workspace::DiskComparison disk) {
  if (!editor_text) return;
  roads_->look_answered(ticket, std::move(disk));
}

bool MainWindow::open_file_disk_agrees() const {
  if (!open_path() || !document_->record()) return true;
  return workspace::disk_agrees(*document_->record());
}

bool MainWindow::editor_still_as_asked(const AskedAbout& asked, const QString& name, const QString& outcome) {
  return roads_->still_as_asked(asked, name, outcome);
}

void MainWindow::replace_editor_text(const QString& text, workspace::TextReplace how) {
  QTextDocument* document = editor_text->document();
  const QTextCursor caret = editor_text->textCursor();
  const int line = caret.blockNumber();
  const int column = caret.positionInBlock();
  const int scrolled = editor_text->verticalScrollBar()->value();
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
    editor_text->setPlainText(text);
  }
  // The text is the file's now.
  document->setModified(false);
  mark_editor_text_seen();
  if (how != workspace::TextReplace::Open) {
    // The same file: the caret stays on its line, the view where it was.
    const QTextBlock block = document->findBlockByNumber(std::min(line, document->blockCount() - 1));
    if (block.isValid()) {
      QTextCursor back(block);
      back.setPosition(block.position() + std::clamp(column, 0, block.length() - 1));
      editor_text->setTextCursor(back);
    }
    editor_text->verticalScrollBar()->setValue(scrolled);
    _update_cursor_position();
  }
}

void MainWindow::schedule_watch_settle() {
  cancel_timer(watch_settle_job_);
  const TimerId id = timers_->call_later(kWatchSettleDelayMs, [this] {
    watch_settle_job_.reset();
    _refresh_sidebar_safe();
    sync_open_file_with_disk(DiskSyncTrigger::Watcher);
  });
  if (id != 0) watch_settle_job_ = id;
}

controllers::UiCommandTarget::SaveGate MainWindow::before_save_to(const QString& path) {
  switch (roads_->before_save(path)) {
    case workspace::OpenFileRoads::SaveGate::Write:
      return SaveGate::Write;
    case workspace::OpenFileRoads::SaveGate::Reloaded:
      return SaveGate::Reloaded;
    case workspace::OpenFileRoads::SaveGate::Cancelled:
      break;
  }
  return SaveGate::Cancelled;
}

// ---------------------------------------------------------------------------
// The project folder

bool MainWindow::check_project_folder() {
  const std::optional<QString> root = services_ ? services_->file_manager().root_path() : std::nullopt;
  if (!root) {
    missing_project_root_.reset();
    return true;
  }
  if (QFileInfo(*root).isDir()) {
    if (missing_project_root_) {
      // Back where it was (renamed back, restored): opened again by the
      // road every opening takes (watcher, sweep, explorer, Problems).
      if (!open_project_folder(*root)) return false;
      // Its open file is on disk again (or changed, or still gone).
      sync_open_file_with_disk(DiskSyncTrigger::Watcher);
      _update_chat(QStringLiteral("System: Project folder is back - %1").arg(shown_name(*root)),
                   QStringLiteral("system"));
    }
    return true;
  }
  if (!missing_project_root_) on_project_folder_missing(*root);
  return false;
}

QString MainWindow::explorer_header_text() const {
  return missing_project_root_ ? QStringLiteral("Folder missing") : QStringLiteral("Explorer");
}

void MainWindow::on_project_folder_missing(const QString& root) {
  missing_project_root_ = root;
  spdlog::warn("[EXPLORER] Project folder is gone: {}", root);
  stop_project_watcher();
  cancel_timer(watch_settle_job_);
  // A turn on its way stops now, with the reason: its writes would all be
  // refused.
  const bool turn_running = _chat_input_locked || (stop_chat_btn && !stop_chat_btn->isHidden());
  if (turn_running && services_) {
    services_->agent_state().on_stop();
    services_->ai_engine().stop_event.set();
    set_stop_button_visible(false);
  }
  guarded("Explorer refresh", [&] {
    if (sidebar) sidebar->refresh();
    if (sidebar && sidebar->header) sidebar->header->setText(explorer_header_text());
  });
  // The open file of that folder keeps its text, marked deleted on disk.
  sync_open_file_with_disk(DiskSyncTrigger::Watcher);
  _update_chat(QStringLiteral("⚠️ The project folder is gone (renamed or deleted): %1. Open it again where it is now "
                              "(File > Open Folder).")
                   .arg(root),
               QStringLiteral("warning"));
  // Behind whatever the turn has posted already.
  if (turn_running)
    post_chat_line(QStringLiteral("\n🛑 AI generation stopped: the project folder is gone (%1).\n").arg(root),
                   QStringLiteral("system"));
  show_message(QStringLiteral("Project folder missing: %1").arg(shown_name(root)), QStringLiteral("warning"));
}

}  // namespace zelo::ui::window
