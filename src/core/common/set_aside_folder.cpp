/*
 * Deletes flat folders through open descriptors: the parent is opened once, and each folder and
 * entry is then reached relative to its descriptor, so a path renamed meanwhile cannot redirect a
 * deletion. Both public ways in end in the overload that takes a parent descriptor.
 */
#include "core/common/set_aside_folder.h"

#include <QFile>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "core/common/atomic_file.h"
#include "core/common/stop_event.h"
#include "core/common/unique_fd.h"

namespace zelo::common {
namespace {

constexpr char kPrefix[] = ".set-aside-";

// The names of the entries of an open folder, without "." and "..".
std::vector<QByteArray> entry_names(int dir_fd) {
  std::vector<QByteArray> names;
  // closedir() closes the descriptor it was given, so it gets a duplicate and the caller's stays
  // open. The two share one read position, so a folder is listed once per open.
  const int fd = ::dup(dir_fd);
  if (fd < 0) return names;
  DIR* dir = ::fdopendir(fd);
  if (!dir) {
    ::close(fd);
    return names;
  }
  while (const dirent* entry = ::readdir(dir)) {
    const QByteArray name(entry->d_name);
    if (name != "." && name != "..") names.push_back(name);
  }
  ::closedir(dir);
  return names;
}

}  // namespace

bool remove_folder_of_files(int parent_fd, const QByteArray& name, const StopEvent* stop) {
  // Never entered through a link.
  UniqueFd folder(::openat(parent_fd, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!folder.valid()) return false;
  for (const QByteArray& entry : entry_names(folder.get())) {
    if (stop && stop->is_set()) return false;
    // unlinkat without AT_REMOVEDIR refuses folders and removes a link itself.
    ::unlinkat(folder.get(), entry.constData(), 0);
  }
  // Single failures above are not checked: whatever stayed makes this removal fail, and that is
  // the result.
  return ::unlinkat(parent_fd, name.constData(), AT_REMOVEDIR) == 0;
}

bool remove_folder_of_files(const QString& folder, const StopEvent* stop) {
  const auto native = native_path(folder);
  if (!native) return false;
  const int slash = native->lastIndexOf('/');
  // "/data/x" splits into "/data" and "x"; "/x" has its slash at 0, so its parent is "/".
  const QByteArray parent = slash <= 0 ? QByteArray("/") : native->left(slash);
  UniqueFd parent_fd(::open(parent.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  return parent_fd.valid() && remove_folder_of_files(parent_fd.get(), native->mid(slash + 1), stop);
}

void remove_set_aside_folders(const QString& parent, const StopEvent* stop) {
  const auto native = native_path(parent);
  if (!native) return;
  UniqueFd parent_fd(::open(native->constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!parent_fd.valid()) return;
  for (const QByteArray& name : entry_names(parent_fd.get())) {
    if (!name.startsWith(kPrefix)) continue;
    // A folder that cannot be removed is passed over; only a set stop ends the loop.
    if (!remove_folder_of_files(parent_fd.get(), name, stop) && stop && stop->is_set()) return;
  }
}

}  // namespace zelo::common
