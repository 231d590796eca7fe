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

namespace zelo::common {
namespace {

constexpr long kDefaultNameLimit = 255;
// Random hex digits in a temporary name.
constexpr int kUniqueDigits = 12;

QString errno_text(const char* what, int err) {
  return QString::fromUtf8(what) + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(err));
}

void sync_dir(const QByteArray& dir) {
  const int dfd = ::open(dir.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
}

// The first `size` bytes of UTF-8 text, moved back so that no character is
// cut in two.
QByteArray utf8_head(const QByteArray& text, qsizetype size) {
  if (size <= 0) return {};
  if (size >= text.size()) return text;
  while (size > 0 && (static_cast<unsigned char>(text.at(static_cast<int>(size))) & 0xC0) == 0x80) --size;
  return text.left(size);
}

}  // namespace

Result<QByteArray> native_path(const QString& path) {
  if (path.isEmpty()) return Err(os_error_text(ENOENT, path));
  const QByteArray native = QFile::encodeName(path);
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
  return limit > 0 ? limit : kDefaultNameLimit;
}

QByteArray fitted_sibling_name(const QByteArray& name, const QByteArray& suffix, long limit) {
  if (name.size() + suffix.size() <= limit) return name + suffix;
  const QByteArray digest = QByteArray::fromStdString(sha1_hex(std::string_view(name.constData(), name.size())));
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

Result<QByteArray> read_regular_file(const QString& path) {
  const auto native = native_path(path);
  if (!native) {
    errno = EINVAL;
    return Err(native.error());
  }
  // Non-blocking, so that a FIFO at the path never holds the caller up.
  const int fd = ::open(native->constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return Err(os_error_text(errno, path));
  auto fail = [&](int err, const QString& why) -> Result<QByteArray> {
    ::close(fd);
    errno = err;
    return Err(why);
  };
  struct stat st {};
  if (::fstat(fd, &st) != 0) return fail(errno, os_error_text(errno, path));
  if (S_ISDIR(st.st_mode)) return fail(EISDIR, os_error_text(EISDIR, path));
  if (!S_ISREG(st.st_mode)) {
    return fail(EINVAL, QStringLiteral("Not a regular file: '") + printable_path(path) + QStringLiteral("'"));
  }
  QByteArray out;
  char buffer[1 << 16];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(errno, os_error_text(errno, path));
    }
    if (n == 0) break;
    if (static_cast<int64_t>(out.size()) + n > INT_MAX - 64) return fail(EFBIG, os_error_text(EFBIG, path));
    out.append(buffer, static_cast<int>(n));
  }
  ::close(fd);
  return out;
}

int create_unique_file(const QString& dir, const QString& prefix, const QString& suffix, unsigned mode,
                       QString& created_path) {
  const QByteArray native_suffix = QFile::encodeName(suffix);
  const long room = file_name_limit(dir) - kUniqueDigits - native_suffix.size();
  const QString fitted_prefix = QFile::decodeName(utf8_head(QFile::encodeName(prefix), room));
  for (int attempt = 0; attempt < 16; ++attempt) {
    const QString name =
        fitted_prefix + QString::fromStdString(uuid4_hex().substr(0, kUniqueDigits)) + suffix;
    const QString candidate = QDir(dir).filePath(name);
    const auto native = native_path(candidate);
    if (!native) {
      errno = EINVAL;
      return -1;
    }
    const int fd = ::open(native->constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd >= 0) {
      created_path = candidate;
      return fd;
    }
    if (errno != EEXIST) return -1;
  }
  errno = EEXIST;
  return -1;
}

Result<void> atomic_write_file(const QString& path, const QByteArray& data, const AtomicWriteOptions& options) {
  const auto checked = native_path(path);
  if (!checked) return Err(checked.error());
  const QFileInfo info(path);
  const QString dir = info.absolutePath();
  const QByteArray native_target = QFile::encodeName(info.absoluteFilePath());

  if (options.create_parents && !QDir().mkpath(dir)) return Err(QStringLiteral("cannot create folder ") + dir);
  if (QFile::encodeName(info.fileName()).size() > file_name_limit(dir)) {
    return Err(os_error_text(ENAMETOOLONG, path));
  }

  struct stat st {};
  unsigned mode = options.new_file_mode;
  if (::lstat(native_target.constData(), &st) == 0) {
    if (S_ISLNK(st.st_mode) && !options.replace_symlink) {
      return Err(QStringLiteral("refusing to replace a symbolic link: ") + path);
    }
    if (S_ISDIR(st.st_mode)) return Err(QStringLiteral("target is a folder: ") + path);
    if (S_ISREG(st.st_mode)) mode = st.st_mode & 07777;
  }

  QString tmp_path;
  const int fd = create_unique_file(dir, QStringLiteral(".") + info.fileName() + QStringLiteral("."),
                                    QStringLiteral(".tmp"), 0600, tmp_path);
  if (fd < 0) return Err(errno_text("cannot create temporary file", errno));
  const QByteArray native_tmp = QFile::encodeName(tmp_path);

  auto fail = [&](const char* what) -> Result<void> {
    const int err = errno;
    ::close(fd);
    ::unlink(native_tmp.constData());
    return Err(errno_text(what, err));
  };
  if (!write_all(fd, data.constData(), static_cast<size_t>(data.size()))) return fail("write failed");
  if (::fchmod(fd, mode) != 0) return fail("cannot set file mode");
  if (::fsync(fd) != 0) return fail("fsync failed");
  if (::close(fd) != 0) {
    const int err = errno;
    ::unlink(native_tmp.constData());
    return Err(errno_text("close failed", err));
  }
  if (::rename(native_tmp.constData(), native_target.constData()) != 0) {
    const int err = errno;
    ::unlink(native_tmp.constData());
    return Err(errno_text("rename failed", err));
  }
  sync_dir(QFile::encodeName(dir));
  return Ok();
}

}  // namespace zelo::common
