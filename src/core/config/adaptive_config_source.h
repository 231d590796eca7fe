#pragma once
// Serves adaptive_access.h reads (adaptive_int_or and friends) from the
// adaptive configuration. Every read goes through the configuration getter,
// so a configuration that could not be created is tried again on the next
// read, and until then readers get their own fallbacks.
#include <functional>
#include <memory>

#include "core/config/adaptive_access.h"
#include "core/config/adaptive_config.h"

namespace zelo::config {

class AdaptiveConfigSource final : public AdaptiveSource {
 public:
  using Getter = std::function<std::shared_ptr<AdaptiveConfig>()>;
  // Without a getter, the process-wide configuration.
  explicit AdaptiveConfigSource(Getter getter = nullptr);

  double get(const std::string& name) override;
  int64_t get_int(const std::string& name) override;

 private:
  Getter getter_;
};

// Makes the process-wide adaptive configuration the source of every
// adaptive read (called once at start-up).
void install_adaptive_config_source();

// Sets the process-wide configuration's mode. The settings manager calls it
// when the performance_mode setting resolves to a new mode; it throws when
// the configuration cannot be created, which the manager reports as a
// skipped sync.
void apply_adaptive_mode(PerformanceMode mode);

}  // namespace zelo::config
