/*
 * Keeps file indexes in a JSON table that outlives the process. create makes the folder and loads
 * the table; after that each change alters the table in memory and rewrites the whole file under
 * the same lock. Entries are found by the hash of the path and accepted only when the stored
 * content hash equals the caller's, so a stale entry is dropped at the lookup that finds it.
 * Methods ending in _locked expect the caller to hold the mutex.
 */
#include "core/analysis/cache_manager.h"

#include <QDir>
#include <QFileInfo>
#include <spdlog/spdlog.h>

#include "core/common/text_utils.h"
#include "core/common/timestamps.h"
#include "core/services/app_services.h"

namespace zelo::analysis {

using common::to_utf8;

CacheManager::CacheManager(const QString& cache_dir, const common::Clock& clock)
    : _cache_dir(cache_dir), _cache_file(QDir(cache_dir).filePath(QLatin1String(kCacheFileName))), _clock(clock) {}

std::unique_ptr<CacheManager> CacheManager::create(const QString& cache_dir, QString* error,
                                                   const common::Clock* clock) {
  const QFileInfo info(cache_dir);
  if (!info.isDir()) {
    // One level only, as mkdir does: a missing parent is an error.
    if (info.exists() || !QDir().mkdir(cache_dir)) {
      const QString why = QStringLiteral("Cannot create cache folder: %1").arg(cache_dir);
      spdlog::error("{}", to_utf8(why));
      if (error) *error = why;
      return nullptr;
    }
  }
  std::unique_ptr<CacheManager> manager(new CacheManager(cache_dir, clock ? *clock : common::system_clock()));
  // _load_locked expects the mutex to be held. The lock is declared after the manager and so is
  // released first, while the mutex still exists.
  std::lock_guard lock(manager->_mutex);
  manager->_load_locked();
  return manager;
}

QString CacheManager::cache_key(const QString& path) { return md5_of_text(path); }

void CacheManager::_load_locked() {
  index_cache = nlohmann::ordered_json::object();
  // No file yet is the normal first start, so it passes without a warning.
  if (!QFileInfo::exists(_cache_file)) return;
  const auto loaded = common::read_json_file(_cache_file);
  // Only an object is a table; anything else is treated as a bad file and
  // replaced at the next save.
  if (loaded && loaded->is_object()) {
    index_cache = *loaded;
  } else {
    spdlog::warn("Index cache {} is not readable; starting empty", to_utf8(_cache_file));
  }
}

void CacheManager::_save_locked() {
  const auto written = common::write_json_file(_cache_file, index_cache, 2, /*ensure_ascii=*/true);
  // A failed write is only logged. The table stays ahead of the file until a later save succeeds,
  // and a restart before that loses the difference.
  if (!written) spdlog::warn("Index cache not written: {}", to_utf8(written.error()));
}

std::optional<nlohmann::ordered_json> CacheManager::get_index(const QString& path, const QString& file_hash) {
  std::lock_guard lock(_mutex);
  const std::string key = to_utf8(cache_key(path));
  const auto it = index_cache.find(key);
  if (it == index_cache.end()) return std::nullopt;
  const auto& entry = *it;
  if (entry.is_object()) {
    const auto hash = entry.find("file_hash");
    if (hash != entry.end() && hash->is_string() && hash->get_ref<const std::string&>() == to_utf8(file_hash)) {
      const auto index = entry.find("index");
      // The hash matched but the entry holds no index: this is a miss, and the entry stays until
      // save_index overwrites it.
      if (index == entry.end()) return std::nullopt;
      return *index;
    }
  }
  // Reached for an entry that is not an object, has no text hash, or was made from other content.
  // `entry` and `it` refer into the table and must not be used after the erase.
  index_cache.erase(key);
  _save_locked();
  return std::nullopt;
}

void CacheManager::save_index(const FileIndex& index) {
  std::lock_guard lock(_mutex);
  nlohmann::ordered_json entry = nlohmann::ordered_json::object();
  entry["timestamp"] = common::iso_timestamp(_clock.system_now());
  entry["file_path"] = to_utf8(index.file_path);
  entry["file_hash"] = to_utf8(index.file_hash);
  entry["index"] = index.to_dict();
  // Assigning to a known key replaces its value in place, so a path has at most one entry, that of
  // its latest save.
  index_cache[to_utf8(cache_key(index.file_path))] = std::move(entry);
  _save_locked();
}

void CacheManager::invalidate_key(const QString& path) {
  std::lock_guard lock(_mutex);
  // Writes only when something was removed, so an unknown path costs no disk access.
  if (index_cache.erase(to_utf8(cache_key(path))) > 0) _save_locked();
}

void CacheManager::clear_all() {
  std::lock_guard lock(_mutex);
  index_cache = nlohmann::ordered_json::object();
  _save_locked();
}

nlohmann::ordered_json CacheManager::get_stats() const {
  std::lock_guard lock(_mutex);
  // The size is read from disk while the count comes from memory, so the two can differ after a
  // failed write.
  const QFileInfo info(_cache_file);
  return nlohmann::ordered_json{{"total_cached_files", index_cache.size()},
                      {"cache_size_bytes", info.exists() ? info.size() : 0},
                      {"cache_file", to_utf8(_cache_file)}};
}

constinit const services::SlotKey<CacheManager> kCacheManagerSlot{"the code index cache"};

CacheManager* get_cache_manager(const QString& cache_dir, QString* error) {
  // A failed creation leaves the slot empty (the factory's null is kept out),
  // so the next call tries again.
  services::AppServices& services = services::current();
  // An existing manager is returned before the folder is touched, so create runs only while the
  // slot is empty.
  if (auto existing = services.peek(kCacheManagerSlot)) return existing.get();
  std::unique_ptr<CacheManager> created = CacheManager::create(cache_dir, error);
  if (!created) return nullptr;
  return services.get(kCacheManagerSlot, [&] { return std::move(created); }).get();
}

}  // namespace zelo::analysis
