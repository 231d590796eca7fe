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
#include "core/common/set_aside_folder.h"
#include "core/common/unique_fd.h"

namespace zelo::common {
namespace {

constexpr unsigned kNewFileMode = 0644;

// Flushes the file system that holds `dir`; false when it reports a
// failure (the data may then not be on disk).
bool sync_file_system_of(const QByteArray& dir) {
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

void StagedWrites::discard() {
  for (const Staged& staged : staged_) ::unlink(staged.temp.constData());
  staged_.clear();
  bytes_ = 0;
}

Result<void> StagedWrites::stage(const QString& path, const QByteArray& data, std::optional<unsigned> mode,
                                 const QString& label) {
  const auto checked = native_path(path);
  if (!checked) return Err(checked.error());
  const QFileInfo info(path);
  const QString dir = info.absolutePath();
  if (!QDir().mkpath(dir)) return Err(QStringLiteral("cannot create folder ") + dir);
  if (QFile::encodeName(info.fileName()).size() > file_name_limit(dir)) return Err(os_error_text(ENAMETOOLONG, path));

  unsigned file_mode = kNewFileMode;
  struct stat st {};
  if (::lstat(checked->constData(), &st) == 0) {
    if (S_ISLNK(st.st_mode)) return Err(QStringLiteral("refusing to replace a symbolic link: ") + path);
    if (S_ISDIR(st.st_mode)) return Err(QStringLiteral("target is a folder: ") + path);
    if (S_ISREG(st.st_mode)) file_mode = st.st_mode & 07777;
  }
  if (mode) file_mode = *mode & 0777;

  QString temp;
  UniqueFd fd(create_unique_file(dir, QStringLiteral(".") + info.fileName() + QStringLiteral("."),
                                 QLatin1String(kStagedTemporarySuffix), 0600, temp));
  if (!fd.valid()) return Err(os_error_text(errno, dir));
  Staged staged{QFile::encodeName(temp), *checked, label.isEmpty() ? path : label, 0};
  const auto fail = [&](int err) -> Result<void> {
    ::unlink(staged.temp.constData());
    return Err(os_error_text(err, path));
  };
  struct stat written {};
  if (!write_all(fd.get(), data.constData(), static_cast<size_t>(data.size()))) return fail(errno);
  if (::fchmod(fd.get(), file_mode) != 0 || ::fstat(fd.get(), &written) != 0) return fail(errno);
  if (::close(fd.release()) != 0) return fail(errno);
  staged.device = static_cast<unsigned long>(written.st_dev);
  staged_.push_back(std::move(staged));
  bytes_ += data.size();
  return Ok();
}

StagedWrites::Committed StagedWrites::commit() {
  Committed result;
  // One folder per file system names it for the flush.
  std::map<unsigned long, QByteArray> file_systems;
  for (const Staged& staged : staged_) file_systems.emplace(staged.device, folder_of(staged.temp));
  std::map<unsigned long, bool> flushed;
  for (const auto& [device, dir] : file_systems) flushed[device] = sync_file_system_of(dir);

  for (const Staged& staged : staged_) {
    // Only bytes known to be on disk replace a file.
    if (!flushed[staged.device] && !sync_one(staged.temp)) {
      const int err = errno;
      ::unlink(staged.temp.constData());
      result.failed.push_back({staged.label, os_error_text(err, QFile::decodeName(staged.target))});
      continue;
    }
    struct stat st {};
    const bool exists = ::lstat(staged.target.constData(), &st) == 0;
    if (exists && (S_ISLNK(st.st_mode) || S_ISDIR(st.st_mode))) {
      // The target changed since it was staged.
      ::unlink(staged.temp.constData());
      result.failed.push_back({staged.label, QStringLiteral("the target is no longer a file: ") +
                                                 QFile::decodeName(staged.target)});
      continue;
    }
    // The replaced file keeps a name in the set-aside folder, so the rename
    // below only drops a link instead of releasing the file's storage.
    if (exists && S_ISREG(st.st_mode) && !set_aside_.isEmpty()) set_aside_link(set_aside_, staged.target);
    if (::rename(staged.temp.constData(), staged.target.constData()) != 0) {
      const int err = errno;
      ::unlink(staged.temp.constData());
      result.failed.push_back({staged.label, os_error_text(err, QFile::decodeName(staged.target))});
      continue;
    }
    ++result.written;
  }
  // The renames themselves are made to last.
  for (const auto& [device, dir] : file_systems) sync_file_system_of(dir);
  staged_.clear();
  bytes_ = 0;
  return result;
}

}  // namespace zelo::common
