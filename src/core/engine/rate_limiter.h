#pragma once
// Sliding-window call limiter keyed by text, with a block period.
//
// Each key keeps the times of its accepted calls that are still inside the
// window. A call that finds `max_calls` of them is refused and blocks the
// key for `block_duration` seconds; every call during the block is refused
// with the time left, and the first call after it starts a fresh window. A
// refused call is not counted. Keys are never forgotten; a key's times are
// pruned whenever that key is asked about.
//
// Times are the injected clock's steady time, so a wall-clock jump never
// lifts or extends a block. Any thread may call: one lock serialises every
// read and change of the tables, so two callers never both take the last
// free place of a window.
//
// The chat engine asks `allow` before every model call (through
// `_get_rate_limiter`, with the key "ai_chat:<model>:<stream|sync>:
// <continuation|primary>"); a refusal is a result, never an error.
#include <QString>
#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "core/common/clock.h"
#include "core/common/result.h"
#include "core/engine/engine_seams.h"
#include "core/services/slot_key.h"

namespace zelo::engine {

struct RateLimitConfig {
  int64_t max_calls = 50;        // calls allowed within the window
  int64_t window_seconds = 120;  // length of the sliding window
  int64_t block_duration = 180;  // seconds a key stays blocked once over the limit
};

// What `get_status` reports about one key.
struct RateLimitStatus {
  bool blocked = false;
  int64_t remaining_block = 0;  // whole seconds left of the block
  int64_t calls_in_window = 0;
  // Only for a key that is not blocked.
  std::optional<int64_t> max_calls;
  std::optional<int64_t> remaining_calls;
};

class RateLimiter final : public ChatRateLimiter {
 public:
  explicit RateLimiter(const common::Clock& clock = common::system_clock());

  // Counts the call and succeeds, or gives the refusal reason:
  // "Rate limit exceeded (<n> calls in <w>s). Blocked for <b>s" for the call
  // that reaches the limit, "Rate limit exceeded. Blocked for <s>s" during a
  // block.
  common::Result<void> is_allowed(const QString& key, const RateLimitConfig& config);
  // The key's state; changes nothing.
  RateLimitStatus get_status(const QString& key, const RateLimitConfig& config) const;
  // is_allowed with the limiter's default limits, as a flag.
  bool allow(const QString& key) override;
  bool allow(const QString& key, const RateLimitConfig& config);

  // The limits `allow(key)` applies: the RateLimitConfig defaults until
  // limits are given; a limit left out takes its RateLimitConfig default,
  // and the block period stays 180 s. Nothing changes when both are left out.
  void set_default_limits(std::optional<int64_t> max_calls, std::optional<int64_t> window_seconds);
  RateLimitConfig default_config() const;

 private:
  using TimePoint = std::chrono::steady_clock::time_point;

  const common::Clock& clock_;
  mutable std::mutex mutex_;
  std::map<QString, std::deque<TimePoint>> calls_;  // accepted calls, oldest first
  std::map<QString, TimePoint> blocked_until_;
  RateLimitConfig default_config_;
};

// The slot of the process-wide rate limiter in the application services.
extern const services::SlotKey<RateLimiter> kRateLimiterSlot;

// The process-wide limiter (real clock), created on first use. Limits given
// here become the limits of `allow(key)` from then on (see
// set_default_limits).
std::shared_ptr<RateLimiter> get_rate_limiter(std::optional<int64_t> max_calls = std::nullopt,
                                              std::optional<int64_t> window_seconds = std::nullopt);

}  // namespace zelo::engine
