#pragma once
// Guarding any function with a call limit.
//
//   auto guarded = rate_limit(QStringLiteral("file_operations"), 20, 60)(read_fn);
//   guarded(path);   // throws RateLimitExceeded once the limit is reached
//
// The key names what is counted. C++ has no run-time qualified function
// name, so the key is always given: a fixed text (`rate_limit`), or a key
// function of the call's arguments (`rate_limit_keyed`). Refused calls are
// logged ("[SECURITY] Rate limit blocked: <key> - <reason>") and raise
// RateLimitExceeded with the reason; allowed calls run the function and give
// its result. The limiter is the process-wide one unless the wrapper names
// another.
//
// The four presets read their adaptive limits once, when the wrapper is
// made; they are distinct from the settings of the same names that the chat
// engine's limiter reads.
#include <QString>
#include <functional>
#include <memory>
#include <stdexcept>
#include <utility>

#include "core/common/text_utils.h"
#include "core/engine/rate_limiter.h"

namespace zelo::engine {

// A guarded function's call was refused; what() is the refusal reason.
class RateLimitExceeded : public std::runtime_error {
 public:
  explicit RateLimitExceeded(const QString& reason) : std::runtime_error(common::to_utf8(reason)) {}
};

// Logs a refused guarded call.
void log_rate_limit_block(const QString& key, const QString& reason);

// The key of every call: one fixed text.
struct FixedRateKey {
  QString key;
  template <class... Args>
  QString operator()(const Args&...) const {
    return key;
  }
};

template <class Fn, class KeyFn = FixedRateKey>
class RateLimitedFunction {
 public:
  RateLimitedFunction(Fn fn, KeyFn key_func, RateLimitConfig config, std::shared_ptr<RateLimiter> limiter)
      : fn_(std::move(fn)), key_func_(std::move(key_func)), config_(config), limiter_(std::move(limiter)) {}

  template <class... Args>
  decltype(auto) operator()(Args&&... args) {
    const QString key = key_func_(std::as_const(args)...);
    if (auto verdict = limiter_->is_allowed(key, config_); !verdict) {
      log_rate_limit_block(key, verdict.error());
      throw RateLimitExceeded(verdict.error());
    }
    return std::invoke(fn_, std::forward<Args>(args)...);
  }

  // The limiter's status for the key a call with these arguments would use.
  template <class... Args>
  RateLimitStatus get_rate_limit_status(const Args&... args) const {
    return limiter_->get_status(key_func_(args...), config_);
  }

 private:
  Fn fn_;
  KeyFn key_func_;
  RateLimitConfig config_;
  std::shared_ptr<RateLimiter> limiter_;
};

// The wrapper maker: applied to a function, it gives the guarded function.
template <class KeyFn>
struct RateLimitWrapper {
  KeyFn key_func;
  RateLimitConfig config;
  std::shared_ptr<RateLimiter> limiter;  // none: the process-wide limiter

  template <class Fn>
  RateLimitedFunction<Fn, KeyFn> operator()(Fn fn) const {
    return {std::move(fn), key_func, config, limiter ? limiter : get_rate_limiter()};
  }
};

inline RateLimitWrapper<FixedRateKey> rate_limit(QString key, int64_t max_calls = 10, int64_t window_seconds = 60,
                                                 int64_t block_duration = 300) {
  return {FixedRateKey{std::move(key)}, RateLimitConfig{max_calls, window_seconds, block_duration}, nullptr};
}

template <class KeyFn>
RateLimitWrapper<KeyFn> rate_limit_keyed(KeyFn key_func, int64_t max_calls = 10, int64_t window_seconds = 60,
                                         int64_t block_duration = 300) {
  return {std::move(key_func), RateLimitConfig{max_calls, window_seconds, block_duration}, nullptr};
}

// Presets with a 300 s block; a limit of 0 takes the preset value.
//   key                 max_calls                               window
//   "file_operations"   adaptive ai_rate_limit_calls (20)       adaptive ai_rate_limit_window (60)
//   "terminal_commands" max(5, adaptive calls (10) / 10)        adaptive window (60)
//   "network_requests"  max(10, adaptive calls (30) / 3)        adaptive window (60)
//   "ai_calls"          adaptive calls (300)                    adaptive window (120)
// (In brackets: the value when the adaptive read fails.)
RateLimitWrapper<FixedRateKey> rate_limit_file_operations(int64_t max_calls = 0, int64_t window_seconds = 0);
RateLimitWrapper<FixedRateKey> rate_limit_terminal_commands(int64_t max_calls = 0, int64_t window_seconds = 0);
RateLimitWrapper<FixedRateKey> rate_limit_network_requests(int64_t max_calls = 0, int64_t window_seconds = 0);
RateLimitWrapper<FixedRateKey> rate_limit_ai_calls(int64_t max_calls = 0, int64_t window_seconds = 0);

}  // namespace zelo::engine
