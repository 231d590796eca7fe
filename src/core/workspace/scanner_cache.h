#pragma once
// The process-wide cache of open scanners, keyed by absolute path.
//
// Entries keep the order in which each key was first inserted; replacing a
// key's entry keeps its place. The size limit is the adaptive
// `scanner_cache_max` (20 when unavailable), read at every insertion, and
// one entry at most is evicted per insertion. Scanners are shared: an entry
// that is evicted, replaced or released while another thread still reads
// through it is closed when that reader lets go of it.
#include <QString>
#include <memory>
#include <mutex>
#include <vector>

#include "core/workspace/fast_file_scanner.h"
#include "core/services/slot_key.h"

namespace zelo::workspace {

class ScannerCache {
 public:
  // The process-wide cache.
  static ScannerCache& instance();

  // The cached scanner of the file when the file is unchanged (same device
  // and inode, size and nanosecond modification time), else a newly opened
  // one that replaces the entry. Throws ScannerError
  // when the file cannot be opened (its entry, if any, is then dropped).
  std::shared_ptr<FastFileScanner> get_scanner(const QString& path);
  // Drops the file's entry, if any.
  void release_scanner(const QString& path);
  // Drops every entry.
  void clear();
  // The cached keys in cache order.
  std::vector<QString> keys() const;
  // The key of a path: absolute and normalised, symbolic links not resolved.
  static QString cache_key(const QString& path);

 private:
  struct Entry {
    QString key;
    std::shared_ptr<FastFileScanner> scanner;
    FileIdentity identity;
  };
  static int64_t _get_cache_max();
  // The cached scanner when the file is unchanged; null when it changed or
  // is not cached. Throws ScannerError (dropping the entry) when the file is
  // gone.
  std::shared_ptr<FastFileScanner> _cached_if_current(const QString& key);
  // Opens a scanner and stores it under the key, evicting one entry when the
  // cache is over its limit.
  std::shared_ptr<FastFileScanner> _open_and_store(const QString& key);
  std::vector<Entry>::iterator _find(const QString& key);

  mutable std::mutex _mutex;
  std::vector<Entry> _scanner_cache;
};

// The slot of the process-wide scanner cache in the application services.
extern const services::SlotKey<ScannerCache> kScannerCacheSlot;

// The process-wide cache's operations.
std::shared_ptr<FastFileScanner> get_scanner(const QString& path);
void release_scanner(const QString& path);

}  // namespace zelo::workspace
