/*
 * Keeps model answers in memory under a hash of the conversation, the continuation flag and the
 * local hour. get and put build the key the same way, so an answer is found only when all three
 * agree. Entries sit in insertion order and are searched one by one. An entry leaves when get
 * finds it too old, when put needs room, or on clear; the counters in stats_ follow these events,
 * and get_stats derives the size and the rates from them on request.
 */
#include "core/engine/response_cache.h"

#include <algorithm>
#include <cmath>
#include <ctime>

#include "core/common/ids.h"
#include "core/common/numeric.h"
#include "core/common/text_utils.h"
#include "core/config/adaptive_access.h"
#include "core/logging/log.h"

namespace zelo::engine {

namespace {

std::shared_ptr<spdlog::logger> cache_log() {
  static const auto logger = logging::get_logger("core.response_cache");
  return logger;
}

constexpr qsizetype kNonUserContentChars = 200;

// localtime_r fills the caller's own buffer, where localtime would share a static one between
// threads.
int local_hour(std::chrono::system_clock::time_point t) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(t);
  std::tm local{};
  localtime_r(&seconds, &local);
  return local.tm_hour;
}

QString short_key(const QString& key) { return key.left(8); }

}  // namespace

nlohmann::ordered_json CacheStats::to_json() const {
  return nlohmann::ordered_json{{"hits", hits},
                                {"misses", misses},
                                {"evictions", evictions},
                                {"total_saved_bytes", total_saved_bytes},
                                {"cache_size", cache_size},
                                {"total_requests", total_requests},
                                {"hit_rate_percent", hit_rate_percent}};
}

ResponseCache::ResponseCache(std::optional<int64_t> max_size, std::optional<double> ttl_hours,
                             const common::Clock& clock)
    : clock_(clock) {
  // An explicit argument wins over the adaptive setting, and that over the defaults of 50 entries
  // and 2 hours.
  const auto entries = max_size ? max_size : config::try_adaptive_get_int("response_cache_entries");
  const auto hours = ttl_hours ? ttl_hours : config::try_adaptive_get("cache_ttl_hours");
  max_size_ = std::max<int64_t>(1, entries.value_or(50));
  // Whole hours only, and at least one: 2.9 becomes 2, and 0.5 becomes 1.
  ttl_ = std::chrono::hours(std::max<int64_t>(1, static_cast<int64_t>(std::floor(hours.value_or(2.0)))));
}

QString ResponseCache::_generate_key(const ModelMessages& messages, bool is_continuation) const {
  // nlohmann::json (not ordered_json) keeps object keys sorted.
  nlohmann::json list = nlohmann::json::array();
  for (const auto& m : messages) {
    // User text counts in full. Other roles count only by their beginning, so conversations whose
    // system texts differ only after 200 characters share a key.
    const QString content = m.role == QLatin1String("user") ? m.content : common::cp_left(m.content, kNonUserContentChars);
    list.push_back({{"role", m.role.toStdString()}, {"content", content.toStdString()}});
  }
  // With the hour in the key, an answer stored at 10:59 is not found at 11:00, even within its
  // lifetime. The same hour on the next day gives the same key again, and then the age test in get
  // decides.
  const nlohmann::json data = {{"messages", std::move(list)},
                               {"continuation", is_continuation},
                               {"hour", local_hour(clock_.system_now())}};
  return QString::fromStdString(common::sha256_hex(data.dump()).substr(0, 32));
}

ResponseCache::Entries::iterator ResponseCache::find(const QString& key) {
  return std::find_if(entries_.begin(), entries_.end(), [&](const auto& e) { return e.first == key; });
}

std::optional<QString> ResponseCache::get(const ModelMessages& messages, bool is_continuation) {
  const QString key = _generate_key(messages, is_continuation);
  const auto it = find(key);
  if (it != entries_.end()) {
    // An entry exactly as old as the lifetime is already expired. Expiry is noticed only here, on
    // a lookup of that key, and counts as an eviction and a miss.
    if (clock_.system_now() - it->second.timestamp < ttl_) {
      ++it->second.hit_count;
      ++stats_.hits;
      cache_log()->debug("Cache HIT: {}... (hit #{})", short_key(key), it->second.hit_count);
      return it->second.content;
    }
    entries_.erase(it);
    ++stats_.evictions;
    cache_log()->debug("Cache EVICTED (TTL): {}...", short_key(key));
  }
  ++stats_.misses;
  cache_log()->debug("Cache MISS: {}...", short_key(key));
  return std::nullopt;
}

void ResponseCache::put(const ModelMessages& messages, const QString& response, bool is_continuation) {
  const QString key = _generate_key(messages, is_continuation);
  // Room is made before the insert, so the number of entries stays within max_size_.
  if (static_cast<int64_t>(entries_.size()) >= max_size_) _evict_lru();
  CacheEntry entry{response, clock_.system_now(), 0, static_cast<int64_t>(response.toUtf8().size())};
  const int64_t size = entry.size;
  // A key still present keeps its place in the insertion order.
  if (auto it = find(key); it != entries_.end()) {
    // The replacement starts afresh, with a new timestamp and no hits.
    it->second = std::move(entry);
  } else {
    entries_.emplace_back(key, std::move(entry));
  }
  // Grows by the UTF-8 size of each answer stored, replacements included; hits and evictions leave
  // it alone.
  stats_.total_saved_bytes += size;
  cache_log()->debug("Cache PUT: {}... ({} bytes)", short_key(key), size);
}

// Removes the entry stored longest ago; among equal timestamps, the one with fewer hits. A hit
// does not renew the timestamp, so an entry stored at 10:01 goes before one stored at 10:05
// however often it was used.
void ResponseCache::_evict_lru() {
  if (entries_.empty()) return;
  auto oldest = entries_.begin();
  for (auto it = entries_.begin(); it != entries_.end(); ++it) {
    const auto& e = it->second;
    if (std::pair(e.timestamp, e.hit_count) < std::pair(oldest->second.timestamp, oldest->second.hit_count)) {
      oldest = it;
    }
  }
  // Copied because erasing destroys the entry, and the log line still needs its key.
  const QString key = oldest->first;
  entries_.erase(oldest);
  ++stats_.evictions;
  cache_log()->debug("Cache EVICTED (LRU): {}...", short_key(key));
}

void ResponseCache::clear() {
  // The counters in stats_ carry on; only the entries go.
  entries_.clear();
  cache_log()->info("Cache cleared");
}

CacheStats ResponseCache::get_stats() const {
  // Works on a copy, so the derived figures are never written back. One hit and two misses give 3
  // requests and 33.33 percent; without requests the rate is 0, which avoids dividing by zero.
  CacheStats out = stats_;
  out.cache_size = static_cast<int64_t>(entries_.size());
  out.total_requests = stats_.hits + stats_.misses;
  out.hit_rate_percent =
      out.total_requests > 0 ? common::round_to(double(stats_.hits) / double(out.total_requests) * 100.0, 2) : 0.0;
  return out;
}

QStringList ResponseCache::get_hot_keys() const {
  // Pointers spare copying the answers and stay valid because entries_ is not changed here.
  std::vector<const std::pair<QString, CacheEntry>*> sorted;
  for (const auto& e : entries_) sorted.push_back(&e);
  // The stable sort keeps insertion order among entries with equal hits.
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const auto* a, const auto* b) { return a->second.hit_count > b->second.hit_count; });
  QStringList out;
  for (size_t i = 0; i < sorted.size() && i < 5; ++i) out << sorted[i]->first;
  return out;
}

}  // namespace zelo::engine
