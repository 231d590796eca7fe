#pragma once
// Finds the existing project entries whose path matches a given path
// without regard to letter case (request keys are lower-case while Linux
// names are not), fast enough to ask once per file a reply writes.
//
// Folder listings are cached and checked against the folder's
// modification time before each use, so a folder the reply does not touch
// is read once; a file the executor itself creates is added to the cached
// listing of its folder (see note_created), so writing thousands of files
// into one folder does not read it thousands of times.
//
// Threads: any; one lock guards the cache, and no callback runs under it.
#include <QString>
#include <QStringList>
#include <mutex>
#include <unordered_map>
#include <vector>

namespace zelo::turn {

class CaseVariantIndex {
 public:
  // The "/"-separated root-relative paths of existing entries whose
  // components equal those of `relative` after lower-casing; at most 64.
  QStringList variants(const QString& root, const QString& relative);
  // A file was just created at `absolute`: add it to its folder's cached
  // listing when the listing was current before.
  void note_created(const QString& absolute);
  void clear();

 private:
  struct Entry {
    QString name;
    bool is_dir = false;
  };
  struct Folder {
    long long mtime_ns = 0;
    std::unordered_multimap<QString, Entry> by_lower;
  };
  struct Hash {
    std::size_t operator()(const QString& s) const { return qHash(s); }
  };
  // The folder's listing (read again when its modification time changed);
  // nothing when it cannot be read.
  const Folder* folder_locked(const QString& dir);

  std::mutex mutex_;
  std::unordered_map<QString, Folder, Hash> cache_;
};

}  // namespace zelo::turn
