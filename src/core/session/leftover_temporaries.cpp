#include "core/session/leftover_temporaries.h"

#include <QDir>
#include <QFile>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <spdlog/spdlog.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/common/atomic_file.h"
#include "core/common/stop_event.h"
#include "core/common/unique_fd.h"
#include "core/logging/process_timeline.h"
#include "core/logging/qstring_format.h"
#include "core/session/project_snapshot.h"
#include "core/workspace/snapshot_folder_rules.h"

namespace zelo::session {
namespace {

qint64 seconds_of(const QDateTime& when) { return when.toSecsSinceEpoch(); }

// Removes the entry `name` of the open folder when it is a regular file of
// a matching name last changed before `cutoff` (epoch seconds).
void remove_if_stale(int dir_fd, const char* name, qint64 cutoff, LeftoverSweep& sweep) {
  struct stat st {};
  if (::fstatat(dir_fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) return;
  if (static_cast<qint64>(st.st_mtim.tv_sec) >= cutoff) return;
  if (::unlinkat(dir_fd, name, 0) != 0) return;
  ++sweep.removed;
  sweep.bytes += st.st_size;
}

// Walks one folder (opened without following a link), removing stale write
// temporaries, then its subfolders that snapshots do not skip.
void sweep_folder(int dir_fd, qint64 cutoff, const common::StopEvent* stop, int depth, LeftoverSweep& sweep) {
  if (depth > 256 || (stop && stop->is_set())) return;
  const int listing_fd = ::dup(dir_fd);
  if (listing_fd < 0) return;
  DIR* dir = ::fdopendir(listing_fd);
  if (!dir) {
    ::close(listing_fd);
    return;
  }
  std::vector<QByteArray> folders;
  while (const dirent* entry = ::readdir(dir)) {
    const QByteArray name(entry->d_name);
    if (name == "." || name == "..") continue;
    if (common::is_write_temporary_name(name)) {
      remove_if_stale(dir_fd, entry->d_name, cutoff, sweep);
      continue;
    }
    if (entry->d_type == DT_DIR || entry->d_type == DT_UNKNOWN) folders.push_back(name);
  }
  ::closedir(dir);
  for (const QByteArray& name : folders) {
    if (workspace::should_ignore_snapshot_dir(QFile::decodeName(name))) continue;
    common::UniqueFd child(::openat(dir_fd, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (child.valid()) sweep_folder(child.get(), cutoff, stop, depth + 1, sweep);
  }
}

}  // namespace

LeftoverSweep remove_stale_write_temporaries(const QString& root, const QDateTime& older_than,
                                             const common::StopEvent* stop) {
  LeftoverSweep sweep;
  const auto native = common::native_path(root);
  if (root.isEmpty() || !native) return sweep;
  common::UniqueFd fd(::open(native->constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd.valid()) return sweep;
  sweep_folder(fd.get(), seconds_of(older_than), stop, 0, sweep);
  if (sweep.removed > 0)
    spdlog::info("Removed {} temporary file(s) ({} bytes) that an interrupted write left in {}", sweep.removed,
                 sweep.bytes, root);
  return sweep;
}

LeftoverSweep remove_stale_snapshot_temporaries(const QString& snapshots_dir, const QDateTime& older_than) {
  LeftoverSweep sweep;
  const auto native = common::native_path(snapshots_dir);
  if (snapshots_dir.isEmpty() || !native) return sweep;
  common::UniqueFd fd(::open(native->constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd.valid()) return sweep;
  const qint64 cutoff = seconds_of(older_than);
  const int listing_fd = ::dup(fd.get());
  DIR* dir = listing_fd >= 0 ? ::fdopendir(listing_fd) : nullptr;
  if (!dir) {
    if (listing_fd >= 0) ::close(listing_fd);
    return sweep;
  }
  const QByteArray prefix(kSnapshotTempPrefix), suffix(kSnapshotTempSuffix);
  while (const dirent* entry = ::readdir(dir)) {
    if (common::is_unique_file_name(QByteArray(entry->d_name), prefix, suffix))
      remove_if_stale(fd.get(), entry->d_name, cutoff, sweep);
  }
  ::closedir(dir);
  if (sweep.removed > 0)
    spdlog::info("Removed {} unfinished snapshot file(s) ({} bytes)", sweep.removed, sweep.bytes);
  return sweep;
}

QDateTime process_start_time() {
  const QDateTime now = QDateTime::currentDateTimeUtc();
  const double running = logging::seconds_since_process_start();
  if (running < 0) return now;
  return now.addMSecs(-static_cast<qint64>(running * 1000.0) - 1000);
}

}  // namespace zelo::session
