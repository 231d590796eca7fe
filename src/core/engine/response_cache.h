#pragma once
// The reply cache of the chat engine: a reply stored for a conversation is
// given again when the same conversation is asked in the same clock hour
// and within the cache's lifetime.
//
// The key is the first 32 hex digits of the SHA-256 of the sorted JSON of
// {messages: [{role, content}], continuation, hour}: user messages count in
// full, other roles by their first 200 characters, a missing role as empty,
// and `hour` is the local hour (0..23) of the injected clock. The model,
// the options, images and the system prompt are not part of it.
//
// At most `max_size` entries, in insertion order. A full cache evicts before
// every store (also when the key is present) the entry with the smallest
// (store time, hit count), the first stored on a tie; a hit never refreshes
// the store time. An expired entry is removed by the lookup that finds it,
// counted as an eviction and a miss.
//
// Not thread-safe: its owner (the optimised engine) keeps it under the one
// lock of its cache state.
#include <QString>
#include <QStringList>
#include <chrono>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <utility>
#include <vector>

#include "core/common/clock.h"
#include "core/engine/model_message.h"

namespace zelo::engine {

struct CacheEntry {
  QString content;
  std::chrono::system_clock::time_point timestamp;
  int64_t hit_count = 0;
  int64_t size = 0;  // UTF-8 bytes of the content
};

struct CacheStats {
  int64_t hits = 0;
  int64_t misses = 0;
  int64_t evictions = 0;
  int64_t total_saved_bytes = 0;
  int64_t cache_size = 0;
  int64_t total_requests = 0;     // lookups: hits + misses
  double hit_rate_percent = 0.0;  // 2 decimals; 0 before the first lookup
  nlohmann::ordered_json to_json() const;
};

class ResponseCache {
 public:
  // Missing sizes come from the adaptive parameters "response_cache_entries"
  // and "cache_ttl_hours" (whole hours, at least 1), else 50 and 2.
  explicit ResponseCache(std::optional<int64_t> max_size = std::nullopt, std::optional<double> ttl_hours = std::nullopt,
                         const common::Clock& clock = common::system_clock());

  // The stored reply, or nothing.
  std::optional<QString> get(const ModelMessages& messages, bool is_continuation = false);
  void put(const ModelMessages& messages, const QString& response, bool is_continuation = false);
  // Empties the entries; the statistics stay.
  void clear();
  CacheStats get_stats() const;
  // The keys of the (at most) 5 entries with the most hits, most first.
  QStringList get_hot_keys() const;

  QString _generate_key(const ModelMessages& messages, bool is_continuation) const;

  std::chrono::hours ttl() const { return ttl_; }
  void set_ttl(std::chrono::hours ttl) { ttl_ = ttl; }
  int64_t max_size() const { return max_size_; }
  size_t size() const { return entries_.size(); }

 private:
  using Entries = std::vector<std::pair<QString, CacheEntry>>;
  Entries::iterator find(const QString& key);
  void _evict_lru();

  const common::Clock& clock_;
  int64_t max_size_ = 50;
  std::chrono::hours ttl_{2};
  Entries entries_;  // insertion order
  CacheStats stats_;
};

}  // namespace zelo::engine
