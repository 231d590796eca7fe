#include "core/common/beneath_dir.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <QList>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <optional>

namespace zelo::common {
namespace {

constexpr int kDirFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;

// Set once the kernel has said it has no openat2; the walk serves from then.
std::atomic<bool> openat2_missing{false};

BeneathDir refused(int error, bool link = false) {
  BeneathDir out;
  out.error = error;
  out.link_in_way = link;
  return out;
}

// The components of `relative`, or nothing for a path this does not take.
std::optional<QList<QByteArray>> components(const QByteArray& relative) {
  if (relative.startsWith('/')) return std::nullopt;
  QList<QByteArray> out;
  for (const QByteArray& part : relative.split('/')) {
    if (part.isEmpty()) continue;
    if (part == "." || part == "..") return std::nullopt;
    out.push_back(part);
  }
  return out;
}

int openat2_dir(int base_fd, const char* relative) {
#ifdef SYS_openat2
  struct open_how how;
  std::memset(&how, 0, sizeof how);
  how.flags = kDirFlags;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
  return static_cast<int>(::syscall(SYS_openat2, base_fd, relative, &how, sizeof how));
#else
  (void)base_fd;
  (void)relative;
  errno = ENOSYS;
  return -1;
#endif
}

}  // namespace

BeneathDir open_dir_beneath_by_walk(int base_fd, const QByteArray& relative, bool create_missing) {
  const auto parts = components(relative);
  if (!parts) return refused(EINVAL);
  UniqueFd current(::fcntl(base_fd, F_DUPFD_CLOEXEC, 0));
  if (!current) return refused(errno);
  for (const QByteArray& part : *parts) {
    int fd = ::openat(current.get(), part.constData(), kDirFlags | O_NOFOLLOW);
    if (fd < 0 && errno == ENOENT && create_missing) {
      if (::mkdirat(current.get(), part.constData(), 0777) != 0 && errno != EEXIST) return refused(errno);
      fd = ::openat(current.get(), part.constData(), kDirFlags | O_NOFOLLOW);
    }
    if (fd < 0) {
      const int error = errno;
      struct stat st {};
      if (::fstatat(current.get(), part.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))
        return refused(ELOOP, /*link=*/true);
      return refused(error);
    }
    current.reset(fd);
  }
  BeneathDir out;
  out.fd = std::move(current);
  return out;
}

BeneathDir open_dir_beneath(int base_fd, const QByteArray& relative, bool create_missing) {
  const auto parts = components(relative);
  if (!parts) return refused(EINVAL);
  if (parts->isEmpty() || openat2_missing.load(std::memory_order_relaxed))
    return open_dir_beneath_by_walk(base_fd, relative, create_missing);
  const int fd = openat2_dir(base_fd, relative.constData());
  if (fd >= 0) {
    BeneathDir out;
    out.fd.reset(fd);
    return out;
  }
  switch (errno) {
    case ELOOP:  // a link on the way
    case EXDEV:  // a way out of the base
      return refused(ELOOP, /*link=*/true);
    case ENOSYS:
      openat2_missing.store(true, std::memory_order_relaxed);
      break;
    case ENOENT:
      if (!create_missing) return refused(ENOENT);
      break;  // the walk creates what is missing, folder by folder
    case EAGAIN:  // a rename raced the lookup: the walk decides
    case EPERM:   // a sandbox that filters the call
    case E2BIG:
    case EINVAL:
      break;
    default:
      return refused(errno);
  }
  return open_dir_beneath_by_walk(base_fd, relative, create_missing);
}

}  // namespace zelo::common
