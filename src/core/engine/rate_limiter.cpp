/*
 * Decides whether a keyed call may go ahead, from two tables: the times of accepted calls and the
 * ends of running blocks. is_allowed is the one place that changes these tables; the allow
 * overloads reduce its answer to a flag, and get_status reads the same tables without touching
 * them. The default limits share the tables' mutex, which is not recursive, so no method may call
 * another locking method while holding it.
 */
#include "core/engine/rate_limiter.h"

#include <cmath>
#include "core/services/app_services.h"

namespace zelo::engine {

namespace {

// Whole seconds from `now` to `end`, rounded down.
int64_t seconds_left(std::chrono::steady_clock::time_point now, std::chrono::steady_clock::time_point end) {
  // With 0.4 s left this gives 0, so a refusal can read "Blocked for 0s" while the block still
  // runs.
  return static_cast<int64_t>(std::floor(std::chrono::duration<double>(end - now).count()));
}

}  // namespace

RateLimiter::RateLimiter(const common::Clock& clock) : clock_(clock) {}

common::Result<void> RateLimiter::is_allowed(const QString& key, const RateLimitConfig& config) {
  std::lock_guard lock(mutex_);
  const TimePoint now = clock_.steady_now();
  // Creates the entry for a new key. The reference stays valid below because nothing in this
  // method erases from calls_.
  auto& times = calls_[key];

  if (const auto block = blocked_until_.find(key); block != blocked_until_.end()) {
    if (now < block->second) {
      return common::Err(QStringLiteral("Rate limit exceeded. Blocked for %1s").arg(seconds_left(now, block->second)));
    }
    // The old times go together with the block. Otherwise, with a window longer than the block,
    // the next call could find the window still full and be blocked again at once.
    blocked_until_.erase(block);
    times.clear();
  }

  // A call exactly one window old no longer counts.
  const TimePoint window_start = now - std::chrono::seconds(config.window_seconds);
  while (!times.empty() && times.front() <= window_start) times.pop_front();

  // With 3 calls per 60 s and calls accepted at 0, 10 and 20 s, a call at 30 s is refused, while
  // one at 60 s would pass because the first has dropped out. A max_calls of 0 or less refuses at
  // once.
  if (static_cast<int64_t>(times.size()) >= config.max_calls) {
    blocked_until_[key] = now + std::chrono::seconds(config.block_duration);
    return common::Err(QStringLiteral("Rate limit exceeded (%1 calls in %2s). Blocked for %3s")
                           .arg(config.max_calls)
                           .arg(config.window_seconds)
                           .arg(config.block_duration));
  }
  times.push_back(now);
  return common::Ok();
}

RateLimitStatus RateLimiter::get_status(const QString& key, const RateLimitConfig& config) const {
  std::lock_guard lock(mutex_);
  const TimePoint now = clock_.steady_now();
  const auto times = calls_.find(key);
  RateLimitStatus status;
  if (const auto block = blocked_until_.find(key); block != blocked_until_.end() && now < block->second) {
    status.blocked = true;
    status.remaining_block = seconds_left(now, block->second);
    // This is the stored count, not filtered by the window; the two optional fields stay empty on
    // this path.
    status.calls_in_window = times == calls_.end() ? 0 : static_cast<int64_t>(times->second.size());
    return status;
  }
  if (times != calls_.end()) {
    const TimePoint window_start = now - std::chrono::seconds(config.window_seconds);
    // Adds 1 for each time inside the window. The strict comparison matches the pruning in
    // is_allowed, where a time equal to window_start is dropped.
    for (const TimePoint t : times->second) status.calls_in_window += t > window_start;
  }
  status.max_calls = config.max_calls;
  // Goes below zero when the caller asks with a lower limit than the calls were accepted under: 20
  // calls against a limit of 15 gives -5.
  status.remaining_calls = config.max_calls - status.calls_in_window;
  return status;
}

// default_config() copies the limits and releases the lock before is_allowed takes it again.
bool RateLimiter::allow(const QString& key) { return allow(key, default_config()); }

bool RateLimiter::allow(const QString& key, const RateLimitConfig& config) {
  return is_allowed(key, config).has_value();
}

void RateLimiter::set_default_limits(std::optional<int64_t> max_calls, std::optional<int64_t> window_seconds) {
  if (!max_calls && !window_seconds) return;
  // Starts from the built-in defaults, not from the current limits: after (20, 60), giving only
  // max_calls 10 leaves a window of 120, not 60.
  RateLimitConfig config;
  if (max_calls) config.max_calls = *max_calls;
  if (window_seconds) config.window_seconds = *window_seconds;
  std::lock_guard lock(mutex_);
  default_config_ = config;
}

RateLimitConfig RateLimiter::default_config() const {
  std::lock_guard lock(mutex_);
  return default_config_;
}

constinit const services::SlotKey<RateLimiter> kRateLimiterSlot{"the rate limiter"};

std::shared_ptr<RateLimiter> get_rate_limiter(std::optional<int64_t> max_calls, std::optional<int64_t> window_seconds) {
  const auto limiter = services::current().get(kRateLimiterSlot, [] { return std::make_shared<RateLimiter>(); });
  // Does nothing when called without limits, so a plain lookup leaves earlier limits in place.
  limiter->set_default_limits(max_calls, window_seconds);
  return limiter;
}

}  // namespace zelo::engine
