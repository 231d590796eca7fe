/*
 * Applies the performance_mode setting to the adaptive configuration and logs the resulting key
 * values. A sync first applies the mode if needed, then reads the values, which by then reflect
 * it. Failures in the first half end the sync; those in the second only cost the log line.
 */
#include "core/config/adaptive_mode_sync.h"

#include <spdlog/spdlog.h>

#include "core/common/numeric.h"

namespace zelo::config {

AdaptiveModeSync::AdaptiveModeSync(Getter getter, const common::Clock& clock)
    : getter_(getter ? std::move(getter) : Getter(&get_adaptive_config)), clock_(&clock) {}

std::optional<std::string> AdaptiveModeSync::last_applied_mode() const {
  std::lock_guard lock(mutex_);
  return _adaptive_last_applied_mode;
}

void AdaptiveModeSync::sync(const std::string& performance_mode_setting) {
  // Held for the whole sync, so that the last mode and the configuration it went to change
  // together.
  std::lock_guard lock(mutex_);
  std::shared_ptr<AdaptiveConfig> config;
  const std::string setting = normalise_performance_mode_setting(performance_mode_setting);
  const PerformanceMode mode = resolve_performance_mode(setting);
  const std::string mode_name = to_text(mode);
  try {
    config = getter_();
    // A replaced configuration has not received the mode yet, so the remembered name is dropped
    // and the mode is applied again.
    if (_applied_to.lock() != config) _adaptive_last_applied_mode.reset();
    if (_adaptive_last_applied_mode != mode_name) {
      config->set_mode(mode);
      // Recorded only after set_mode has returned; if it throws, the next sync tries again.
      _adaptive_last_applied_mode = mode_name;
      _applied_to = config;
    }
  } catch (const std::exception& e) {
    spdlog::debug("Adaptive mode sync skipped: {}", e.what());
    return;
  } catch (...) {
    spdlog::debug("Adaptive mode sync skipped: unknown error");
    return;
  }

  try {
    // The timeout is rounded to two decimals so that tiny drift is no change: 10.001 and 10.004
    // both count as 10.0.
    const Signature signature{setting,
                              mode_name,
                              config->get_int("batch_max_workers"),
                              config->get_int("tool_max_concurrent"),
                              config->get_int("ai_context_max_tokens"),
                              config->get_int("ai_context_reserve_tokens"),
                              common::round_to(config->get("network_timeout"), 2)};
    const auto now = clock_->steady_now();
    // The first sync is due as no time is stored. After that an unchanged signature stays silent
    // at 12 s and is logged at 30 s; a changed one is logged at once.
    const bool due = !_adaptive_last_telemetry_ts ||
                     std::chrono::duration<double>(now - *_adaptive_last_telemetry_ts).count() >= 30.0;
    if (_adaptive_last_telemetry_signature == signature && !due) return;
    spdlog::info(
        "[AdaptiveConfig] Mode sync: settings={} -> runtime={} | workers={} tool_concurrent={} ctx_max={} reserve={} "
        "net_timeout={}",
        signature.setting, signature.mode, signature.workers, signature.tool_concurrent, signature.ctx_max,
        signature.reserve, common::py_float_repr(signature.net_timeout));
    _adaptive_last_telemetry_signature = signature;
    _adaptive_last_telemetry_ts = now;
  } catch (...) {
    // The summary line is informational only.
  }
}

void apply_performance_mode_setting(const std::string& value) {
  // Static, so the last mode and the log time survive between calls.
  static AdaptiveModeSync sync;
  sync.sync(value);
}

}  // namespace zelo::config
