// The open file and the project folder against the disk: what the window
// does when the open file changed there (the application's own write,
// another program's change, a deletion), the question before a save over
// such a change, and a project folder that disappeared while open.
#include <QFileInfo>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextBlock>
#include <QTextCursor>
#include <algorithm>
#include <spdlog/spdlog.h>

#include "core/engine/ai_engine.h"
#include "core/logging/qstring_format.h"
#include "core/turn/agent_state.h"
#include "core/workspace/disk_check_worker.h"
#include "core/workspace/file_manager.h"
#include "core/workspace/open_file_disk_state.h"
#include "ui/dialogs/dialog_port.h"
#include "ui/panels/panel_manager.h"
#include "ui/panels/sidebar.h"
#include "ui/window/main_window.h"
#include "ui/window/window_helpers.h"
#include "ui/window/window_timers.h"

namespace zelo::ui::window {
namespace {

QString shown_name(const QString& path) { return QFileInfo(path).fileName(); }

// The watcher lets an event of a file pass and drops the next ones of the
// same file for half a second; a look this long after the last event sees
// whatever those dropped events would have said.
constexpr int kWatchSettleDelayMs = 600;

// Of two looks merged into one, the trigger whose answer says more: a click
// asks, a watcher tells, the application's own write says nothing.
int weight(MainWindow::DiskSyncTrigger trigger) {
  switch (trigger) {
    case MainWindow::DiskSyncTrigger::UserSelect:
      return 2;
    case MainWindow::DiskSyncTrigger::Watcher:
      return 1;
    case MainWindow::DiskSyncTrigger::OwnWrite:
      break;
  }
  return 0;
}

}  // namespace

// ---------------------------------------------------------------------------
// The open file

void MainWindow::sync_open_file_with_disk(DiskSyncTrigger trigger) {
  if (!current_file_ || !editor_text || !disk_state_ || !disk_checks_) return;
  // A look still under way is replaced by this one, which answers for both.
  if (disk_state_->check_pending() && weight(disk_check_trigger_) > weight(trigger)) trigger = disk_check_trigger_;
  std::optional<workspace::OpenFileDiskState::CheckRequest> request = disk_state_->begin_check();
  if (!request) return;
  disk_check_trigger_ = trigger;
  disk_checks_->request(request->ticket, std::move(request->record));
}

bool MainWindow::open_file_check_pending() const { return disk_state_ && disk_state_->check_pending(); }

void MainWindow::finish_open_file_check(uint64_t ticket, workspace::DiskComparison disk) {
  if (!disk_state_ || !editor_text) return;
  const std::optional<workspace::OpenFileDiskState::Check> check =
      disk_state_->finish_check(ticket, std::move(disk), editor_text->document()->isModified());
  if (!check) {
    spdlog::debug("Open file check {} answered after a later look, a load or a save: dropped", ticket);
    return;
  }
  act_on_open_file_check(*check, disk_check_trigger_);
}

void MainWindow::act_on_open_file_check(const workspace::OpenFileDiskState::Check& check, DiskSyncTrigger trigger) {
  if (!current_file_) return;
  const QString file = *current_file_;
  const QString name = shown_name(file);
  switch (check.action) {
    case workspace::DiskChangeAction::Nothing:
      return;
    case workspace::DiskChangeAction::MarkDeleted:
      if (bottom_panels_) guarded("Problems removal", [&] { bottom_panels_->remove_problems_for_file(file); });
      sync_editor_dirty();
      update_unsaved_mark();
      _update_chat(QStringLiteral("⚠️ %1 was deleted on disk. The editor keeps its text; Save writes the file again.")
                       .arg(name),
                   QStringLiteral("warning"));
      return;
    case workspace::DiskChangeAction::BackOnDisk:
      sync_editor_dirty();
      update_unsaved_mark();
      return;
    case workspace::DiskChangeAction::ShowOwnWrite:
      show_disk_text(file, /*keep_edits=*/false);
      return;
    case workspace::DiskChangeAction::ShowOwnWriteOverEdits:
      if (show_disk_text(file, /*keep_edits=*/true)) {
        _update_chat(QStringLiteral("📁 %1 was written by the assistant; your unsaved edits are one undo step back "
                                    "(Ctrl+Z).")
                         .arg(name),
                     QStringLiteral("system"));
      }
      return;
    case workspace::DiskChangeAction::Reload:
      if (show_disk_text(file, /*keep_edits=*/false) && trigger == DiskSyncTrigger::Watcher)
        _update_chat(QStringLiteral("📁 File auto-reloaded: %1").arg(name), QStringLiteral("system"));
      return;
    case workspace::DiskChangeAction::TellChanged:
      break;
  }
  if (trigger == DiskSyncTrigger::UserSelect) {
    // A click on the open file: the user decides now.
    if (ask_reload_over_edits(file) && show_disk_text(file, /*keep_edits=*/true)) {
      _update_chat(QStringLiteral("📁 %1 reloaded from disk; your edits are one undo step back (Ctrl+Z).").arg(name),
                   QStringLiteral("system"));
    }
    return;
  }
  if (check.told_before) return;
  _update_chat(QStringLiteral("⚠️ %1 was changed on disk by another program. Your unsaved edits are kept; Save will "
                              "ask before it overwrites that change.")
                   .arg(name),
               QStringLiteral("warning"));
}

bool MainWindow::open_file_disk_agrees() const {
  if (!current_file_ || !disk_state_ || !disk_state_->record()) return true;
  return workspace::disk_agrees(*disk_state_->record());
}

bool MainWindow::show_disk_text(const QString& path, bool keep_edits) {
  // One read gives the text and the record of the very bytes it came from
  // (the look's own record may be older: the file may have changed again).
  const auto read = workspace::read_with_record(services_->file_manager(), path, workspace::ReadOrigin::UserChosen);
  if (!read) {
    spdlog::warn("Open file not shown from disk: {}", read.error());
    return false;
  }
  if (!keep_edits) {
    // Loaded as a file is, the caret kept where it was and the colouring
    // left as it is.
    const QTextCursor caret = editor_text->textCursor();
    EditorLoadOptions load;
    load.cursor_pos = EditorPosition{caret.blockNumber() + 1, caret.positionInBlock()};
    load.refresh_view = true;
    load.highlight = false;
    load.disk_record = read->record;
    _apply_loaded_editor_file_state(path, read->text, load);
    _refresh_diagnostics_after_file_open();
    return true;
  }
  replace_editor_text_keeping_undo(read->text);
  disk_state_->loaded(read->record);
  register_current_file();
  sync_editor_dirty();
  update_unsaved_mark();
  _refresh_editor_view();
  _refresh_diagnostics_after_file_open();
  return true;
}

void MainWindow::replace_editor_text_keeping_undo(const QString& text) {
  QTextDocument* document = editor_text->document();
  const QTextCursor caret = editor_text->textCursor();
  const int line = caret.blockNumber();
  const int column = caret.positionInBlock();
  QTextCursor edit(document);
  edit.beginEditBlock();
  edit.select(QTextCursor::Document);
  edit.insertText(text);
  edit.endEditBlock();
  // The text is the file's now; the step before it is the user's.
  document->setModified(false);
  mark_editor_text_seen();
  const QTextBlock block = document->findBlockByNumber(std::min(line, document->blockCount() - 1));
  if (block.isValid()) {
    QTextCursor back(block);
    back.setPosition(block.position() + std::clamp(column, 0, block.length() - 1));
    editor_text->setTextCursor(back);
  }
  _update_cursor_position();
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
  if (!disk_state_) return SaveGate::Write;
  const QString name = shown_name(path);
  // The window's timers run while a question is open: when the editor's
  // text was replaced meanwhile (a write of the model shown), the answer
  // was about another text, and nothing is written.
  const quint64 asked_about = editor_text_generation_;
  const auto still_asked_text = [&] {
    if (editor_text_generation_ == asked_about) return true;
    _update_chat(QStringLiteral("⚠️ %1 changed in the editor while the question was open: nothing was saved.").arg(name),
                 QStringLiteral("warning"));
    return false;
  };
  switch (disk_state_->before_save(path)) {
    case workspace::SaveCheck::Write:
      return SaveGate::Write;
    case workspace::SaveCheck::AskDeleted:
      return dialogs_->ask_yes_no(this, QStringLiteral("File Deleted on Disk"),
                                  QStringLiteral("%1 was deleted on disk after it was opened or last saved. Save your "
                                                 "text there again?")
                                      .arg(name)) &&
                     still_asked_text()
                 ? SaveGate::Write
                 : SaveGate::Cancelled;
    case workspace::SaveCheck::AskChanged:
      break;
  }
  const dialogs::DiskChangeChoice choice = dialogs_->ask_overwrite_reload_cancel(
      this, QStringLiteral("File Changed on Disk"),
      QStringLiteral("%1 was changed on disk after it was opened or last saved.\n\nOverwrite replaces that change "
                     "with your text. Reload shows the file as it is on disk; your edits stay one undo step back "
                     "(Ctrl+Z). Cancel writes nothing.")
          .arg(name));
  switch (choice) {
    case dialogs::DiskChangeChoice::Overwrite:
      return still_asked_text() ? SaveGate::Write : SaveGate::Cancelled;
    case dialogs::DiskChangeChoice::Reload:
      if (!show_disk_text(path, /*keep_edits=*/true)) return SaveGate::Cancelled;
      _update_chat(QStringLiteral("📁 %1 reloaded from disk; your edits are one undo step back (Ctrl+Z).").arg(name),
                   QStringLiteral("system"));
      return SaveGate::Reloaded;
    case dialogs::DiskChangeChoice::Cancel:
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
