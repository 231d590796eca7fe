#pragma once
// Sets the project's files back to a restore point, all or nothing.
//
// restore_project() first changes nothing: it writes every file the
// snapshot sets back to a temporary sibling (with its recorded mode) and
// lists what the snapshot does not hold (the sweep) and the files known to
// be created after the point. Only once all of that is staged, the steps
// are listed in a folder of kept versions (kept_versions.h) and the caller
// has noted the restore (`before_changes`: the crash note), are files
// changed, each by one rename, its own version kept first. When a step
// fails, every step already done is undone from the kept versions, newest
// first, so the project is as it was; only when that fails too is the
// restore "incomplete", and the kept versions stay for the next start.
//
// Entries that can never be restored (data that does not decode, a path
// outside the project, a name the file system cannot hold) are skipped and
// named and the rest goes on; a failure that may pass (a full disk, a
// read-only file, a folder where a file goes, a snapshot that cannot be
// read to its end) changes nothing.
//
// A completed restore leaves its kept versions for the caller to release
// once the chat is cut (KeptVersions::mark_done, then release). Pure file
// work: any thread, no UI.
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>
#include <vector>

#include "core/common/result.h"
#include "core/session/kept_versions.h"
#include "core/session/project_snapshot.h"

namespace zelo::session {

struct RestoreRequest {
  QString root;
  // The snapshot the files go back to (nothing: only `remove_files`), with
  // its index as read when the point was chosen.
  std::optional<QString> snapshot;
  SnapshotIndex index;
  // The size-limit setting, for a snapshot that does not record its own.
  qint64 setting_max_file_bytes = kDefaultSnapshotFileLimit;
  // Files known to be created after the restore point (relative paths),
  // removed with the rest; one that no longer exists is passed over.
  QStringList remove_files;
  // Folders later replies made (relative): removed when empty once every
  // file is in place (never one the snapshot found present), before the
  // folders left empty are (workspace::cleanup_empty_dirs).
  QStringList remove_folders;
};

struct RestoreOptions {
  // The room left on the volume of a folder (nothing: unknown); the
  // default asks the file system. A restore leaves the write gateway's
  // margin free.
  std::function<std::optional<uint64_t>(const QString& folder)> free_space;
  // Runs before each change of a project file, with its path (tests: a
  // fault at that moment).
  std::function<void(const QString& path)> before_change;
};

// An entry of the snapshot that can never be restored, left as it is.
struct SkippedEntry {
  QString path;
  QString reason;
};

struct RestoreReport {
  enum class Outcome {
    Done,            // every file is at the restore point (skipped entries aside)
    NothingChanged,  // it could not finish; every file is as it was
    Incomplete,      // it could not finish, and not every file could be put back
  };
  Outcome outcome = Outcome::Done;
  // A snapshot that holds no file, or no project: nothing was done.
  bool nothing_to_do = false;
  int written = 0;
  // Files that already held the snapshot's bytes (and mode): left alone.
  int unchanged = 0;
  QStringList removed;
  // Empty folders later replies made, removed.
  QStringList removed_folders;
  std::vector<SkippedEntry> skipped;
  // Why it could not finish (names the file).
  QString failure;
  // Set back, then put back as they were.
  QStringList put_back;
  // Incomplete: files still at the restore point's version, and files
  // still removed; their own versions are in the kept folder.
  QStringList at_point;
  QStringList removed_kept;
  // The kept versions: to release once a Done restore's chat is cut; kept
  // for the next start when Incomplete; gone otherwise.
  std::optional<KeptVersions> kept;
};

// See the header comment. `before_changes` gets the folder of kept versions
// before any project file changes (its failure changes nothing and is the
// reason given).
RestoreReport restore_project(const RestoreRequest& request, const QString& app_dir,
                              const std::function<common::Result<void>(const KeptVersions&)>& before_changes = {},
                              const RestoreOptions& options = {});

}  // namespace zelo::session
