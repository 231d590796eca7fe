/*
 * Decides which names the explorer shows, what kind of item a path is and in what order items
 * appear. A full listing goes through ExplorerFolderReader, which calls back into the name test
 * and the sort here, so stepwise and one-step reading agree. The yes-or-no probe walks the
 * directory itself to stop early, using the same name test.
 */
#include "core/workspace/explorer_listing.h"

#include <dirent.h>
#include <sys/stat.h>

#include <QFile>
#include <algorithm>
#include <cstring>
#include <limits>
#include <numeric>

#include "core/workspace/explorer_folder_reader.h"

#include "core/common/atomic_file.h"
#include "core/common/text_utils.h"

namespace zelo::workspace {

namespace {

// The lower-case key; names are mostly ASCII, which skips the full mapping.
QString lower_key(const QString& name) {
  for (QChar c : name) {
    if (c.unicode() >= 0x80) return common::py_lower(name);
  }
  return name.toLower();
}

}  // namespace

bool is_hidden_native_name(const char* name) {
  // Every dot name (.git, .idea, .trae, .venv, .vscode among them) is
  // hidden, and the tool folders that carry no dot.
  if (name[0] == '\0' || name[0] == '.') return true;
  // Compared whole and with case, so "venv2" and "Env" stay visible.
  static const char* const kToolFolders[] = {"env", "venv", "__pycache__", "node_modules"};
  for (const char* tool : kToolFolders) {
    if (std::strcmp(name, tool) == 0) return true;
  }
  return false;
}

bool is_hidden_explorer_name(const QString& name) {
  return name.isEmpty() || is_hidden_native_name(QFile::encodeName(name).constData());
}

std::vector<ExplorerEntry> list_explorer_folder(const QString& folder) {
  ExplorerFolderReader reader(folder);
  reader.read(std::numeric_limits<size_t>::max());
  return reader.take_entries();
}

bool folder_has_visible_entry(const QString& folder) {
  const auto native = common::native_path(folder);
  if (!native) return false;
  DIR* dir = ::opendir(native->constData());
  if (!dir) return false;
  bool found = false;
  while (const dirent* entry = ::readdir(dir)) {
    if (!is_hidden_native_name(entry->d_name)) {
      found = true;
      break;
    }
  }
  ::closedir(dir);
  return found;
}

bool is_real_folder(const QString& path) {
  const auto native = common::native_path(path);
  struct stat st {};
  // lstat examines a link itself, not its target; a path that cannot be converted or examined
  // counts as no folder.
  return native && ::lstat(native->constData(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool is_openable_file(const QString& path) {
  const auto native = common::native_path(path);
  struct stat st {};
  return native && ::stat(native->constData(), &st) == 0 && S_ISREG(st.st_mode);
}

// Sorts indices rather than entries, so that each lower-case key is worked out once and not at
// every comparison, and entries move only after the order is final. A folder "b" with files
// "a.txt" and "A.txt" comes out as b, A.txt, a.txt: the two keys tie and the exact names decide.
void sort_explorer_entries(std::vector<ExplorerEntry>& entries) {
  std::vector<QString> keys;
  keys.reserve(entries.size());
  for (const ExplorerEntry& e : entries) keys.push_back(lower_key(e.name));
  std::vector<size_t> order(entries.size());
  std::iota(order.begin(), order.end(), size_t{0});
  std::sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    const ExplorerEntry& x = entries[a];
    const ExplorerEntry& y = entries[b];
    if (x.is_dir != y.is_dir) return x.is_dir;
    if (const int c = QString::compare(keys[a], keys[b]); c != 0) return c < 0;
    if (const int c = QString::compare(x.name, y.name); c != 0) return c < 0;
    return x.path < y.path;
  });
  std::vector<ExplorerEntry> sorted;
  sorted.reserve(entries.size());
  for (size_t i : order) sorted.push_back(std::move(entries[i]));
  entries = std::move(sorted);
}

}  // namespace zelo::workspace
