#pragma once
// Persistent cache of file indexes: one JSON file (`ast_indices.json` in the
// cache folder) keyed by the MD5 of the path text and checked against the
// MD5 of the content, so an unchanged file is not parsed again.
//
// The file is one object written whole on every save or invalidation, with
// an indent of 2 and all non-ASCII characters escaped; entries keep the
// order in which they were first saved. A missing, unreadable or malformed
// file gives an empty table; a failed write leaves the file as it was and
// the table in memory. One lock guards the table and the file.
#include <QString>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "core/common/clock.h"
#include "core/analysis/file_index.h"
#include "core/services/slot_key.h"

namespace zelo::analysis {

class CacheManager {
 public:
  static constexpr const char* kCacheFileName = "ast_indices.json";

  // Makes the cache folder when missing (one level; its parent must exist)
  // and loads the cache file. nullptr with the reason in `error` when the
  // folder cannot be made. `clock` gives the save times (nullptr: the
  // system clock; it must outlive the manager).
  static std::unique_ptr<CacheManager> create(const QString& cache_dir, QString* error = nullptr,
                                              const common::Clock* clock = nullptr);

  // The cached index map of the path when its hash matches; an entry with
  // another hash is removed (and the file rewritten).
  std::optional<nlohmann::ordered_json> get_index(const QString& path, const QString& file_hash);
  void save_index(const FileIndex& index);
  void invalidate_key(const QString& path);
  void clear_all();
  // {"total_cached_files", "cache_size_bytes" (0 without a file), "cache_file"}.
  nlohmann::ordered_json get_stats() const;

  QString cache_dir() const { return _cache_dir; }
  QString cache_file() const { return _cache_file; }
  // MD5 of the path text's UTF-8 bytes.
  static QString cache_key(const QString& path);

 private:
  CacheManager(const QString& cache_dir, const common::Clock& clock);
  void _load_locked();
  void _save_locked();

  QString _cache_dir;
  QString _cache_file;
  const common::Clock& _clock;
  mutable std::mutex _mutex;
  nlohmann::ordered_json index_cache = nlohmann::ordered_json::object();
};

// The slot of the process-wide code index cache in the application services.
extern const services::SlotKey<CacheManager> kCacheManagerSlot;

// The process-wide manager, created on the first call from its argument (a
// relative folder lies under the process's working folder); later arguments
// are ignored. nullptr (and `error` set) when the folder cannot be made; the
// next call tries again.
CacheManager* get_cache_manager(const QString& cache_dir = QStringLiteral(".cache"), QString* error = nullptr);

}  // namespace zelo::analysis
