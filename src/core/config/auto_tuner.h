#pragma once
// Short histories of observed latencies and errors, the live load sample,
// and the per-parameter multipliers that load calls for.
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "core/config/runtime_metrics.h"
#include "core/config/system_metrics.h"

namespace zelo::config {

class AutoTuner {
 public:
  using Adjustments = std::map<std::string, double>;

  // `metrics` may be null: the sample then reads 0 % processor and memory.
  explicit AutoTuner(std::shared_ptr<SystemMetrics> metrics, int sample_window = 30);

  void record_latency(double ms);
  void record_error(bool failed);
  void record_cpu(double percent);
  void record_memory(double percent);
  void record_throughput(double ops_per_second);

  // The live load sample. May block about 0.1 s when the quick processor
  // reading is unusable (exactly 0.0, or 99.0 and above).
  RuntimeMetrics get_runtime_metrics();

  // Computes the multipliers for this load, makes them the current map
  // (replacing the previous one whole) and returns them.
  Adjustments evaluate_adjustments(const RuntimeMetrics& metrics);
  // The current multiplier of the name; 1.0 when it has none.
  double get_adjustment(const std::string& name) const;

  // The multiplier rules, without touching any state.
  static Adjustments compute_adjustments(const RuntimeMetrics& metrics);

 private:
  void append(std::deque<double>& window, double value);

  std::shared_ptr<SystemMetrics> _metrics;
  size_t _sample_window;

  mutable std::mutex _lock;  // guards the five windows
  std::deque<double> _latency_history;
  std::deque<double> _error_history;
  std::deque<double> _cpu_history;
  std::deque<double> _mem_history;
  std::deque<double> _throughput_history;

  mutable std::mutex _adjustments_lock;  // guards only the swap and the look-up
  std::shared_ptr<const Adjustments> _adjustments;
};

}  // namespace zelo::config
