/*
 * Supplies the ready-made rate limit wrappers and the log line for refused calls. Each preset
 * function reads its adaptive limits and passes them with the caller's numbers to preset(), which
 * picks between them and builds the wrapper; the counting itself happens in the RateLimiter when a
 * guarded function is called.
 */
#include "core/engine/rate_limited_function.h"

#include <algorithm>

#include "core/config/adaptive_access.h"
#include "core/logging/log.h"

namespace zelo::engine {

namespace {

std::shared_ptr<spdlog::logger> limiter_log() {
  static const auto logger = logging::get_logger("core.rate_limiter");
  return logger;
}

// Each limit is chosen on its own: max_calls 5 with window_seconds 0 keeps the 5 and takes the
// preset window. Negative values count as not given, like 0.
RateLimitWrapper<FixedRateKey> preset(const char* key, int64_t max_calls, int64_t window_seconds, int64_t preset_calls,
                                      int64_t preset_window) {
  return rate_limit(QString::fromLatin1(key), max_calls > 0 ? max_calls : preset_calls,
                    window_seconds > 0 ? window_seconds : preset_window, 300);
}

}  // namespace

void log_rate_limit_block(const QString& key, const QString& reason) {
  limiter_log()->warn("[SECURITY] Rate limit blocked: {} - {}", key, reason);
}

RateLimitWrapper<FixedRateKey> rate_limit_file_operations(int64_t max_calls, int64_t window_seconds) {
  return preset("file_operations", max_calls, window_seconds, config::adaptive_int_or("ai_rate_limit_calls", 20),
                config::adaptive_int_or("ai_rate_limit_window", 60));
}

RateLimitWrapper<FixedRateKey> rate_limit_terminal_commands(int64_t max_calls, int64_t window_seconds) {
  return preset("terminal_commands", max_calls, window_seconds,
                std::max<int64_t>(5, config::adaptive_int_or("ai_rate_limit_calls", 10) / 10),
                config::adaptive_int_or("ai_rate_limit_window", 60));
}

RateLimitWrapper<FixedRateKey> rate_limit_network_requests(int64_t max_calls, int64_t window_seconds) {
  return preset("network_requests", max_calls, window_seconds,
                std::max<int64_t>(10, config::adaptive_int_or("ai_rate_limit_calls", 30) / 3),
                config::adaptive_int_or("ai_rate_limit_window", 60));
}

RateLimitWrapper<FixedRateKey> rate_limit_ai_calls(int64_t max_calls, int64_t window_seconds) {
  return preset("ai_calls", max_calls, window_seconds, config::adaptive_int_or("ai_rate_limit_calls", 300),
                config::adaptive_int_or("ai_rate_limit_window", 120));
}

}  // namespace zelo::engine
