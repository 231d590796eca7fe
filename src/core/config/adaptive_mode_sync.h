#pragma once
// Keeps the adaptive configuration's mode in step with the performance_mode
// setting. The settings manager calls apply_performance_mode_setting with the
// setting's text when it loads the settings and after every change.
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/common/clock.h"
#include "core/config/adaptive_config.h"

namespace zelo::config {

class AdaptiveModeSync {
 public:
  using Getter = std::function<std::shared_ptr<AdaptiveConfig>()>;
  // Without a getter, the process-wide configuration.
  explicit AdaptiveModeSync(Getter getter = nullptr, const common::Clock& clock = common::system_clock());

  // Maps the setting onto a mode, applies it when it differs from the last
  // one applied, and logs a summary line of the key values when they changed
  // or 30 s have passed since the last one. Never throws: a configuration
  // that cannot be reached skips the sync with a debug line.
  void sync(const std::string& performance_mode_setting);

  // The mode name last applied ("safe", "balanced", "aggressive"), if any.
  std::optional<std::string> last_applied_mode() const;

 private:
  struct Signature {
    std::string setting;
    std::string mode;
    int64_t workers, tool_concurrent, ctx_max, reserve;
    double net_timeout;
    bool operator==(const Signature&) const = default;
  };

  Getter getter_;
  const common::Clock* clock_;
  mutable std::mutex mutex_;  // the settings manager may sync from two threads
  std::optional<std::string> _adaptive_last_applied_mode;
  // The configuration the mode was applied to; a new one gets it again.
  std::weak_ptr<AdaptiveConfig> _applied_to;
  std::optional<Signature> _adaptive_last_telemetry_signature;
  std::optional<std::chrono::steady_clock::time_point> _adaptive_last_telemetry_ts;
};

// The process-wide sync over the process-wide configuration; the hook the
// settings manager calls with the performance_mode setting's text.
void apply_performance_mode_setting(const std::string& value);

}  // namespace zelo::config
