/*
 * Replaces files in batches: stage() writes each file's bytes to a temporary beside its target, a
 * flush per file system brings them to disk, and place() renames them over the targets. The list
 * of staged files is the shared state, and its done flag marks temporaries that are already
 * renamed or removed. The order matters: a rename before the flush could leave a target without
 * its content after a crash, and sync_placed() comes last because it makes the renames themselves
 * durable.
 */
#include "core/common/staged_writes.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <fcntl.h>
#include <map>
#include <sys/stat.h>
#include <unistd.h>

#include "core/common/atomic_file.h"
#include "core/common/os_error_text.h"
#include "core/common/unique_fd.h"

namespace zelo::common {
namespace {

constexpr unsigned kNewFileMode = 0644;

// Flushes the file system that holds `dir`; false when it reports a
// failure (the data may then not be on disk).
bool sync_file_system_of(const QByteArray& dir) {
  // syncfs() accepts any descriptor on the file system, so the folder serves and no staged file
  // has to be opened.
  UniqueFd fd(::open(dir.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  return fd.valid() && ::syncfs(fd.get()) == 0;
}

QByteArray folder_of(const QByteArray& native_path) {
  const int slash = native_path.lastIndexOf('/');
  return slash <= 0 ? QByteArray("/") : native_path.left(slash);
}

// Forces one file to disk on its own (after a file system flush failed).
bool sync_one(const QByteArray& native_path) {
  UniqueFd fd(::open(native_path.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  return fd.valid() && ::fsync(fd.get()) == 0;
}

}  // namespace

StagedWrites::~StagedWrites() { discard(); }

// Entries that are done are skipped, since their temporary name is no longer the batch's to
// remove.
void StagedWrites::discard() {
  for (const Staged& staged : staged_) {
    if (staged.done) continue;
    ::unlink(staged.temp.constData());
    staged.record.gone();
  }
  staged_.clear();
  bytes_ = 0;
}

// A file joins the batch only after its last step succeeded; on an earlier failure its temporary
// is removed and the batch stays as it was.
Result<void> StagedWrites::stage(const QString& path, const QByteArray& data, std::optional<unsigned> mode,
                                 const QString& label) {
  const auto checked = native_path(path);
  if (!checked) return Err(checked.error());
  const QFileInfo info(path);
  const QString dir = info.absolutePath();
  if (!QDir().mkpath(dir)) return Err(QStringLiteral("cannot create folder ") + dir);
  if (QFile::encodeName(info.fileName()).size() > file_name_limit(dir)) return Err(os_error_text(ENAMETOOLONG, path));

  // The mode is chosen in three steps: 0644 for a new file, an existing file's own bits including
  // set-id and sticky, and over both the caller's mode, cut to 0777. A file at 0755 staged without
  // a mode stays 0755.
  unsigned file_mode = kNewFileMode;
  struct stat st {};
  if (::lstat(checked->constData(), &st) == 0) {
    if (S_ISLNK(st.st_mode)) return Err(QStringLiteral("refusing to replace a symbolic link: ") + path);
    if (S_ISDIR(st.st_mode)) return Err(QStringLiteral("target is a folder: ") + path);
    if (S_ISREG(st.st_mode)) file_mode = st.st_mode & 07777;
  }
  if (mode) file_mode = *mode & 0777;

  QString temp;
  MadeFile record;
  // Its bytes are a batch's, which keeps them elsewhere (a snapshot, a
  // kept version): what a crash leaves of it is worth nothing.
  UniqueFd fd(create_unique_file(dir, QStringLiteral(".") + info.fileName() + QStringLiteral("."),
                                 QLatin1String(kStagedTemporarySuffix), 0600, temp, &record));
  if (!fd.valid()) return Err(os_error_text(errno, dir));
  Staged staged{QFile::encodeName(temp), *checked, label.isEmpty() ? path : label, 0, false, record};
  const auto fail = [&](int err) -> Result<void> {
    ::unlink(staged.temp.constData());
    staged.record.gone();
    return Err(os_error_text(err, path));
  };
  struct stat written {};
  if (!write_all(fd.get(), data.constData(), static_cast<size_t>(data.size()))) return fail(errno);
  // The temporary is created 0600 and gets its final mode only once its content is complete.
  // fstat() supplies the device by which flushes are grouped.
  if (::fchmod(fd.get(), file_mode) != 0 || ::fstat(fd.get(), &written) != 0) return fail(errno);
  // Closed by hand rather than by the destructor, because close() can still report a failed write.
  if (::close(fd.release()) != 0) return fail(errno);
  staged.device = static_cast<unsigned long>(written.st_dev);
  staged_.push_back(std::move(staged));
  bytes_ += data.size();
  return Ok();
}

std::map<unsigned long, bool> StagedWrites::flush_file_systems() const {
  // One folder per file system names it for the flush.
  std::map<unsigned long, QByteArray> file_systems;
  for (const Staged& staged : staged_)
    if (!staged.done) file_systems.emplace(staged.device, folder_of(staged.temp));
  std::map<unsigned long, bool> flushed;
  for (const auto& [device, dir] : file_systems) flushed[device] = sync_file_system_of(dir);
  return flushed;
}

Result<void> StagedWrites::flush() {
  std::map<unsigned long, bool> flushed = flush_file_systems();
  // Stops at the first file that neither flush could bring to disk. That file stays staged, so its
  // temporary remains until discard() or the destructor.
  for (const Staged& staged : staged_) {
    if (staged.done || flushed[staged.device] || sync_one(staged.temp)) continue;
    return Err(QStringLiteral("%1 could not be written to disk: %2")
                   .arg(staged.label, os_error_text(errno, QFile::decodeName(staged.temp))));
  }
  return Ok();
}

// Placed and failed files are marked done, not erased, so the indexes of the others hold until
// commit() or discard() empties the list.
Result<void> StagedWrites::place(size_t index) {
  if (index >= staged_.size() || staged_[index].done) return Err(QStringLiteral("nothing staged there"));
  Staged& staged = staged_[index];
  const auto give_up = [&](const QString& reason) -> Result<void> {
    ::unlink(staged.temp.constData());
    staged.record.gone();
    staged.done = true;
    return Err(reason);
  };
  struct stat st {};
  // A target that does not exist passes this check, as a new file has nothing to replace.
  if (::lstat(staged.target.constData(), &st) == 0 && (S_ISLNK(st.st_mode) || S_ISDIR(st.st_mode))) {
    // The target changed since it was staged.
    return give_up(QStringLiteral("the target is no longer a file: ") + QFile::decodeName(staged.target));
  }
  if (::rename(staged.temp.constData(), staged.target.constData()) != 0)
    return give_up(os_error_text(errno, QFile::decodeName(staged.target)));
  // The rename used up the temporary name, so its record is released without an unlink.
  staged.record.gone();
  staged.done = true;
  return Ok();
}

void StagedWrites::sync_placed() {
  std::map<unsigned long, QByteArray> file_systems;
  // Grouped by the targets' folders, as the temporaries' names are gone by now.
  for (const Staged& staged : staged_) file_systems.emplace(staged.device, folder_of(staged.target));
  for (const auto& [device, dir] : file_systems) sync_file_system_of(dir);
}

StagedWrites::Committed StagedWrites::commit() {
  Committed result;
  // Only bytes known to be on disk replace a file: a file that cannot be
  // flushed is left out on its own.
  std::map<unsigned long, bool> flushed = flush_file_systems();
  // One file's failure does not stop the batch: it is listed with its reason and the loop goes on.
  // Of three files with one failed flush, written is 2 and failed has one entry.
  for (size_t i = 0; i < staged_.size(); ++i) {
    Staged& staged = staged_[i];
    if (!flushed[staged.device] && !sync_one(staged.temp)) {
      // Saved first, because the unlink may overwrite errno.
      const int err = errno;
      ::unlink(staged.temp.constData());
      staged.record.gone();
      staged.done = true;
      result.failed.push_back({staged.label, os_error_text(err, QFile::decodeName(staged.target))});
      continue;
    }
    if (auto placed = place(i); !placed) {
      result.failed.push_back({staged.label, placed.error()});
      continue;
    }
    ++result.written;
  }
  // The renames themselves are made to last.
  sync_placed();
  staged_.clear();
  bytes_ = 0;
  return result;
}

}  // namespace zelo::common
