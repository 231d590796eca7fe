#pragma once
// The note a restore keeps while it writes a project's files, so that a
// restore cut short by a crash is finished or reported at the next start
// instead of leaving files of two moments without a word.
//
// One file, "restore_in_progress.json" in the application folder, written
// (atomically) before the first project file is touched and removed once
// the restore's outcome is shown and its chat cut. It names the folders
// that keep the versions the restore replaced or removed (kept_versions.h),
// so that the next start can put them back; a restore that could not put
// every file back leaves the note for the next start too. Any thread; one
// restore runs at a time.
#include <QString>
#include <QStringList>
#include <optional>

#include "core/common/result.h"

namespace zelo::session {

inline constexpr const char* kRestoreJournalFileName = "restore_in_progress.json";

struct RestoreJournalEntry {
  enum class Kind { Message, Startup };
  Kind kind = Kind::Message;
  QString project;
  // The snapshot being restored (nothing: the restore without a snapshot,
  // which only removes files known to be created later).
  std::optional<QString> snapshot_id;
  // A message restore: the message whose button was pressed, and its text
  // in a few words for the report.
  QString message_key;
  QString message_text;
  // The moment the restore goes back to, as the question named it.
  QString point;
  // Seconds since the epoch.
  double started = 0;
  // The folders of kept versions (names in "restore_kept"), oldest first:
  // this restore's, and those of an earlier restore of the project that
  // could not put every file back.
  QStringList kept;
  // The restore ended without finishing and could not put every file back
  // (it was not cut short by a crash).
  bool incomplete = false;
};

class RestoreJournal {
 public:
  explicit RestoreJournal(const QString& app_dir);
  const QString& path() const { return path_; }

  // Notes a restore that starts; the reason when the note cannot be made.
  common::Result<void> begin(const RestoreJournalEntry& entry) const;
  // The restore's outcome is shown: the note goes.
  void end() const;
  // A note left by a restore that never ended. `unreadable` is set when a
  // note is there but cannot be read (it still tells that a restore was
  // cut short).
  std::optional<RestoreJournalEntry> pending(bool* unreadable = nullptr) const;

 private:
  QString path_;
};

}  // namespace zelo::session
