/*
 * Computes all registry parameters together and serves them from an immutable snapshot. A read
 * takes the current snapshot if its generation matches and it is young enough; otherwise refresh
 * samples the load, applies formulas, tuner multipliers and overrides, and publishes a new one.
 * Setters change their value first and then raise the generation, which is what makes the next
 * read recompute. The report methods combine snapshot values with a load sample of their own.
 */
#include "core/config/adaptive_config.h"

#include <spdlog/spdlog.h>

#include <cmath>

#include "core/common/numeric.h"
#include "core/services/app_services.h"

namespace zelo::config {
namespace {

// Python's "{:.Nf}" formatting (round half to even on the exact binary value,
// as printf does).
std::string fixed(double x, int decimals) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*f", decimals, x);
  return buf;
}

std::string number_text(double x) {
  // The finite test must precede the cast, as converting infinity or NaN to an integer is
  // undefined. Below 1e15 a double holds whole numbers exactly, so 8.0 prints as "8", while 0.5
  // takes the float form.
  if (std::isfinite(x) && x == std::trunc(x) && std::fabs(x) < 1e15) return std::to_string(static_cast<int64_t>(x));
  return common::py_float_repr(x);
}

}  // namespace

// The capacity is probed once and stays const, so later hardware changes are not seen. Only the
// clock's address is kept: the clock must outlive this object.
AdaptiveConfig::AdaptiveConfig(std::shared_ptr<SystemMetrics> metrics, const common::Clock& clock)
    : capacity(SystemCapacity::probe(*metrics)), tuner(metrics, 30), _clock(&clock) {
  spdlog::info("[AdaptiveConfig] System: {}MB RAM, {} cores @ {}MHz, {}MB free disk", capacity.total_ram_mb,
               capacity.cpu_count, capacity.cpu_freq_mhz, capacity.disk_free_mb);
}

constinit const services::SlotKey<AdaptiveConfig> kAdaptiveConfigSlot{"the adaptive configuration"};

std::shared_ptr<AdaptiveConfig> AdaptiveConfig::instance() {
  // A throw leaves the slot empty, so the next call tries again.
  return services::current().get(kAdaptiveConfigSlot);
}

void AdaptiveConfig::set_mode(PerformanceMode mode) {
  // The exchange stores the new mode and returns the old one in a single step; setting the same
  // mode again keeps the snapshot. The mode must be stored before mark_stale: in the reverse order
  // a refresh in between could save values of the old mode under the new generation.
  if (_mode.exchange(mode) == mode) return;
  mark_stale();
  spdlog::info("[AdaptiveConfig] Mode changed to {}", to_text(mode));
}

void AdaptiveConfig::set_override(const std::string& name, double value) {
  {
    // Stored unclamped; refresh applies the bounds. As in set_mode, the change comes before the
    // generation is raised.
    std::lock_guard lock(_override_lock);
    _override[name] = value;
  }
  mark_stale();
}

void AdaptiveConfig::clear_override(const std::string& name) {
  {
    std::lock_guard lock(_override_lock);
    // Releasing a parameter that has no override changes nothing, so the snapshot stays valid.
    if (_override.erase(name) == 0) return;
  }
  mark_stale();
}

std::optional<double> AdaptiveConfig::override_of(const std::string& name) const {
  std::lock_guard lock(_override_lock);
  auto it = _override.find(name);
  if (it == _override.end()) return std::nullopt;
  return it->second;
}

std::shared_ptr<const AdaptiveConfig::Snapshot> AdaptiveConfig::refresh() {
  // The generation is taken first: a mode or override change during the
  // computation leaves the new snapshot stale, so the change is not lost.
  const uint64_t generation = _generation.load();
  // Example: generation 5 was read above and set_mode raises it to 6 while the formulas run. The
  // snapshot is stored as 5, and the next read finds the mismatch and recomputes.
  const PerformanceMode mode = _mode.load();
  const RuntimeMetrics sample = tuner.get_runtime_metrics();
  const AutoTuner::Adjustments adjustments = tuner.evaluate_adjustments(sample);
  std::map<std::string, double> overrides;
  {
    // Copied so that the formulas run without the lock and setters do not wait for them.
    std::lock_guard lock(_override_lock);
    overrides = _override;
  }
  auto snapshot = std::make_shared<Snapshot>();
  snapshot->values.reserve(PARAMETER_REGISTRY.size());
  for (const ParameterEntry& entry : PARAMETER_REGISTRY) {
    const std::string name(entry.name);
    if (auto it = overrides.find(name); it != overrides.end()) {
      // An override bypasses formula, mode and tuner, but not the bounds.
      snapshot->values.push_back(entry.bounds.clamp(it->second));
      continue;
    }
    auto adj = adjustments.find(name);
    const double multiplier = adj == adjustments.end() ? 1.0 : adj->second;
    // Clamping comes last so that the tuner cannot push a value out of its bounds. With bounds 1
    // to 6 and a formula result of 8, a multiplier of 0.5 gives 4, and a multiplier of 1.0 gives
    // 8, cut to 6.
    snapshot->values.push_back(entry.bounds.clamp(entry.formula(capacity, sample, mode) * multiplier));
  }
  snapshot->generation = generation;
  // Taken after the computation, so the time spent computing does not shorten the snapshot's life.
  snapshot->time = _clock->steady_now();
  std::shared_ptr<const Snapshot> published = snapshot;
  {
    // Only the pointer is swapped under the lock. Readers still holding the previous snapshot keep
    // it alive through their own shared_ptr.
    std::lock_guard lock(_snapshot_lock);
    _snapshot = published;
  }
  return published;
}

std::shared_ptr<const AdaptiveConfig::Snapshot> AdaptiveConfig::fresh_snapshot() {
  std::shared_ptr<const Snapshot> current;
  {
    std::lock_guard lock(_snapshot_lock);
    current = _snapshot;
  }
  // The pointer is null until the first refresh. The generation is checked before the age, so a
  // changed mode or override takes effect however young the snapshot is.
  if (current && current->generation == _generation.load()) {
    const std::chrono::duration<double> age = _clock->steady_now() - current->time;
    // The limit is inclusive: at an age of exactly 2.0 s the snapshot is still served.
    if (age.count() <= _snapshot_ttl) return current;
  }
  return refresh();
}

double AdaptiveConfig::get(const std::string& name) {
  const auto index = parameter_index(name);
  // An unknown name returns before a refresh could be started. The index is valid for the snapshot
  // because refresh fills it in registry order.
  if (!index) return 0.0;
  return fresh_snapshot()->values[*index];
}

// Halves go to the even neighbour: 2.5 gives 2 and 3.5 gives 4.
int64_t AdaptiveConfig::get_int(const std::string& name) { return common::round_half_even(get(name)); }

ParamValues AdaptiveConfig::get_all() {
  // One snapshot serves the whole loop, so the values belong to the same computation.
  const auto snapshot = fresh_snapshot();
  ParamValues values;
  values.reserve(PARAMETER_REGISTRY.size());
  for (size_t i = 0; i < PARAMETER_REGISTRY.size(); ++i) {
    values.emplace_back(std::string(PARAMETER_REGISTRY[i].name), snapshot->values[i]);
  }
  return values;
}

std::optional<ParamBounds> AdaptiveConfig::get_bounds(const std::string& name) const {
  const ParameterEntry* entry = find_parameter(name);
  if (!entry) return std::nullopt;
  return entry->bounds;
}

QString AdaptiveConfig::explain(const std::string& name) {
  const ParameterEntry* entry = find_parameter(name);
  if (!entry) return QString::fromStdString("Unknown parameter: " + name);
  const PerformanceMode mode = _mode.load();
  // The load and formula lines use a sample taken now, whereas the final value may come from a
  // snapshot up to 2.0 s old. The printed factors therefore need not multiply out to the final
  // value.
  const RuntimeMetrics sample = tuner.get_runtime_metrics();
  const double raw = entry->formula(capacity, sample, mode);
  const double multiplier = tuner.get_adjustment(name);
  const double value = get(name);
  const std::string unit(entry->bounds.unit);
  const auto override_value = override_of(name);

  std::string text;
  text += "Parameter: " + name + "\n";
  text += "  Description: " + std::string(entry->bounds.description) + "\n";
  text += std::string("  Mode: ") + to_text(mode) + "\n";
  text += "  System: " + std::to_string(capacity.total_ram_mb) + "MB RAM, " + std::to_string(capacity.cpu_count) +
          " cores\n";
  text += "  Runtime: CPU " + fixed(sample.cpu_percent, 0) + "%, MEM " + fixed(sample.memory_percent, 0) +
          "%, Latency " + fixed(sample.avg_response_ms, 0) + "ms, Errors " + fixed(sample.error_rate_percent, 1) +
          "%\n";
  text += "  Formula result: " + fixed(raw, 2) + "\n";
  text += "  Auto-tuner adjustment: x" + fixed(multiplier, 2) + "\n";
  text += "  Bounds: [" + entry->bounds.minimum.text() + ", " + entry->bounds.maximum.text() + "] " + unit + "\n";
  text += "  Final value: " + fixed(value, 2) + " " + unit + "\n";
  // Shows the override as it was set: 50 on a parameter with a maximum of 32 prints 50 here and
  // 32.00 as the final value.
  text += override_value ? "  Override: YES — " + number_text(*override_value) : std::string("  Override: No");
  return QString::fromStdString(text);
}

nlohmann::ordered_json AdaptiveConfig::health_report() {
  const RuntimeMetrics sample = tuner.get_runtime_metrics();
  const ParamValues values = get_all();
  auto value_of = [&values](std::string_view name) {
    for (const auto& [key, value] : values) {
      if (key == name) return value;
    }
    return 0.0;
  };

  nlohmann::ordered_json warnings = nlohmann::ordered_json::array();
  // The CPU, memory and latency limits are parameters themselves, so the mode, the tuner and
  // overrides can move the point at which a warning appears.
  if (sample.cpu_percent > value_of("cpu_threshold")) {
    warnings.push_back("CPU critical: " + fixed(sample.cpu_percent, 0) + "%");
  }
  if (sample.memory_percent > value_of("memory_threshold")) {
    warnings.push_back("Memory critical: " + fixed(sample.memory_percent, 0) + "%");
  }
  if (sample.avg_response_ms > value_of("response_time_threshold")) {
    warnings.push_back("Latency high: " + fixed(sample.avg_response_ms, 0) + "ms");
  }
  // This limit is fixed and exclusive: 5.0 gives no warning, 5.1 does.
  if (sample.error_rate_percent > 5.0) {
    warnings.push_back("Error rate high: " + fixed(sample.error_rate_percent, 1) + "%");
  }

  nlohmann::ordered_json report;
  report["mode"] = to_text(_mode.load());
  report["system"] = {{"ram_mb", capacity.total_ram_mb},
                      {"cpu_cores", capacity.cpu_count},
                      {"cpu_mhz", capacity.cpu_freq_mhz},
                      {"disk_free_mb", capacity.disk_free_mb}};
  report["runtime"] = {{"cpu_pct", sample.cpu_percent},
                       {"mem_pct", sample.memory_percent},
                       {"avg_latency_ms", sample.avg_response_ms},
                       {"error_rate_pct", sample.error_rate_percent},
                       {"active_threads", sample.active_threads}};
  report["warnings"] = warnings;
  // An ordered object keeps the parameters in registry order.
  nlohmann::ordered_json parameters = nlohmann::ordered_json::object();
  for (const auto& [key, value] : values) parameters[key] = value;
  report["parameters"] = parameters;
  return report;
}

std::shared_ptr<AdaptiveConfig> get_adaptive_config() { return AdaptiveConfig::instance(); }

// Unlike adaptive_or, this has no fallback: a configuration that cannot be created throws to the
// caller.
double adaptive_get(const std::string& name) { return get_adaptive_config()->get(name); }

int64_t adaptive_get_int(const std::string& name) { return get_adaptive_config()->get_int(name); }

}  // namespace zelo::config
