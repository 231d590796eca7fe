/*
 * Hands out shared open scanners and opens a file again once its identity on disk differs from the
 * one stored with its scanner. A lookup first checks the stored entry against the file; on a miss
 * or a mismatch it opens a new scanner and stores that. The lock guards the list only: the stat
 * and the open run without it, so an entry must be looked up again by key whenever the lock is
 * retaken, as another thread may have moved, replaced or erased it.
 */
#include "core/workspace/scanner_cache.h"

#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <cerrno>

#include "core/common/atomic_file.h"
#include "core/config/adaptive_access.h"
#include "core/common/os_error_text.h"
#include "core/services/app_services.h"

namespace zelo::workspace {

// Initialised at compile time, so start-up code in other source files can use the slot whatever
// order it runs in.
constinit const services::SlotKey<ScannerCache> kScannerCacheSlot{"the scanner cache"};

ScannerCache& ScannerCache::instance() {
  return *services::current().get(kScannerCacheSlot, [] { return std::make_unique<ScannerCache>(); });
}

// "/p/a/../b.txt" and "/p/b.txt" give the same key and so share one entry.
QString ScannerCache::cache_key(const QString& path) { return QDir::cleanPath(QFileInfo(path).absoluteFilePath()); }

int64_t ScannerCache::_get_cache_max() { return config::adaptive_int_or("scanner_cache_max", 20); }

std::vector<ScannerCache::Entry>::iterator ScannerCache::_find(const QString& key) {
  return std::find_if(_scanner_cache.begin(), _scanner_cache.end(), [&](const Entry& e) { return e.key == key; });
}

// Two threads that miss together each open the file; the later one to store replaces the earlier
// entry, and both callers keep a working scanner.
std::shared_ptr<FastFileScanner> ScannerCache::get_scanner(const QString& path) {
  const QString key = cache_key(path);
  if (auto current = _cached_if_current(key)) return current;
  return _open_and_store(key);
}

// Scanners dropped from the cache are released outside the lock, so that
// closing a file never holds up other threads.

std::shared_ptr<FastFileScanner> ScannerCache::_cached_if_current(const QString& key) {
  std::shared_ptr<FastFileScanner> cached;
  FileIdentity cached_identity;
  {
    std::lock_guard lock(_mutex);
    auto it = _find(key);
    if (it == _scanner_cache.end()) return nullptr;
    cached = it->scanner;
    cached_identity = it->identity;
  }
  const auto native = common::native_path(key);
  struct stat st {};
  if (!native || ::stat(native->constData(), &st) != 0) {
    // errno is read first, before another call can overwrite it.
    const int err = native ? errno : EINVAL;
    std::shared_ptr<FastFileScanner> dropped;
    std::lock_guard lock(_mutex);
    auto it = _find(key);
    // Another thread may have stored a newer scanner during the stat; only the entry that was
    // checked is dropped. `cached` still holds the old scanner, so its address cannot have been
    // reused.
    if (it != _scanner_cache.end() && it->scanner == cached) {
      dropped = std::move(it->scanner);
      _scanner_cache.erase(it);
    }
    throw ScannerError(common::os_error_text(err, key).toStdString());
  }
  // A stale entry stays in the list here; _open_and_store replaces it in place or, if the open
  // fails, drops it.
  return FileIdentity::of(st) == cached_identity ? cached : nullptr;
}

std::shared_ptr<FastFileScanner> ScannerCache::_open_and_store(const QString& key) {
  // Declared ahead of the lock, so it is destroyed after the unlock.
  std::shared_ptr<FastFileScanner> dropped;
  std::shared_ptr<FastFileScanner> fresh;
  try {
    fresh = std::make_shared<FastFileScanner>(key);
  } catch (const std::exception&) {
    // The entry of a file that cannot be opened is dropped; the caller gets
    // the failure.
    std::lock_guard lock(_mutex);
    auto it = _find(key);
    if (it != _scanner_cache.end()) {
      dropped = std::move(it->scanner);
      _scanner_cache.erase(it);
    }
    throw;
  }

  std::shared_ptr<FastFileScanner> evicted;
  std::lock_guard lock(_mutex);
  auto it = _find(key);
  if (it != _scanner_cache.end()) {
    dropped = std::move(it->scanner);
    it->scanner = fresh;
    it->identity = fresh->identity();
  } else {
    _scanner_cache.push_back(Entry{key, fresh, fresh->identity()});
  }
  // One entry at most is evicted per insertion, never the one just stored.
  if (static_cast<int64_t>(_scanner_cache.size()) > _get_cache_max()) {
    // The oldest entry goes, unless it is the one just stored: with a limit of 0 a single entry
    // gives victim 1, which is out of range, and it stays.
    const size_t victim = _scanner_cache[0].key == key ? 1 : 0;
    if (victim < _scanner_cache.size()) {
      evicted = std::move(_scanner_cache[victim].scanner);
      _scanner_cache.erase(_scanner_cache.begin() + static_cast<std::ptrdiff_t>(victim));
    }
  }
  return fresh;
}

void ScannerCache::release_scanner(const QString& path) {
  const QString key = cache_key(path);
  std::shared_ptr<FastFileScanner> dropped;
  std::lock_guard lock(_mutex);
  auto it = _find(key);
  if (it == _scanner_cache.end()) return;
  dropped = std::move(it->scanner);
  _scanner_cache.erase(it);
}

void ScannerCache::clear() {
  std::vector<Entry> dropped;
  std::lock_guard lock(_mutex);
  dropped.swap(_scanner_cache);
}

std::vector<QString> ScannerCache::keys() const {
  std::lock_guard lock(_mutex);
  std::vector<QString> out;
  out.reserve(_scanner_cache.size());
  for (const auto& e : _scanner_cache) out.push_back(e.key);
  return out;
}

std::shared_ptr<FastFileScanner> get_scanner(const QString& path) { return ScannerCache::instance().get_scanner(path); }

void release_scanner(const QString& path) { ScannerCache::instance().release_scanner(path); }

}  // namespace zelo::workspace
