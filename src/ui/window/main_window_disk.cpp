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
#include "core/workspace/open_document.h"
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
// whatever those dropped events would have said. A move of the open file
// is decided then too: a tool saving atomically has put the file back by
// now.
constexpr int kWatchSettleDelayMs = 600;

// A question whose answer writes is asked again when the disk changed
// while it was open, this many times at most.
constexpr int kSaveAsks = 3;

}  // namespace

// ---------------------------------------------------------------------------
// The open file

void MainWindow::sync_open_file_with_disk(DiskSyncTrigger trigger) {
  if (!open_path() || !editor_text || !disk_checks_) return;
  std::optional<workspace::OpenDocument::CheckRequest> request = document_->begin_check(trigger);
  if (!request) return;
  disk_checks_->request(request->ticket, std::move(request->record));
}

bool MainWindow::open_file_check_pending() const { return document_->check_pending(); }

void MainWindow::finish_open_file_check(uint64_t ticket, workspace::DiskComparison disk) {
  if (!editor_text) return;
  // Judged with the editor's edits as they are now.
  sync_editor_dirty();
  const std::optional<workspace::OpenDocument::Check> check = document_->finish_check(ticket, std::move(disk));
  if (!check) {
    spdlog::debug("Open file check {} answered after a later look, a load or a save: dropped", ticket);
    return;
  }
  act_on_open_file_check(*check);
}

void MainWindow::act_on_open_file_check(const workspace::OpenDocument::Check& check) {
  if (!open_path()) return;
  const QString file = *open_path();
  const QString name = shown_name(file);
  switch (check.action) {
    case workspace::DiskChangeAction::Nothing:
      return;
    case workspace::DiskChangeAction::MarkDeleted:
      if (bottom_panels_) guarded("Problems removal", [&] { bottom_panels_->remove_problems_for_file(file); });
      sync_editor_dirty();
      _update_chat(QStringLiteral("⚠️ %1 was deleted on disk. The editor keeps its text; Save writes the file again.")
                       .arg(name),
                   QStringLiteral("warning"));
      return;
    case workspace::DiskChangeAction::BackOnDisk:
      sync_editor_dirty();
      // Its rows went with the deletion: checked again at once.
      if (check.back_after_deleted) _refresh_diagnostics_after_file_open();
      return;
    case workspace::DiskChangeAction::ShowOwnWrite:
      show_disk_text(file);
      return;
    case workspace::DiskChangeAction::Reload:
      if (show_disk_text(file) && check.trigger == DiskSyncTrigger::Watcher)
        _update_chat(QStringLiteral("📁 File auto-reloaded: %1").arg(name), QStringLiteral("system"));
      return;
    case workspace::DiskChangeAction::TellChanged:
      break;
  }
  // Unsaved edits: the text and its modified state stay; the header says
  // the file changed on disk, and the next save asks.
  sync_editor_dirty();
  if (check.back_after_deleted) _refresh_diagnostics_after_file_open();
  if (check.trigger == DiskSyncTrigger::UserSelect) {
    // A click on the open file: the user decides now.
    if (ask_reload_over_edits(file) && show_disk_text(file)) {
      _update_chat(QStringLiteral("📁 %1 reloaded from disk; your edits are one undo step back (Ctrl+Z).").arg(name),
                   QStringLiteral("system"));
    }
    return;
  }
  if (check.told_before) return;
  _update_chat(QStringLiteral("⚠️ %1 was changed on disk by %2. Your unsaved edits are kept; Save will ask before it "
                              "overwrites that change.")
                   .arg(name, disk_writer_name()),
               QStringLiteral("warning"));
}

bool MainWindow::open_file_disk_agrees() const {
  if (!open_path() || !document_->record()) return true;
  return workspace::disk_agrees(*document_->record());
}

bool MainWindow::show_disk_text(const QString& path) {
  // One read gives the text, decoded in the file's own encoding, and the
  // record of the very bytes it came from (the look's own record may be
  // older: the file may have changed again).
  const auto read = workspace::read_with_record(services_->file_manager(), path, workspace::ReadOrigin::UserChosen);
  if (!read) {
    spdlog::warn("Open file not shown from disk: {}", read.error());
    return false;
  }
  // One undoable step: what the editor held is an undo away, and the caret
  // stays on its line.
  replace_editor_text_keeping_undo(read->text);
  document_->loaded(path, read->record);
  // The form the next save keeps may have changed with the file.
  guarded("Line ending", [&] { show_line_ending(path); });
  register_current_file();
  sync_editor_dirty();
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
  // The text is the file's now; the step before it is what the editor held.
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
    settle_open_file_move();
    _refresh_sidebar_safe();
    sync_open_file_with_disk(DiskSyncTrigger::Watcher);
  });
  if (id != 0) watch_settle_job_ = id;
}

void MainWindow::settle_open_file_move() {
  if (!document_->move_pending() || !open_path()) return;
  // A file at the open path again: the move was a change of that path
  // (renamed to a backup, written anew, the backup deleted); the look that
  // follows tells what changed.
  const std::optional<QString> to = document_->settle_move(QFileInfo::exists(*open_path()));
  if (!to) {
    spdlog::info("[EXPLORER] {} was moved and is back: a change of the file, not a rename", *open_path());
    register_current_file();
    return;
  }
  _bind_active_editor_to_file(*to, open_path());
}

controllers::UiCommandTarget::SaveGate MainWindow::before_save_to(const QString& path) {
  const QString name = shown_name(path);
  // The window's timers run while a question is open: the editor's text
  // and the disk are looked at again after the answer, right before the
  // write. An answer about another text writes nothing; one about a disk
  // that changed again is asked again.
  const AskedAbout asked = asking_now();
  for (int round = 0; round < kSaveAsks; ++round) {
    const workspace::OpenDocument::SaveQuestion question = document_->before_save(path);
    switch (question.check) {
      case workspace::SaveCheck::Write:
        return SaveGate::Write;
      case workspace::SaveCheck::AskDeleted:
        if (!dialogs_->ask_yes_no(this, QStringLiteral("File Deleted on Disk"),
                                  QStringLiteral("%1 was deleted on disk after it was opened or last saved. Save "
                                                 "your text there again?")
                                      .arg(name)))
          return SaveGate::Cancelled;
        break;
      case workspace::SaveCheck::AskChanged: {
        const QString by = document_->disk() == workspace::DiskState::Changed
                               ? QStringLiteral(" by %1").arg(disk_writer_name())
                               : QString();
        const dialogs::DiskChangeChoice choice = dialogs_->ask_overwrite_reload_cancel(
            this, QStringLiteral("File Changed on Disk"),
            QStringLiteral("%1 was changed on disk%2 after it was opened or last saved.\n\nOverwrite replaces that "
                           "change with your text. Reload shows the file as it is on disk; your edits stay one undo "
                           "step back (Ctrl+Z). Cancel writes nothing.")
                .arg(name, by));
        if (choice == dialogs::DiskChangeChoice::Cancel) return SaveGate::Cancelled;
        if (choice == dialogs::DiskChangeChoice::Reload) {
          if (!show_disk_text(path)) return SaveGate::Cancelled;
          _update_chat(QStringLiteral("📁 %1 reloaded from disk; your edits are one undo step back (Ctrl+Z).").arg(name),
                       QStringLiteral("system"));
          return SaveGate::Reloaded;
        }
        break;
      }
    }
    if (!editor_still_as_asked(asked, name)) return SaveGate::Cancelled;
    if (document_->answer_still_holds(path, question)) return SaveGate::Write;
    _update_chat(QStringLiteral("⚠️ %1 changed on disk again while the question was open: nothing was written yet.")
                     .arg(name),
                 QStringLiteral("warning"));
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
