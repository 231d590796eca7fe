#include "core/common/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFileInfo>
#include <cerrno>
#include <cstring>

#include "core/common/ids.h"

namespace zelo::common {
namespace {

std::string errno_text(const char* what, int err) { return std::string(what) + ": " + std::strerror(err); }

void sync_dir(const QByteArray& dir) {
  const int dfd = ::open(dir.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
}

}  // namespace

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


int create_unique_file(const QString& dir, const QString& prefix, const QString& suffix, unsigned mode,
                       QString& created_path) {
  for (int attempt = 0; attempt < 16; ++attempt) {
    const QString name = prefix + QString::fromStdString(uuid4_hex().substr(0, 12)) + suffix;
    const QString candidate = QDir(dir).filePath(name);
    const QByteArray native = QFile::encodeName(candidate);
    const int fd = ::open(native.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd >= 0) {
      created_path = candidate;
      return fd;
    }
    if (errno != EEXIST) return -1;
  }
  errno = EEXIST;
  return -1;
}

OpResult atomic_write_file(const QString& path, const QByteArray& data, const AtomicWriteOptions& options) {
  const QFileInfo info(path);
  const QString dir = info.absolutePath();
  const QByteArray native_target = QFile::encodeName(info.absoluteFilePath());

  if (options.create_parents && !QDir().mkpath(dir)) {
    return OpResult::failure("cannot create folder " + dir.toStdString());
  }

  struct stat st {};
  unsigned mode = options.new_file_mode;
  if (::lstat(native_target.constData(), &st) == 0) {
    if (S_ISLNK(st.st_mode) && !options.replace_symlink) {
      return OpResult::failure("refusing to replace a symbolic link: " + path.toStdString());
    }
    if (S_ISDIR(st.st_mode)) return OpResult::failure("target is a folder: " + path.toStdString());
    if (S_ISREG(st.st_mode)) mode = st.st_mode & 07777;
  }

  QString tmp_path;
  const int fd = create_unique_file(dir, QStringLiteral(".") + info.fileName() + QStringLiteral("."),
                                    QStringLiteral(".tmp"), 0600, tmp_path);
  if (fd < 0) return OpResult::failure(errno_text("cannot create temporary file", errno));
  const QByteArray native_tmp = QFile::encodeName(tmp_path);

  auto fail = [&](const char* what) {
    const int err = errno;
    ::close(fd);
    ::unlink(native_tmp.constData());
    return OpResult::failure(errno_text(what, err));
  };
  if (!write_all(fd, data.constData(), static_cast<size_t>(data.size()))) return fail("write failed");
  if (::fchmod(fd, mode) != 0) return fail("cannot set file mode");
  if (::fsync(fd) != 0) return fail("fsync failed");
  if (::close(fd) != 0) {
    const int err = errno;
    ::unlink(native_tmp.constData());
    return OpResult::failure(errno_text("close failed", err));
  }
  if (::rename(native_tmp.constData(), native_target.constData()) != 0) {
    const int err = errno;
    ::unlink(native_tmp.constData());
    return OpResult::failure(errno_text("rename failed", err));
  }
  sync_dir(QFile::encodeName(dir));
  return OpResult::success();
}

}  // namespace zelo::common
