#include "core/workspace/open_file_disk_state.h"

#include <QDir>
#include <QFileInfo>
#include <utility>

#include "core/workspace/own_write_ledger.h"

namespace zelo::workspace {
namespace {

QString absolute_clean(const QString& path) { return QDir::cleanPath(QFileInfo(path).absoluteFilePath()); }

}  // namespace

void OpenFileDiskState::loaded(std::optional<LoadedFileRecord> record) {
  record_ = std::move(record);
  marked_deleted_ = false;
  told_changed_ = false;
}

void OpenFileDiskState::forget() { loaded(std::nullopt); }

void OpenFileDiskState::moved_to(const QString& path) {
  if (record_) record_->path = path;
}

OpenFileDiskState::Check OpenFileDiskState::check(bool unsaved_edits) {
  Check result;
  if (!record_) return result;
  DiskComparison disk = compare_with_disk(*record_);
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
  const bool own = ledger_ && ledger_->wrote(*result.now);
  if (own) {
    result.action = unsaved_edits ? DiskChangeAction::ShowOwnWriteOverEdits : DiskChangeAction::ShowOwnWrite;
  } else if (!unsaved_edits) {
    result.action = DiskChangeAction::Reload;
  } else {
    result.action = DiskChangeAction::TellChanged;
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
