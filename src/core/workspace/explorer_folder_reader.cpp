/*
 * Walks one directory through an open handle whose null state doubles as the end marker: each read
 * goes on where the last one stopped, and reaching the end closes the handle. Entries gather
 * unsorted between steps, and taking them before the end gives a batch in directory order.
 */
#include "core/workspace/explorer_folder_reader.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <QFile>
#include <utility>

#include "core/common/atomic_file.h"

namespace zelo::workspace {

namespace {

// Whether the entry is a folder itself; the entry type when the file system
// reports it, else lstat.
bool reader_entry_is_dir(int dir_fd, const dirent* entry) {
  if (entry->d_type == DT_DIR) return true;
  if (entry->d_type != DT_UNKNOWN) return false;
  struct stat st {};
  return ::fstatat(dir_fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
}

QString join_entry(const QString& folder, const QString& name) {
  return folder.endsWith(QLatin1Char('/')) ? folder + name : folder + QLatin1Char('/') + name;
}

}  // namespace

ExplorerFolderReader::ExplorerFolderReader(QString folder) : folder_(std::move(folder)) {
  if (const auto native = common::native_path(folder_)) dir_ = ::opendir(native->constData());
}

ExplorerFolderReader::~ExplorerFolderReader() { close(); }

void ExplorerFolderReader::close() {
  if (dir_) ::closedir(dir_);
  dir_ = nullptr;
}

bool ExplorerFolderReader::read(size_t max_entries) {
  if (!dir_) return true;
  const int fd = ::dirfd(dir_);
  // The limit is on raw entries, so the end is only seen by a call with room left for it. With
  // three raw entries, read(3) returns false and the next call returns true.
  for (size_t n = 0; n < max_entries; ++n) {
    const dirent* entry = ::readdir(dir_);
    if (!entry) {
      close();
      return true;
    }
    if (is_hidden_native_name(entry->d_name)) continue;
    const QString name = QFile::decodeName(entry->d_name);
    entries_.push_back({name, join_entry(folder_, name), reader_entry_is_dir(fd, entry)});
  }
  return false;
}

std::vector<ExplorerEntry> ExplorerFolderReader::take_entries() {
  if (done()) sort_explorer_entries(entries_);
  return std::exchange(entries_, {});
}

}  // namespace zelo::workspace
