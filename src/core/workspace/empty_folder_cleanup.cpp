#include "core/workspace/empty_folder_cleanup.h"

#include <QFile>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "core/common/atomic_file.h"
#include "core/common/unique_fd.h"
#include "core/workspace/snapshot_folder_rules.h"

namespace zelo::workspace {
namespace {

// The names of the subfolders of the folder `fd` that the clean-up may
// enter: real folders (no links), not skipped by snapshots. Read whole
// before anything is removed, since removing while reading a folder may
// skip entries.
std::vector<std::string> enterable_subfolders(int fd) {
  std::vector<std::string> names;
  const int listing_fd = ::dup(fd);
  if (listing_fd < 0) return names;
  DIR* dir = ::fdopendir(listing_fd);
  if (!dir) {
    ::close(listing_fd);
    return names;
  }
  while (const dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    bool is_dir = entry->d_type == DT_DIR;
    if (entry->d_type == DT_UNKNOWN) {
      struct stat st {};
      is_dir = ::fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
    }
    if (is_dir && !should_ignore_snapshot_dir(QFile::decodeName(name.c_str()))) names.push_back(name);
  }
  ::closedir(dir);
  return names;
}

struct Frame {
  common::UniqueFd fd;
  std::string name;  // in the parent folder (empty for the root)
  std::string rel;   // below the root, '/' between names (empty for the root)
  std::vector<std::string> children;
  size_t next = 0;
};

}  // namespace

int cleanup_empty_dirs(const QString& root, const QSet<QString>& keep) {
  if (root.isEmpty()) return 0;
  const auto native = common::native_path(root);
  if (!native) return 0;
  common::UniqueFd root_fd(::open(native->constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!root_fd) return 0;

  // Depth first with an explicit stack, so that a very deep tree costs
  // memory, not the thread's stack; a folder that cannot be opened (also
  // for want of descriptors) is skipped.
  int removed = 0;
  std::vector<Frame> stack;
  std::vector<std::string> top_children = enterable_subfolders(root_fd.get());
  stack.push_back(Frame{std::move(root_fd), std::string(), std::string(), std::move(top_children), 0});
  while (!stack.empty()) {
    Frame& top = stack.back();
    if (top.next < top.children.size()) {
      const std::string child = top.children[top.next++];
      common::UniqueFd child_fd(
          ::openat(top.fd.get(), child.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (!child_fd) continue;
      std::vector<std::string> grandchildren = enterable_subfolders(child_fd.get());
      std::string rel = top.rel.empty() ? child : top.rel + '/' + child;
      stack.push_back(Frame{std::move(child_fd), child, std::move(rel), std::move(grandchildren), 0});
      continue;
    }
    const std::string name = std::move(top.name);
    const bool kept = !keep.isEmpty() && keep.contains(QFile::decodeName(top.rel.c_str()));
    stack.pop_back();
    if (stack.empty()) break;  // the root stays
    if (kept) continue;
    // Succeeds only for a folder that is empty now.
    if (::unlinkat(stack.back().fd.get(), name.c_str(), AT_REMOVEDIR) == 0) ++removed;
  }
  return removed;
}

}  // namespace zelo::workspace
