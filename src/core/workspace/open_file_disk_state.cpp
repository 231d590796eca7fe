/*
 * Compares the open file's recorded bytes with the disk and turns the result into an action for
 * the caller. A look goes from begin_check through compare_with_disk to finish_check, tied
 * together by a ticket; check does all three in one call. Loading, forgetting or moving the file
 * makes a look under way stale. before_save compares afresh and changes no marks.
 */
#include "core/workspace/open_file_disk_state.h"

#include <QDir>
#include <QFileInfo>
#include <utility>

#include "core/workspace/own_write_ledger.h"

namespace zelo::workspace {
namespace {

// Works on the path text alone: "/a/../b" equals "/b", but a symbolic link and its target stay
// different.
QString absolute_clean(const QString& path) { return QDir::cleanPath(QFileInfo(path).absoluteFilePath()); }

}  // namespace

void OpenFileDiskState::loaded(std::optional<LoadedFileRecord> record) {
  record_ = std::move(record);
  marked_deleted_ = false;
  told_changed_ = false;
  // Zero matches no look, so finish_check drops a comparison made against the old record.
  pending_ticket_ = 0;
}

void OpenFileDiskState::forget() { loaded(std::nullopt); }

void OpenFileDiskState::moved_to(const QString& path) {
  if (record_) record_->path = path;
  pending_ticket_ = 0;
}

OpenFileDiskState::Check OpenFileDiskState::check(bool unsaved_edits) {
  std::optional<CheckRequest> request = begin_check();
  if (!request) return {};
  std::optional<Check> result = finish_check(request->ticket, compare_with_disk(request->record), unsaved_edits);
  return result ? std::move(*result) : Check{};
}

std::optional<OpenFileDiskState::CheckRequest> OpenFileDiskState::begin_check() {
  if (!record_) return std::nullopt;
  // Only the newest ticket counts: once 4 and then 5 are handed out, the answer for 4 is dropped.
  pending_ticket_ = ++last_ticket_;
  return CheckRequest{pending_ticket_, *record_};
}

std::optional<OpenFileDiskState::Check> OpenFileDiskState::finish_check(uint64_t ticket, DiskComparison disk,
                                                                        bool unsaved_edits) {
  if (ticket == 0 || ticket != pending_ticket_ || !record_) return std::nullopt;
  pending_ticket_ = 0;
  Check result;
  switch (disk.agreement) {
    case DiskAgreement::Unreadable:
      return result;
    case DiskAgreement::Missing:
      if (marked_deleted_) return result;
      marked_deleted_ = true;
      result.action = DiskChangeAction::MarkDeleted;
      return result;
    case DiskAgreement::Same:
      if (!marked_deleted_) return result;
      marked_deleted_ = false;
      result.action = DiskChangeAction::BackOnDisk;
      return result;
    case DiskAgreement::Changed:
      break;
  }
  // On disk again, with other content: judged as any change.
  marked_deleted_ = false;
  result.now = std::move(disk.now);
  // Needs disk.now to be set, as compare_with_disk does for Changed.
  const bool own = ledger_ && ledger_->wrote(*result.now);
  if (own) {
    result.action = unsaved_edits ? DiskChangeAction::ShowOwnWriteOverEdits : DiskChangeAction::ShowOwnWrite;
  } else if (!unsaved_edits) {
    result.action = DiskChangeAction::Reload;
  } else {
    result.action = DiskChangeAction::TellChanged;
    // Yields the old flag while setting it: false for the first change under edits, then true
    // until loaded() resets it.
    result.told_before = std::exchange(told_changed_, true);
  }
  return result;
}

SaveCheck OpenFileDiskState::before_save(const QString& path) const {
  if (!record_ || absolute_clean(path) != absolute_clean(record_->path)) return SaveCheck::Write;
  switch (compare_with_disk(*record_).agreement) {
    case DiskAgreement::Changed:
      return SaveCheck::AskChanged;
    case DiskAgreement::Missing:
      return SaveCheck::AskDeleted;
    case DiskAgreement::Same:
    case DiskAgreement::Unreadable:  // the write says why it fails
      break;
  }
  return SaveCheck::Write;
}

}  // namespace zelo::workspace
