/*
 * Replaces files whole, reads them whole and creates uniquely named ones, working on descriptors
 * once a path has passed native_path. The atomic writes all end in the atomic_write_at that takes
 * a writer: it checks the target, fills a temporary beside it, sets the mode, syncs, closes and
 * renames, so the target's name changes hands only after the content is complete. A MadeFile
 * record follows the temporary and is told when that name is gone. The file-creating functions and
 * read_regular_file also report through errno, so their clean-up must not disturb it.
 */
#include "core/common/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <climits>
#include <cstring>

#include "core/common/ids.h"
#include "core/common/os_error_text.h"
#include "core/common/unique_fd.h"

namespace zelo::common {
namespace {

constexpr long kDefaultNameLimit = 255;
// Random hex digits in a temporary name.
constexpr int kUniqueDigits = 12;

QString errno_text(const char* what, int err) {
  return QString::fromUtf8(what) + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(err));
}

// The first `size` bytes of UTF-8 text, moved back so that no character is
// cut in two.
QByteArray utf8_head(const QByteArray& text, qsizetype size) {
  if (size <= 0) return {};
  // Besides saving work, this keeps text.at(size) below inside the array. For the three bytes 61
  // C3 A9 ("aé") and size 2, the byte at 2 is a continuation byte, so the cut moves back to 1 and
  // leaves "a".
  if (size >= text.size()) return text;
  while (size > 0 && (static_cast<unsigned char>(text.at(static_cast<int>(size))) & 0xC0) == 0x80) --size;
  return text.left(size);
}

}  // namespace

Result<QByteArray> native_path(const QString& path) {
  if (path.isEmpty()) return Err(os_error_text(ENOENT, path));
  const QByteArray native = QFile::encodeName(path);
  // Decoding the encoded name must give the same path back; a character replaced during encoding
  // would otherwise make the call act on a different name.
  if (path.contains(QChar(u'\0')) || native.contains('\0') || QFile::decodeName(native) != path) {
    return Err(QStringLiteral("Invalid path: it holds a character that a file name cannot hold: '") +
               printable_path(path) + QStringLiteral("'"));
  }
  return native;
}

QString printable_path(const QString& path) {
  QString out = path;
  out.replace(QChar(u'\0'), QStringLiteral("\\0"));
  return out;
}

long file_name_limit(const QString& dir) {
  const auto native = native_path(dir);
  if (!native) return kDefaultNameLimit;
  errno = 0;
  const long limit = ::pathconf(native->constData(), _PC_NAME_MAX);
  // pathconf answers -1 both on an error and where no fixed limit exists; both cases fall back to
  // 255.
  return limit > 0 ? limit : kDefaultNameLimit;
}

QByteArray fitted_sibling_name(const QByteArray& name, const QByteArray& suffix, long limit) {
  if (name.size() + suffix.size() <= limit) return name + suffix;
  const QByteArray digest = QByteArray::fromStdString(sha1_hex(std::string_view(name.constData(), name.size())));
  // The tag takes 17 bytes. For a 260-byte ASCII name, the suffix ".bak" and a limit of 255, the
  // head keeps 255 - 4 - 17 = 234 bytes, and the result is exactly 255 long.
  const QByteArray tag = "~" + digest.left(16);
  return utf8_head(name, limit - suffix.size() - tag.size()) + tag + suffix;
}

bool write_all(int fd, const char* data, size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

Result<QByteArray> read_regular_file(const QString& path, qint64 max_bytes) {
  const auto native = native_path(path);
  if (!native) {
    errno = EINVAL;
    return Err(native.error());
  }
  // Non-blocking, so that a FIFO at the path never holds the caller up.
  const int fd = ::open(native->constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return Err(os_error_text(errno, path));
  // close may change errno, so the code is passed in by value and set again afterwards.
  auto fail = [&](int err, const QString& why) -> Result<QByteArray> {
    ::close(fd);
    errno = err;
    return Err(why);
  };
  struct stat st {};
  // Asking the open descriptor, not the path, means that the type and size belong to the very file
  // read below, even if the path is replaced meanwhile.
  if (::fstat(fd, &st) != 0) return fail(errno, os_error_text(errno, path));
  if (S_ISDIR(st.st_mode)) return fail(EISDIR, os_error_text(EISDIR, path));
  if (!S_ISREG(st.st_mode)) {
    return fail(EINVAL, QStringLiteral("Not a regular file: '") + printable_path(path) + QStringLiteral("'"));
  }
  // The size is checked again while reading: the file may grow meanwhile.
  const auto over_limit = [max_bytes](qint64 size) { return max_bytes >= 0 && size > max_bytes; };
  if (over_limit(st.st_size)) return fail(EFBIG, os_error_text(EFBIG, path));
  QByteArray out;
  char buffer[1 << 16];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(errno, os_error_text(errno, path));
    }
    if (n == 0) break;
    // Even without a caller's limit the total stays under INT_MAX, and the sum is made in 64 bits
    // so that the test itself cannot overflow.
    if (static_cast<int64_t>(out.size()) + n > INT_MAX - 64 || over_limit(out.size() + n))
      return fail(EFBIG, os_error_text(EFBIG, path));
    out.append(buffer, static_cast<int>(n));
  }
  ::close(fd);
  return out;
}

long file_name_limit_at(int dir_fd) {
  errno = 0;
  const long limit = ::fpathconf(dir_fd, _PC_NAME_MAX);
  return limit > 0 ? limit : kDefaultNameLimit;
}

int create_recorded_file_at(int dir_fd, const QByteArray& name, unsigned mode, MadeFile& record,
                            const MadeFileNote& note) {
  record = note_making(dir_fd, name, note);
  const int fd = ::openat(dir_fd, name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
  const int err = errno;
  if (fd >= 0) {
    record.made(fd);
  } else {
    record.gone();
    record = MadeFile();
  }
  // create_unique_file_at decides by this errno whether to try another name, so the record calls
  // above must not leave their own value in it.
  errno = err;
  return fd;
}

int create_unique_file_at(int dir_fd, const QByteArray& prefix, const QByteArray& suffix, unsigned mode,
                          QByteArray& created_name, MadeFile* record, const MadeFileNote& note) {
  // With a limit of 255 and the suffix ".tmp", the prefix may take 255 - 12 - 4 = 239 bytes. Only
  // the prefix is cut; the random digits and the suffix stay whole.
  const long room = file_name_limit_at(dir_fd) - kUniqueDigits - suffix.size();
  const QByteArray fitted_prefix = utf8_head(prefix, room);
  for (int attempt = 0; attempt < 16; ++attempt) {
    const QByteArray name = fitted_prefix + QByteArray::fromStdString(uuid4_hex().substr(0, kUniqueDigits)) + suffix;
    MadeFile made;
    const int fd = record ? create_recorded_file_at(dir_fd, name, mode, made, note)
                          : ::openat(dir_fd, name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd >= 0) {
      created_name = name;
      if (record) *record = std::move(made);
      return fd;
    }
    // Only a taken name is worth another try with new digits; other errors would come back each
    // time.
    if (errno != EEXIST) return -1;
  }
  errno = EEXIST;
  return -1;
}

int create_unique_file(const QString& dir, const QString& prefix, const QString& suffix, unsigned mode,
                       QString& created_path, MadeFile* record, const MadeFileNote& note) {
  const auto native_dir = native_path(dir);
  if (!native_dir) {
    errno = EINVAL;
    return -1;
  }
  UniqueFd dir_fd(::open(native_dir->constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir_fd) return -1;
  QByteArray name;
  const int fd =
      create_unique_file_at(dir_fd.get(), QFile::encodeName(prefix), QFile::encodeName(suffix), mode, name, record, note);
  if (fd >= 0) created_path = QDir(dir).filePath(QFile::decodeName(name));
  return fd;
}

Result<void> atomic_write_at(int dir_fd, const QByteArray& name, const QByteArray& data,
                             const AtomicWriteOptions& options, const QString& shown) {
  return atomic_write_at(
      dir_fd, name, [&](int fd) { return write_all(fd, data.constData(), static_cast<size_t>(data.size())); }, options,
      shown);
}

Result<void> atomic_write_at(int dir_fd, const QByteArray& name, const ContentWriter& fill,
                             const AtomicWriteOptions& options, const QString& shown) {
  if (name.isEmpty() || name.contains('/') || name == "." || name == "..")
    return Err(QStringLiteral("not a file name: ") + printable_path(shown));
  // The temporary's name is shortened to fit, so without this test a target name that is too long
  // would fail only at the rename, after all the content had been written.
  if (name.size() > file_name_limit_at(dir_fd)) return Err(os_error_text(ENAMETOOLONG, shown));

  struct stat st {};
  unsigned mode = options.new_file_mode;
  if (::fstatat(dir_fd, name.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
    if (S_ISLNK(st.st_mode) && !options.replace_symlink) {
      return Err(QStringLiteral("refusing to replace a symbolic link: ") + shown);
    }
    if (S_ISDIR(st.st_mode)) return Err(QStringLiteral("target is a folder: ") + shown);
    // The mask keeps the permission bits together with set-user-ID, set-group-ID and sticky. A
    // replaced symbolic link does not pass on its mode; the new file gets new_file_mode.
    if (S_ISREG(st.st_mode)) mode = st.st_mode & 07777;
  }

  QByteArray tmp_name;
  MadeFile record;
  // Mode 0600 keeps other users out of the half-written content; fchmod sets the final mode once
  // it is complete, unaffected by the umask.
  const int fd = create_unique_file_at(dir_fd, "." + name + ".", ".tmp", 0600, tmp_name, &record, options.journal_note);
  if (fd < 0) return Err(errno_text("cannot create temporary file", errno));

  const auto remove_temporary = [&] {
    ::unlinkat(dir_fd, tmp_name.constData(), 0);
    record.gone();
  };
  auto fail = [&](const char* what) -> Result<void> {
    const int err = errno;
    ::close(fd);
    remove_temporary();
    return Err(errno_text(what, err));
  };
  errno = 0;
  if (!fill(fd)) {
    // errno was cleared before the writer ran, so a writer that fails without setting it is
    // reported as EIO, not with a stale error.
    if (errno == 0) errno = EIO;
    return fail("write failed");
  }
  if (::fchmod(fd, mode) != 0) return fail("cannot set file mode");
  struct stat written {};
  const bool written_known = options.placed && ::fstat(fd, &written) == 0;
  // Whole: what it looks like now tells a later sweep it is still ours.
  record.written(fd);
  // The data must reach the disk before the rename, or a crash could leave the target's name on a
  // file with missing content.
  if (options.sync_to_disk && ::fsync(fd) != 0) return fail("fsync failed");
  // This does not go through `fail`, which would close the descriptor a second time and could hit
  // one that another thread has just been given.
  if (::close(fd) != 0) {
    const int err = errno;
    remove_temporary();
    return Err(errno_text("close failed", err));
  }
  if (::renameat(dir_fd, tmp_name.constData(), dir_fd, name.constData()) != 0) {
    const int err = errno;
    remove_temporary();
    return Err(errno_text("rename failed", err));
  }
  record.gone();
  if (options.placed) {
    struct stat now {};
    // Device and inode tell whether the name still leads to the file renamed here.
    const bool same = written_known && ::fstatat(dir_fd, name.constData(), &now, AT_SYMLINK_NOFOLLOW) == 0 &&
                      now.st_dev == written.st_dev && now.st_ino == written.st_ino &&
                      // Nothing wrote into it since: the rename moves the
                      // change time only.
                      now.st_size == written.st_size && now.st_mtim.tv_sec == written.st_mtim.tv_sec &&
                      now.st_mtim.tv_nsec == written.st_mtim.tv_nsec;
    *options.placed = {};
    if (same) *options.placed = now;
  }
  // The rename survives a crash once the folder is on disk too.
  if (options.sync_to_disk) ::fsync(dir_fd);
  return Ok();
}

Result<void> atomic_write_file(const QString& path, const QByteArray& data, const AtomicWriteOptions& options) {
  return atomic_write_file(
      path, [&](int fd) { return write_all(fd, data.constData(), static_cast<size_t>(data.size())); }, options);
}

Result<void> atomic_write_file(const QString& path, const ContentWriter& fill, const AtomicWriteOptions& options) {
  const auto checked = native_path(path);
  if (!checked) return Err(checked.error());
  const QFileInfo info(path);
  const QString dir = info.absolutePath();
  if (options.create_parents && !QDir().mkpath(dir)) return Err(QStringLiteral("cannot create folder ") + dir);
  // The folder is opened only after mkpath may have made it; from here on the write is tied to
  // this descriptor, and the full path serves only for messages.
  UniqueFd dir_fd(::open(QFile::encodeName(dir).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir_fd) return Err(os_error_text(errno, dir));
  return atomic_write_at(dir_fd.get(), QFile::encodeName(info.fileName()), fill, options, path);
}

}  // namespace zelo::common
