/*
 * Resolves a path one component at a time against lower-cased folder listings, each a multimap so
 * that names differing only in case sit under one key. A lookup takes the lock once and holds it
 * through all levels, fetching listings that are reused while the folder's modification time
 * equals the stored stamp. Recording a creation patches a listing and its stamp in place, so the
 * next lookup finds them matching.
 */
#include "core/turn/case_variant_index.h"

#include <dirent.h>
#include <sys/stat.h>

#include <QFile>
#include <QFileInfo>

#include "core/common/text_utils.h"

namespace zelo::turn {

namespace {

constexpr int kMaxCandidates = 64;

std::optional<long long> mtime_ns(const QString& dir) {
  struct stat st {};
  if (::stat(QFile::encodeName(dir).constData(), &st) != 0 || !S_ISDIR(st.st_mode)) return std::nullopt;
  return static_cast<long long>(st.st_mtim.tv_sec) * 1'000'000'000LL + st.st_mtim.tv_nsec;
}

}  // namespace

// The caller holds mutex_ and uses the pointer only under it, since erasing or clearing the cache
// would leave it dangling.
const CaseVariantIndex::Folder* CaseVariantIndex::folder_locked(const QString& dir) {
  const std::optional<long long> stamp = mtime_ns(dir);
  if (!stamp) {
    cache_.erase(dir);
    return nullptr;
  }
  if (auto found = cache_.find(dir); found != cache_.end() && found->second.mtime_ns == *stamp) return &found->second;
  DIR* d = ::opendir(QFile::encodeName(dir).constData());
  if (!d) return nullptr;
  Folder folder;
  // The stamp was taken before the read, so a change made during it that moves the folder's time
  // forces another read next time.
  folder.mtime_ns = *stamp;
  while (const dirent* entry = ::readdir(d)) {
    const QString name = QFile::decodeName(entry->d_name);
    if (name == QLatin1String(".") || name == QLatin1String("..")) continue;
    bool is_dir = entry->d_type == DT_DIR;
    // The entry type doesn't settle these two cases; isDir follows a link to its target.
    if (entry->d_type == DT_UNKNOWN || entry->d_type == DT_LNK) is_dir = QFileInfo(dir + '/' + name).isDir();
    folder.by_lower.emplace(common::py_lower(name), Entry{name, is_dir});
  }
  ::closedir(d);
  return &(cache_[dir] = std::move(folder));
}

QStringList CaseVariantIndex::variants(const QString& root, const QString& relative) {
  const QStringList parts = relative.split(QLatin1Char('/'), Qt::SkipEmptyParts);
  if (parts.isEmpty() || root.isEmpty()) return {};
  std::lock_guard lock(mutex_);
  // The empty string stands for the root. With folders Src and src there, "src/a.txt" goes from
  // {""} to {"Src", "src"}, then to the matches inside each.
  QStringList candidates = {QString()};  // relative to the root
  for (int level = 0; level < parts.size() && !candidates.isEmpty(); ++level) {
    const bool last = level == parts.size() - 1;
    const QString wanted = common::py_lower(parts[level]);
    QStringList next;
    for (const QString& rel : candidates) {
      const Folder* folder = folder_locked(rel.isEmpty() ? root : root + '/' + rel);
      if (!folder) continue;
      const auto [from, to] = folder->by_lower.equal_range(wanted);
      for (auto it = from; it != to; ++it) {
        if (!last && !it->second.is_dir) continue;
        next << (rel.isEmpty() ? it->second.name : rel + '/' + it->second.name);
      }
    }
    // Capping every level also bounds the folders read at the next; the cut precedes the sort, so
    // it follows listing order.
    if (next.size() > kMaxCandidates) next = next.mid(0, kMaxCandidates);
    candidates = next;
  }
  candidates.sort();
  return candidates;
}

void CaseVariantIndex::note_created(const QString& absolute) {
  const QFileInfo info(absolute);
  const QString dir = info.path();
  const QString name = info.fileName();
  std::lock_guard lock(mutex_);
  const auto found = cache_.find(dir);
  if (found == cache_.end()) return;
  const std::optional<long long> stamp = mtime_ns(dir);
  if (!stamp) {
    cache_.erase(found);
    return;
  }
  const QString lower = common::py_lower(name);
  bool known = false;
  const auto [from, to] = found->second.by_lower.equal_range(lower);
  // The multimap accepts equal entries, so a second copy of a name would make variants return its
  // path twice.
  for (auto it = from; it != to; ++it) known = known || it->second.name == name;
  if (!known) found->second.by_lower.emplace(lower, Entry{name, info.isDir()});
  found->second.mtime_ns = *stamp;
}

void CaseVariantIndex::clear() {
  std::lock_guard lock(mutex_);
  cache_.clear();
}

}  // namespace zelo::turn
