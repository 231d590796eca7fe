#include "core/workspace/open_document.h"

#include <QDir>
#include <QFileInfo>
#include <utility>

#include "core/workspace/own_write_ledger.h"

namespace zelo::workspace {
namespace {

QString absolute_clean(const QString& path) { return QDir::cleanPath(QFileInfo(path).absoluteFilePath()); }

}  // namespace

void OpenDocument::take_record(const std::optional<QString>& path, std::optional<LoadedFileRecord> record) {
  path_ = path;
  record_ = std::move(record);
  disk_ = DiskState::Same;
  changed_by_ = DiskWriter::AnotherProgram;
  told_writer_.reset();
  seen_.reset();
  pending_ticket_ = 0;
  // What this application wrote there is what the editor holds now (or was
  // read over): a later look compares with the record, not the note.
  if (ledger_ && path) ledger_->forget(*path);
}

OpenFileState OpenDocument::state() const {
  OpenFileState state;
  state.disk = disk_;
  if (edited_) {
    state.text = !recovery_copy_ ? TextState::Typed
                 : recovered_cut_ ? TextState::RecoveredCut
                                  : TextState::RecoveredWhole;
  } else if (redo_typing_) {
    state.text = TextState::Undone;
  }
  return state;
}

void OpenDocument::loaded(const QString& path, std::optional<LoadedFileRecord> record) {
  take_record(path, std::move(record));
  edited_ = false;
  redo_typing_ = false;
  // The recovered text, if the editor held one, was replaced by the user's
  // choice; its copy stays for the next start rather than vanish.
  recovery_copy_.reset();
  recovered_cut_.reset();
}

void OpenDocument::saved(const QString& path, LoadedFileRecord record) {
  take_record(path, std::move(record));
  edited_ = false;
}

void OpenDocument::cleared() {
  take_record(std::nullopt, std::nullopt);
  edited_ = false;
  redo_typing_ = false;
  recovery_copy_.reset();
  recovered_cut_.reset();
}

void OpenDocument::moved_to(const QString& path) {
  path_ = path;
  if (record_) record_->path = path;
  pending_ticket_ = 0;
}

OpenDocument::Check OpenDocument::check(LookTrigger trigger) {
  std::optional<CheckRequest> request = begin_check(trigger);
  if (!request) return {};
  std::optional<Check> result = finish_check(request->ticket, compare_with_disk(request->record));
  return result ? std::move(*result) : Check{};
}

std::optional<OpenDocument::CheckRequest> OpenDocument::begin_check(LookTrigger trigger) {
  if (!record_) return std::nullopt;
  // A look under way is replaced by this one, which answers for both.
  if (pending_ticket_ == 0 || static_cast<int>(trigger) > static_cast<int>(pending_trigger_))
    pending_trigger_ = trigger;
  // A command handed in a request that is over since wrote nothing seen
  // from now on.
  if (turn_command_ && !turn_command_running()) turn_command_ = false;
  pending_by_turn_ = (pending_ticket_ != 0 && pending_by_turn_) || turn_command_;
  pending_ticket_ = ++last_ticket_;
  // Only a clean editor shows a change anew (the table's look at a clean
  // editor): its text may as well come with the look.
  return CheckRequest{pending_ticket_, *record_, state().text == TextState::Clean};
}

std::optional<OpenDocument::Check> OpenDocument::finish_check(uint64_t ticket, DiskComparison disk) {
  if (ticket == 0 || ticket != pending_ticket_ || !record_) return std::nullopt;
  pending_ticket_ = 0;
  Check result;
  result.trigger = pending_trigger_;
  switch (disk.agreement) {
    case DiskAgreement::Unreadable:
      return result;
    case DiskAgreement::Missing:
      if (disk_ == DiskState::Deleted) return result;
      disk_ = DiskState::Deleted;
      told_writer_.reset();
      result.action = DiskChangeAction::MarkDeleted;
      return result;
    case DiskAgreement::Same:
      if (disk_ == DiskState::Same) return result;
      result.back_after_deleted = disk_ == DiskState::Deleted;
      disk_ = DiskState::Same;
      told_writer_.reset();
      result.action = DiskChangeAction::BackOnDisk;
      return result;
    case DiskAgreement::Changed:
      break;
  }
  // On disk again with other content is judged as any change.
  result.back_after_deleted = disk_ == DiskState::Deleted;
  result.now = std::move(disk.now);
  result.read = std::move(disk.read);
  if (disk_ == DiskState::Changed && seen_ && seen_->same_content(*result.now)) {
    // The change seen before, seen again (the watcher after the model's
    // own road): the same writer.
    result.writer = changed_by_;
  } else {
    // The note of this application's write answers once; another program
    // writing back the same bytes later is another program.
    // A terminal command of the model's turn may have written it too (the
    // shell's writes are noted nowhere).
    const bool own = ledger_ && ledger_->take(*result.now);
    result.writer = own                                     ? DiskWriter::Assistant
                    : result.trigger == LookTrigger::Restore ? DiskWriter::Restore
                    : pending_by_turn_                       ? DiskWriter::Assistant
                                                             : DiskWriter::AnotherProgram;
  }
  disk_ = DiskState::Changed;
  changed_by_ = result.writer;
  seen_ = result.now;
  const FileRoad road =
      result.writer == DiskWriter::Assistant ? FileRoad::ModelWritesThisFile : FileRoad::WatcherLook;
  if (road_rule(state(), road).act == RoadAct::Apply) {
    // A clean editor: shown by the window, which records the file as
    // loaded then.
    result.action =
        result.writer == DiskWriter::Assistant ? DiskChangeAction::ShowOwnWrite : DiskChangeAction::Reload;
    return result;
  }
  result.action = DiskChangeAction::TellChanged;
  result.told_before = told_writer_ == result.writer;
  told_writer_ = result.writer;
  return result;
}

OpenDocument::SaveQuestion OpenDocument::before_save(const QString& path) const {
  SaveQuestion question;
  if (!record_ || absolute_clean(path) != absolute_clean(record_->path)) return question;
  question.disk = compare_with_disk(*record_);
  switch (question.disk.agreement) {
    case DiskAgreement::Changed:
      question.check = SaveCheck::AskChanged;
      break;
    case DiskAgreement::Missing:
      question.check = SaveCheck::AskDeleted;
      break;
    case DiskAgreement::Same:
    case DiskAgreement::Unreadable:  // the write says why it fails
      break;
  }
  return question;
}

bool OpenDocument::answer_still_holds(const QString& path, const SaveQuestion& asked) const {
  const SaveQuestion now = before_save(path);
  if (now.check != asked.check) return false;
  if (now.check != SaveCheck::AskChanged) return true;
  return now.disk.now && asked.disk.now && now.disk.now->same_content(*asked.disk.now);
}

std::optional<QString> OpenDocument::release_recovery_copy() {
  recovered_cut_.reset();
  return std::exchange(recovery_copy_, std::nullopt);
}

}  // namespace zelo::workspace
