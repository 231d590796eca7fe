/*
 * Creates, renames and deletes project entries with POSIX calls once their paths have been
 * settled. A typed name goes through joined_target and an existing entry through entry_location;
 * rename needs both, and joins the new name to the parent the second one found. create_file_at
 * instead hands its path to the file manager's write_file. System call failures become text in
 * os_reason, so errno has to be read, or saved, before another call can change it.
 */
#include "core/workspace/explorer_file_ops.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <spdlog/spdlog.h>
#include <string>
#include <vector>

#include "core/common/atomic_file.h"
#include "core/common/os_error_text.h"
#include "core/logging/qstring_format.h"
#include "core/workspace/file_manager.h"
#include "core/workspace/path_containment.h"

namespace zelo::workspace {

using common::Err;
using common::Ok;
using common::Result;

namespace {

QString outside_reason(const QString& path) {
  return QStringLiteral("'%1' is outside the project folder").arg(common::printable_path(path));
}

// The reason for a failed call on `path`; a name the system could not show
// exactly (not valid UTF-8) is said to be so, since the error alone would
// only say that it is missing.
QString os_reason(int err, const QString& path) {
  QString text = common::os_error_text(err, common::printable_path(path));
  if (err == ENOENT && path.contains(QChar(QChar::ReplacementCharacter))) {
    text += QStringLiteral(" (the name is not valid UTF-8 and cannot be reached by the name shown)");
  }
  return text;
}

// Removes the folder `name` of the folder `parent_fd` with everything in it.
// Entries are opened relative to their folder's descriptor and never
// followed: a link (to a folder or anywhere else) is unlinked as a link, and
// a folder swapped for a link while we work is not entered.
Result<void> remove_tree_at(int parent_fd, const std::string& name, const QString& shown) {
  const int fd = ::openat(parent_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    // A file gives ENOTDIR here and a symbolic link ENOTDIR or ELOOP. Neither is a folder to
    // enter, so the name itself is unlinked.
    if (errno == ENOTDIR || errno == ELOOP) {
      if (::unlinkat(parent_fd, name.c_str(), 0) == 0) return Ok();
    }
    // When the unlinkat above was tried and failed, errno holds its error rather than that of
    // openat.
    return Err(os_reason(errno, shown));
  }
  // On success the stream owns fd: closedir closes it, and until then fd still serves the unlinkat
  // calls below. On failure fd is still ours to close.
  DIR* dir = ::fdopendir(fd);
  if (!dir) {
    const int err = errno;
    ::close(fd);
    return Err(os_reason(err, shown));
  }
  // Names first, then removals: removing while reading a folder may skip
  // entries.
  std::vector<std::string> names;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string child = entry->d_name;
    if (child != "." && child != "..") names.push_back(child);
  }
  Result<void> result = Ok();
  for (const std::string& child : names) {
    const QString child_shown = shown + QLatin1Char('/') + QFile::decodeName(child.c_str());
    // Tried on every child without asking its type first. Files and links go at once, while a
    // folder fails with EISDIR on Linux or EPERM under POSIX and is then entered.
    if (::unlinkat(fd, child.c_str(), 0) == 0) continue;
    // Something else removed the entry after its name was read, which is the wanted outcome.
    if (errno == ENOENT) continue;
    if (errno != EISDIR && errno != EPERM) {
      result = Err(os_reason(errno, child_shown));
      break;
    }
    // A file refused with EPERM also comes here; the nested call gets ENOTDIR, its own unlinkat
    // fails again, and that error is the one reported.
    result = remove_tree_at(fd, child, child_shown);
    if (!result) break;
  }
  ::closedir(dir);
  if (!result) return result;
  // AT_REMOVEDIR removes only an empty folder, so this has to come last, and it fails if an entry
  // was added in the meantime.
  if (::unlinkat(parent_fd, name.c_str(), AT_REMOVEDIR) != 0) return Err(os_reason(errno, shown));
  return Ok();
}

// Inode numbers are unique only within one file system, so the device has to match too.
bool same_entry(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

}  // namespace

Result<QString> ExplorerFileOps::project_root() const {
  const auto root = files_.root_path();
  if (!root || root->isEmpty()) return Err(QStringLiteral("no project folder is open"));
  return *root;
}

Result<QString> ExplorerFileOps::joined_target(const QString& folder, const QString& name) const {
  const auto root = project_root();
  if (!root) return Err(root.error());
  if (name.isEmpty()) return Err(QStringLiteral("the name is empty"));
  // With folder "/p/src", the name "../a.txt" becomes "/p/a.txt" and "a/b/" becomes "/p/src/a/b";
  // a name starting with "/" takes the place of the folder. The containment check below needs this
  // folded form.
  const QString joined =
      QDir::cleanPath(name.startsWith(QLatin1Char('/')) ? name : folder + QLatin1Char('/') + name);
  if (const auto native = common::native_path(joined); !native) return Err(native.error());
  if (!files_.is_within_workspace_path(joined)) return Err(outside_reason(joined));
  return joined;
}

Result<ExplorerFileOps::Location> ExplorerFileOps::entry_location(const QString& path) const {
  const auto root = project_root();
  if (!root) return Err(root.error());
  if (const auto native = common::native_path(path); !native) return Err(native.error());
  const QString cleaned = QDir::cleanPath(path);
  const int slash = cleaned.lastIndexOf(QLatin1Char('/'));
  const QString name = slash >= 0 ? cleaned.mid(slash + 1) : cleaned;
  // The path "/" leaves an empty name, and a relative path such as "../.." still ends in ".."
  // after folding.
  if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..")) {
    return Err(outside_reason(path));
  }
  // Only the folder part is resolved: "/p/a/x" gives "/p/a", "/x" gives "/" and a bare "x" gives
  // ".". Resolving the whole path would turn a link into its target.
  const QString parent =
      canonical_path(slash > 0 ? cleaned.left(slash) : (slash == 0 ? QStringLiteral("/") : QStringLiteral(".")));
  if (parent.isEmpty()) return Err(outside_reason(path));
  const QString own = parent.endsWith(QLatin1Char('/')) ? parent + name : parent + QLatin1Char('/') + name;
  // The entry's path is built on a resolved parent, so the root has to be resolved as well for the
  // two to compare equal.
  if (own == canonical_path(*root)) {
    return Err(QStringLiteral("'%1' is the project folder itself").arg(common::printable_path(path)));
  }
  if (!files_.is_within_workspace_path(parent)) return Err(outside_reason(path));
  return Location{parent, name, own};
}

Result<QString> ExplorerFileOps::create_file(const QString& folder, const QString& name) const {
  const auto target = joined_target(folder, name);
  if (!target) return target;
  const auto native = common::native_path(*target);
  if (!native) return Err(native.error());
  // O_EXCL: never opens what exists, a dangling link included.
  const int fd = ::open(native->constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  // Folders in between are not made: "a/b.txt" fails with ENOENT when "a" is missing.
  if (fd < 0) return Err(os_reason(errno, *target));
  ::close(fd);
  spdlog::info("[EXPLORER] File created: {}", *target);
  return target;
}

Result<QString> ExplorerFileOps::create_file_at(const QString& path) const {
  // The root itself is not used; this only stops the call when no project is open.
  if (const auto root = project_root(); !root) return Err(root.error());
  const QString cleaned = QDir::cleanPath(path);
  if (!files_.is_within_workspace_path(cleaned)) return Err(outside_reason(cleaned));
  if (const auto written = files_.write_file(cleaned, QString()); !written) return Err(written.error());
  spdlog::info("[EXPLORER] File created: {}", cleaned);
  return cleaned;
}

Result<QString> ExplorerFileOps::create_folder(const QString& folder, const QString& name) const {
  const auto target = joined_target(folder, name);
  if (!target) return target;
  // The missing folders from the deepest existing one down to the target.
  std::vector<QString> missing;
  QString at = *target;
  while (true) {
    const auto native = common::native_path(at);
    if (!native) return Err(native.error());
    struct stat st {};
    // lstat counts a dangling link as existing, so the walk up stops there.
    if (::lstat(native->constData(), &st) == 0) break;
    if (errno != ENOENT) return Err(os_reason(errno, at));
    // For "/p/a/b" with only "/p" present the list becomes "/p/a/b", "/p/a"; the loop below runs
    // it backwards, since a parent must exist before its child.
    missing.push_back(at);
    const int slash = at.lastIndexOf(QLatin1Char('/'));
    if (slash <= 0) break;
    at = at.left(slash);
  }
  // The target is looked up first, so an empty list means that it exists already.
  if (missing.empty() || missing.front() != *target) return Err(os_reason(EEXIST, *target));
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    const auto native = common::native_path(*it);
    if (!native) return Err(native.error());
    if (::mkdir(native->constData(), 0755) != 0) return Err(os_reason(errno, *it));
  }
  spdlog::info("[EXPLORER] Folder created: {}", *target);
  return target;
}

Result<QString> ExplorerFileOps::rename(const QString& path, const QString& new_name) const {
  const auto location = entry_location(path);
  if (!location) return Err(location.error());
  // The new name is joined to the resolved parent, so "../b" for an entry in "/p/src" means
  // "/p/b".
  const auto target = joined_target(location->parent, new_name);
  if (!target) return target;
  if (*target == location->path) return location->path;
  const auto from = common::native_path(location->path);
  const auto to = common::native_path(*target);
  if (!from) return Err(from.error());
  if (!to) return Err(to.error());
  struct stat source {};
  if (::lstat(from->constData(), &source) != 0) return Err(os_reason(errno, location->path));
  struct stat existing {};
  if (::lstat(to->constData(), &existing) == 0) {
    // The same entry under another spelling (a change of case on a file
    // system that ignores case) is renamed; anything else is never replaced.
    if (!same_entry(source, existing)) return Err(os_reason(EEXIST, *target));
    // RENAME_NOREPLACE would fail here with EEXIST, because the target name already leads to the
    // entry itself.
    if (::rename(from->constData(), to->constData()) != 0) return Err(os_reason(errno, *target));
  } else if (::renameat2(AT_FDCWD, from->constData(), AT_FDCWD, to->constData(), RENAME_NOREPLACE) != 0) {
    const int err = errno;
    // File systems without the no-replace flag: the check above stands.
    if (err != EINVAL && err != ENOSYS) return Err(os_reason(err, *target));
    // A plain rename silently replaces an existing file, so the target is looked up again just
    // before it.
    if (::lstat(to->constData(), &existing) == 0) return Err(os_reason(EEXIST, *target));
    if (::rename(from->constData(), to->constData()) != 0) return Err(os_reason(errno, *target));
  }
  spdlog::info("[EXPLORER] Renamed: {} -> {}", location->path, *target);
  return target;
}

Result<bool> ExplorerFileOps::remove(const QString& path) const {
  const auto location = entry_location(path);
  if (!location) return Err(location.error());
  const auto parent = common::native_path(location->parent);
  const auto name = common::native_path(location->name);
  if (!parent) return Err(parent.error());
  if (!name) return Err(name.error());
  // Holding the parent open ties the lookup and the removal to one folder, even if its path is
  // renamed meanwhile.
  const int parent_fd = ::open(parent->constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (parent_fd < 0) return Err(os_reason(errno, location->parent));
  struct stat st {};
  // This false is a successful answer, "not a folder", and it stands when a file or link is
  // unlinked.
  Result<bool> result = false;
  // Without following, a link to a folder is not S_ISDIR and takes the unlinkat branch.
  if (::fstatat(parent_fd, name->constData(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    result = Err(os_reason(errno, location->path));
  } else if (S_ISDIR(st.st_mode)) {
    const auto removed = remove_tree_at(parent_fd, name->toStdString(), location->path);
    result = removed ? Result<bool>(true) : Result<bool>(Err(removed.error()));
  } else if (::unlinkat(parent_fd, name->constData(), 0) != 0) {
    result = Err(os_reason(errno, location->path));
  }
  ::close(parent_fd);
  // Tests for success, not for the bool inside, so a deleted file is logged as deleted too.
  if (result) spdlog::info("[EXPLORER] Deleted: {}", location->path);
  else spdlog::warn("[EXPLORER] Delete failed: {}", result.error());
  return result;
}

}  // namespace zelo::workspace
