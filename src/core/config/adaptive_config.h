#pragma once
// The single access point for the adaptive parameters: values computed from
// the machine's capacity, the current load and the performance mode,
// multiplied by the tuner's multiplier and clamped to each parameter's
// bounds, served from a snapshot of all parameters that lives 2.0 s.
//
// Threads: any thread may read. A read that finds the snapshot stale
// recomputes it on its own thread and publishes it whole (readers see one
// complete snapshot, never a half-built one); two concurrent refreshes may
// both run, the one stored last wins. The mode is atomic; overrides are kept
// under a short lock.
#include <QString>
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/common/clock.h"
#include "core/config/auto_tuner.h"
#include "core/config/parameter_registry.h"
#include "core/config/performance_mode.h"
#include "core/config/system_capacity.h"
#include "core/config/system_metrics.h"
#include "core/services/slot_key.h"

namespace zelo::config {

// Parameter values in registry order.
using ParamValues = std::vector<std::pair<std::string, double>>;

class AdaptiveConfig {
 public:
  using Factory = std::function<std::shared_ptr<AdaptiveConfig>()>;

  // Probes the capacity through `metrics` (throws when the probe fails) and
  // logs the machine's figures.
  explicit AdaptiveConfig(std::shared_ptr<SystemMetrics> metrics,
                          const common::Clock& clock = common::system_clock());
  AdaptiveConfig(const AdaptiveConfig&) = delete;
  AdaptiveConfig& operator=(const AdaptiveConfig&) = delete;

  // The one instance of the process (held by the application services),
  // created on first use by the factory the composition root provided (the
  // machine's own metrics, in the application). A failed creation throws to
  // the caller and is tried again on the next call.
  static std::shared_ptr<AdaptiveConfig> instance();

  PerformanceMode mode() const { return _mode.load(); }
  // Changes the mode; a different mode is seen by the very next read.
  void set_mode(PerformanceMode mode);
  // Fixes a parameter at a value (clamped to its bounds), or releases it.
  void set_override(const std::string& name, double value);
  void clear_override(const std::string& name);

  // The current value; 0 for a name outside the registry.
  double get(const std::string& name);
  // The current value rounded, halves to the even neighbour.
  int64_t get_int(const std::string& name);
  // Every value in registry order.
  ParamValues get_all();
  std::optional<ParamBounds> get_bounds(const std::string& name) const;
  // Ten lines showing how the value comes about.
  QString explain(const std::string& name);
  // Mode, system, load, warnings and every value.
  nlohmann::ordered_json health_report();

  const SystemCapacity capacity;
  AutoTuner tuner;

 private:
  struct Snapshot {
    std::vector<double> values;  // by registry index
    std::chrono::steady_clock::time_point time;
    uint64_t generation = 0;
  };

  std::shared_ptr<const Snapshot> fresh_snapshot();
  std::shared_ptr<const Snapshot> refresh();
  void mark_stale() { ++_generation; }
  std::optional<double> override_of(const std::string& name) const;

  const common::Clock* _clock;
  std::atomic<PerformanceMode> _mode{PerformanceMode::BALANCED};

  mutable std::mutex _override_lock;
  std::map<std::string, double> _override;

  mutable std::mutex _snapshot_lock;  // guards only the swap and the look-up
  std::shared_ptr<const Snapshot> _snapshot;
  // Bumped by every change of mode or override; a snapshot computed under an
  // older generation is stale.
  std::atomic<uint64_t> _generation{1};
  const double _snapshot_ttl = 2.0;
};

// The slot of the process-wide adaptive configuration in the application services.
extern const services::SlotKey<AdaptiveConfig> kAdaptiveConfigSlot;

// The process-wide configuration (throws when it cannot be created).
std::shared_ptr<AdaptiveConfig> get_adaptive_config();
double adaptive_get(const std::string& name);
int64_t adaptive_get_int(const std::string& name);

}  // namespace zelo::config
