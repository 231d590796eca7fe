// Stop signals and recovered text: a SIGTERM or SIGINT closes the window as
// a close would without ever dropping unsaved text, and the text that a
// stop had to put in a recovery copy is offered at a later start.
#include <QApplication>
#include <QDialog>
#include <QEventLoop>
#include <QDir>
#include <QFileInfo>
#include <QPlainTextEdit>
#include <QTextCursor>
#include <QThread>
#include <spdlog/spdlog.h>

#include "core/common/atomic_file.h"
#include "core/common/stop_signals.h"
#include "core/logging/qstring_format.h"
#include "core/session/recovery_copies.h"
#include "core/session/unsaved_text_keeper.h"
#include "core/workspace/file_manager.h"
#include "core/workspace/loaded_file_record.h"
#include "core/workspace/open_document.h"
#include "core/workspace/open_file_roads.h"
#include "core/workspace/open_file_table.h"
#include "ui/controllers/controller_facade.h"
#include "ui/controllers/ui_controller.h"
#include "ui/dialogs/dialog_port.h"
#include "ui/window/main_window.h"
#include "ui/window/window_helpers.h"
#include "ui/window/window_timers.h"

namespace zelo::ui::window {
namespace {

// A recovered text's file is shown beside it only up to this size.
constexpr qint64 kLargestShownDiskFile = 8 * 1024 * 1024;
constexpr const char* kTooLargeToShow = "The file on disk is too large to show here";
// While a modal dialog is open, the offer of recovered text waits this long
// before it looks again.
constexpr int kOfferRetryMs = 1000;
// What happens when the stop question's answer was about a text the editor
// no longer holds.
constexpr const char* kStopCancelledMeanwhile = "the stop was cancelled and the text kept";

// Closes every open modal dialog as its Cancel would, and an open menu.
void cancel_modal_dialogs() {
  for (int n = 0; n < 16; ++n) {
    QWidget* popup = QApplication::activePopupWidget();
    if (!popup) break;
    popup->close();
    if (QApplication::activePopupWidget() == popup) break;
  }
  for (int n = 0; n < 16; ++n) {
    QWidget* modal = QApplication::activeModalWidget();
    if (!modal) return;
    if (auto* dialog = qobject_cast<QDialog*>(modal)) {
      dialog->reject();
    } else {
      modal->close();
    }
    if (QApplication::activeModalWidget() == modal) return;  // it will not close
  }
}

// Ends the process at once (the window's hook, or _exit).
void end_process_with(const std::function<void()>& end_process_now) {
  if (end_process_now) end_process_now();
  else common::end_process_now();
}

QString buffer_name(const std::optional<QString>& path) {
  return path ? QFileInfo(*path).fileName() : QStringLiteral("Untitled");
}

// For a text cut short: whether the file still holds what it held before
// the save that was cut short (it is whole then).
QString cut_file_note(const session::RecoveryCopy& copy) {
  if (!copy.cut || !copy.original_path || !copy.based_on_size) return {};
  const auto now = workspace::read_file_record(*copy.original_path);
  if (!now || !*now) return QStringLiteral("The file is not on disk any more");
  const bool unchanged = (*now)->size == *copy.based_on_size && (*now)->digest == copy.based_on_digest;
  return unchanged ? QStringLiteral("The file on disk (%1) is unchanged: it still holds what it held before the save "
                                    "that was cut short")
                         .arg(workspace::size_text((*now)->size))
                   : QStringLiteral("The file on disk (%1) was changed after the save that was cut short")
                         .arg(workspace::size_text((*now)->size));
}

// The file of a recovered text as it is on disk now, or why it is not shown.
void describe_disk_file(const std::optional<QString>& path, dialogs::RecoveredTextOffer& offer) {
  if (!path) {
    offer.disk_note = QStringLiteral("An untitled buffer: it has no file on disk");
    return;
  }
  const QFileInfo info(*path);
  if (!info.exists()) {
    offer.disk_note = QStringLiteral("The file is not on disk any more");
  } else if (!info.isFile()) {
    offer.disk_note = QStringLiteral("Something other than a file is at its place on disk");
  } else if (info.size() > kLargestShownDiskFile) {
    offer.disk_note = QString::fromLatin1(kTooLargeToShow);
  } else if (const auto bytes = common::read_regular_file(*path); !bytes) {
    offer.disk_note = QStringLiteral("The file on disk cannot be read: %1").arg(bytes.error());
  } else {
    // As the editor would show it: in the file's own encoding.
    offer.disk_text = workspace::decode_text_file(*bytes).text;
  }
}

}  // namespace

std::optional<workspace::LoadedFileRecord> MainWindow::open_file_record() const { return document_->record(); }

void MainWindow::on_stop_signal() {
  ++stop_signals_handled_;
  spdlog::info("[SYSTEM] Stop signal received ({})", stop_signals_handled_);
  // Keys the user pressed before the stop are part of the text it keeps:
  // input already delivered to the application is handled first.
  if (close_.takes_pending_input()) QCoreApplication::processEvents(QEventLoop::ExcludeSocketNotifiers);
  switch (close_.signal(inside_modal_loop())) {
    case session::CloseSequence::OnSignal::EndProcess:
      // The close is under way and nothing unsaved is left.
      end_process_with(options_.end_process_now);
      return;
    case session::CloseSequence::OnSignal::CancelQuestion:
      // The question (or the dialog a stop waits for) closes now; its step
      // keeps the text and ends the process, whoever was meant to answer.
      cancel_modal_dialogs();
      return;
    case session::CloseSequence::OnSignal::CloseKeepingText:
      // The user cancelled an earlier stop; this one is meant.
      close_keeping_unsaved_text();
      return;
    case session::CloseSequence::OnSignal::CancelDialogThenClose:
      // A dialog is open (the user's, or a question of the window): it is
      // cancelled, and the close runs once its loop has returned.
      cancel_modal_dialogs();
      timers_->call_later(0, [this] { close_for_stop_signal(); });
      return;
    case session::CloseSequence::OnSignal::Close:
      break;
  }
  close_for_stop_signal();
}

void MainWindow::close_for_stop_signal() {
  switch (close_.stop_close(inside_modal_loop(), has_unsaved_edits())) {
    case session::CloseSequence::StopClose::Nothing:
      return;
    case session::CloseSequence::StopClose::WaitForDialog:
      // Still unwinding the dialog that was cancelled.
      cancel_modal_dialogs();
      timers_->call_later(50, [this] { close_for_stop_signal(); });
      return;
    case session::CloseSequence::StopClose::CloseKeepingText:
      close_keeping_unsaved_text();
      return;
    case session::CloseSequence::StopClose::CloseRoad:
      run_close_road();
      return;
    case session::CloseSequence::StopClose::KeepTextAndEnd:
      keep_unsaved_text_and_end();
      return;
    case session::CloseSequence::StopClose::Ask:
      break;
  }
  const QString name = buffer_name(open_path());
  const workspace::OpenFileRoads::AskedAbout asked = roads_->asking_now();
  const auto wait = static_cast<int>(options_.stop_question_answer_after.count());
  const std::optional<dialogs::SaveChoice> choice = dialogs_->ask_save_discard_cancel_timed(
      this, QStringLiteral("Unsaved Changes"), roads_->unsaved_question(), *timers_, wait);
  std::optional<session::StopAnswer> answer;
  if (choice) {
    answer = *choice == dialogs::SaveChoice::Save      ? session::StopAnswer::Save
             : *choice == dialogs::SaveChoice::Discard ? session::StopAnswer::Discard
                                                       : session::StopAnswer::Cancel;
  }
  const QString meanwhile = QString::fromLatin1(kStopCancelledMeanwhile);
  switch (close_.answered(answer)) {
    case session::CloseSequence::AfterAnswer::KeepTextAndEnd:
      keep_unsaved_text_and_end();
      return;
    case session::CloseSequence::AfterAnswer::CloseKeepingText:
      spdlog::info("[SYSTEM] Nobody answered the stop's question: the unsaved text is kept");
      close_keeping_unsaved_text();
      return;
    case session::CloseSequence::AfterAnswer::SaveThenClose:
      // The text the answer was about, saved through the save's own checks
      // (the disk is asked about when it changed); a save that did not
      // happen keeps everything.
      if (roads_->still_as_asked(asked, name, meanwhile) && controllers_->ui_controller().save_file()) {
        run_close_road();
        return;
      }
      close_.stop_cancelled();
      break;
    case session::CloseSequence::AfterAnswer::CloseRoad:
      if (roads_->still_as_asked(asked, name, meanwhile)) {
        drop_recovery_copy();
        run_close_road();
        return;
      }
      close_.stop_cancelled();
      break;
    case session::CloseSequence::AfterAnswer::Cancelled:
      break;
  }
  spdlog::info("[SYSTEM] The stop was cancelled; the application goes on");
  show_message(QStringLiteral("Stop cancelled: a further stop signal keeps the text and closes"),
               QStringLiteral("warning"));
}

void MainWindow::keep_unsaved_text_and_end() {
  if (!keep_unsaved_text()) {
    // Nowhere to keep the text (a full or read-only disk): the window
    // stays, as on every other road that would drop it.
    close_.stop_cancelled();
    return;
  }
  spdlog::warn("[SYSTEM] A further stop signal during the close: ending at once");
  end_process_with(options_.end_process_now);
}

void MainWindow::close_keeping_unsaved_text() {
  if (close_.closing()) return;
  if (!keep_unsaved_text()) {
    close_.stop_cancelled();
    return;
  }
  run_close_road();
}

bool MainWindow::keep_unsaved_text() {
  if (!editor_text || !has_unsaved_edits()) return true;
  session::UnsavedBuffer buffer;
  buffer.path = open_path();
  buffer.text = controllers::editor_document_text(*editor_text);
  if (services_) buffer.project_root = services_->file_manager().root_path();
  buffer.loaded = open_file_record();
  // A recovered text cut short goes into a copy that says so again, never
  // over its file.
  if (document_->state().text == workspace::TextState::RecoveredCut) buffer.cut = document_->recovered_cut();
  const session::SaveUnsavedText save = [this](const QString& path, const QByteArray& bytes,
                                               const QByteArray& encoding) -> common::Result<void> {
    if (!services_) return common::Err(QStringLiteral("no file gateway"));
    return services_->file_manager().write_file_bytes(path, bytes, encoding);
  };
  const session::KeptText kept = session::keep_unsaved_text(buffer, save, session::RecoveryCopies(app_dir_));
  const QString name = buffer_name(open_path());
  switch (kept.kept) {
    case session::KeptAs::Saved:
      editor_file_written(kept.where, kept.written ? *kept.written : workspace::record_of_text(kept.where, buffer.text));
      _update_chat(QStringLiteral("File saved: %1\n").arg(name), QStringLiteral("system"));
      return true;
    case session::KeptAs::RecoveryCopy:
      // The new copy holds the whole text: an older one it came from goes.
      drop_recovery_copy();
      _update_chat(QStringLiteral("System: Unsaved text of %1 was kept in the recovery copy %2 (%3).\n")
                       .arg(name, QDir::toNativeSeparators(kept.where), kept.reason),
                   QStringLiteral("system"));
      return true;
    case session::KeptAs::NotKept:
      break;
  }
  _update_chat(QStringLiteral("[ERROR] Unsaved text of %1 could not be kept: %2. The application stays open.\n")
                   .arg(name, kept.reason),
               QStringLiteral("error"));
  return false;
}

void MainWindow::offer_recovered_text(const std::optional<QStringList>& only) {
  if (close_.closing()) return;
  // The table's start-up offer: one question at a time, and none while the
  // editor holds a recovered text (the others come once it is saved or
  // discarded).
  sync_editor_dirty();
  const bool question_up = recovered_offer_up_ || inside_modal_loop() || close_.stop_in_progress();
  if (workspace::road_rule(document_->state(), workspace::FileRoad::StartupOffer, question_up).act ==
      workspace::RoadAct::Wait) {
    if (question_up) timers_->call_later(kOfferRetryMs, [this, only] { offer_recovered_text(only); });
    else offers_wait_for_editor_ = true;
    return;
  }
  const session::RecoveryCopies copies(app_dir_);
  QStringList unreadable;
  const std::vector<session::RecoveryCopy> listed = copies.list(&unreadable);
  for (const QString& path : unreadable) {
    if (offered_recovery_copies_.contains(path)) continue;
    offered_recovery_copies_.insert(path);
    _update_chat(QStringLiteral("[WARNING] A recovery copy cannot be read and is left as it is: %1\n")
                     .arg(QDir::toNativeSeparators(path)),
                 QStringLiteral("warning"));
  }
  for (const session::RecoveryCopy& copy : listed) {
    if (close_.closing()) return;
    // Each copy once in a run, and never the one whose text the editor
    // holds.
    if (only && !only->contains(copy.name)) continue;
    if (offered_recovery_copies_.contains(copy.name) || document_->recovery_copy() == copy.name) continue;
    offered_recovery_copies_.insert(copy.name);
    dialogs::RecoveredTextOffer offer;
    offer.file_label =
        copy.original_path ? QDir::toNativeSeparators(*copy.original_path) : QStringLiteral("Untitled");
    offer.untitled = !copy.original_path.has_value();
    offer.saved_at = copy.saved_at.isValid() ? copy.saved_at.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))
                                             : QStringLiteral("time unknown");
    offer.reason = copy.reason.isEmpty() ? QStringLiteral("no reason given") : copy.reason;
    // A text cut short says so, whatever the reason says.
    if (copy.cut && !offer.reason.contains(workspace::cut_short_words(*copy.cut)))
      offer.reason = QStringLiteral("cut short: %1; %2").arg(workspace::cut_short_words(*copy.cut), offer.reason);
    offer.earlier_text = copy.earlier_text;
    offer.recovered_text = copy.text;
    describe_disk_file(copy.original_path, offer);
    if (const QString note = cut_file_note(copy); !note.isEmpty()) {
      if (offer.disk_note.isEmpty()) offer.disk_note = note;
      else if (offer.disk_note == QString::fromLatin1(kTooLargeToShow))
        offer.disk_note = note + QStringLiteral("; it is too large to show here");
      else offer.disk_note = QStringLiteral("%1. %2").arg(note, offer.disk_note);
    }
    spdlog::info("[SYSTEM] Recovered text offered: {}", copy.name);
    recovered_offer_up_ = true;
    const dialogs::RecoveredTextChoice choice = dialogs_->offer_recovered_text(this, offer);
    recovered_offer_up_ = false;
    if (close_.closing()) return;
    if (choice == dialogs::RecoveredTextChoice::Later) continue;
    if (choice == dialogs::RecoveredTextChoice::Open) {
      // The editor holds one text: the rest wait until it is saved or
      // discarded. The copy stays until its text is saved or the user
      // discards it.
      if (!_confirm_discard_unsaved_edits()) {
        // The editor's own text stays; the copy stays too, and the other
        // copies are still offered.
        _update_chat(QStringLiteral("System: The recovered text of %1 was not opened: the editor keeps its unsaved text. "
                                    "The recovered text stays in %2 and is offered again at the next start.\n")
                         .arg(buffer_name(copy.original_path),
                              QDir::toNativeSeparators(QDir(copies.folder()).filePath(copy.name))),
                     QStringLiteral("system"));
        if (close_.closing()) return;
        continue;
      }
      workspace::RecoveredText recovered;
      recovered.original_path = copy.original_path;
      recovered.text = copy.text;
      recovered.copy_name = copy.name;
      recovered.cut = copy.cut;
      if (copy.original_path && copy.based_on_size) {
        recovered.based_on = workspace::LoadedFileRecord{*copy.original_path, *copy.based_on_size,
                                                          copy.based_on_digest, std::nullopt};
      }
      roads_->take_recovered_text(recovered);
      offers_wait_for_editor_ = true;
      return;
    }
    if (const auto removed = copies.remove(copy.name); !removed) {
      spdlog::warn("Recovery copy {} could not be removed: {}", copy.name, removed.error());
    }
  }
}

void MainWindow::offer_waiting_recovered_text() {
  if (!std::exchange(offers_wait_for_editor_, false)) return;
  timers_->call_later(kOfferRetryMs, [this] { offer_recovered_text(); });
}

bool MainWindow::before_startup_restore_question() {
  // An offer whose box is up is answered first: the restore question waits
  // for its box to close (the timers that brought this question run inside
  // that box's loop).
  if (recovered_offer_up_) {
    QEventLoop wait;
    while (recovered_offer_up_ && QApplication::activeModalWidget() != nullptr && !close_.closing())
      wait.processEvents(QEventLoop::WaitForMoreEvents);
  } else if (!inside_modal_loop()) {
    // Recovered texts first: those not offered yet come before the restore.
    offer_recovered_text();
  }
  return !close_.closing();
}

}  // namespace zelo::ui::window
