#include "core/common/set_aside_folder.h"

#include <QFile>
#include <atomic>
#include <cerrno>
#include <cstdlib>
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

// A new name in the folder: folders are private to one batch at a time,
// the counter keeps names apart within the process.
QByteArray next_name(const QString& folder) {
  static std::atomic<unsigned long long> counter{0};
  return QFile::encodeName(folder) + '/' + QByteArray::number(++counter);
}

// The names of the entries of an open folder, without "." and "..".
std::vector<QByteArray> entry_names(int dir_fd) {
  std::vector<QByteArray> names;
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

std::optional<QString> make_set_aside_folder(const QString& parent) {
  const auto native = native_path(parent);
  if (!native) return std::nullopt;
  QByteArray pattern = *native + '/' + kPrefix + "XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) return std::nullopt;
  return QFile::decodeName(pattern);
}

bool set_aside_link(const QString& folder, const QByteArray& native_path) {
  return ::link(native_path.constData(), next_name(folder).constData()) == 0;
}

bool set_aside_move(const QString& folder, const QByteArray& native_path) {
  return ::rename(native_path.constData(), next_name(folder).constData()) == 0;
}

void remove_set_aside_folders(const QString& parent, const StopEvent* stop) {
  const auto native = native_path(parent);
  if (!native) return;
  UniqueFd parent_fd(::open(native->constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!parent_fd.valid()) return;
  for (const QByteArray& name : entry_names(parent_fd.get())) {
    if (!name.startsWith(kPrefix)) continue;
    // Never entered through a link.
    UniqueFd folder(::openat(parent_fd.get(), name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!folder.valid()) continue;
    for (const QByteArray& entry : entry_names(folder.get())) {
      if (stop && stop->is_set()) return;
      // unlinkat without AT_REMOVEDIR refuses folders and removes a link itself.
      ::unlinkat(folder.get(), entry.constData(), 0);
    }
    ::unlinkat(parent_fd.get(), name.constData(), AT_REMOVEDIR);
  }
}

}  // namespace zelo::common
