/*
 * Keeps bounded histories of observed load and turns a load sample into named multipliers. The
 * recorders fill the windows under _lock; get_runtime_metrics averages the latency and error
 * windows and reads processor, memory, files and threads live from SystemMetrics. A caller passes
 * such a sample to evaluate_adjustments, which publishes a new map for get_adjustment to read. The
 * two mutexes are never held together, so they need no locking order.
 */
#include "core/config/auto_tuner.h"

#include <numeric>

namespace zelo::config {

// A window size of 0 or less becomes 1, so the newest value is kept. Starting with an empty map
// instead of null lets get_adjustment run before any evaluation.
AutoTuner::AutoTuner(std::shared_ptr<SystemMetrics> metrics, int sample_window)
    : _metrics(std::move(metrics)),
      _sample_window(static_cast<size_t>(sample_window > 0 ? sample_window : 1)),
      _adjustments(std::make_shared<const Adjustments>()) {}

void AutoTuner::append(std::deque<double>& window, double value) {
  std::lock_guard lock(_lock);
  window.push_back(value);
  while (window.size() > _sample_window) window.pop_front();
}

void AutoTuner::record_latency(double ms) { append(_latency_history, ms); }
// Stored as 1.0 or 0.0 so that the mean is the failed share: one failure in four calls reads as 25
// %.
void AutoTuner::record_error(bool failed) { append(_error_history, failed ? 1.0 : 0.0); }
void AutoTuner::record_cpu(double percent) { append(_cpu_history, percent); }
void AutoTuner::record_memory(double percent) { append(_mem_history, percent); }
void AutoTuner::record_throughput(double ops_per_second) { append(_throughput_history, ops_per_second); }

RuntimeMetrics AutoTuner::get_runtime_metrics() {
  RuntimeMetrics sample;
  {
    // Held only for the averages; the 100 ms processor reading below must not make the recorders
    // wait.
    std::lock_guard lock(_lock);
    if (!_latency_history.empty()) {
      sample.avg_response_ms = std::accumulate(_latency_history.begin(), _latency_history.end(), 0.0) /
                               static_cast<double>(_latency_history.size());
    }
    if (!_error_history.empty()) {
      sample.error_rate_percent = std::accumulate(_error_history.begin(), _error_history.end(), 0.0) /
                                  static_cast<double>(_error_history.size()) * 100.0;
    }
  }
  if (_metrics && _metrics->available()) {
    // A failure ends the sampling where it happens; what was read stands.
    try {
      double cpu = _metrics->cpu_percent_nonblocking();
      // The quick reading has nothing to compare with on first use (0.0) and
      // saturates on short spikes; measure over a short interval instead.
      if (cpu >= 99.0 || cpu == 0.0) cpu = _metrics->cpu_percent_blocking(std::chrono::milliseconds(100));
      sample.cpu_percent = cpu;
      const MemoryReading memory = _metrics->virtual_memory();
      sample.memory_percent = memory.percent_used;
      sample.memory_available_mb = static_cast<int64_t>(memory.available_bytes / 1048576);
      sample.open_files = _metrics->open_file_count();
    } catch (const std::exception&) {
    }
  }
  // Tried apart from the readings above, so the thread count is still taken when those are
  // unavailable or threw.
  if (_metrics) {
    try {
      sample.active_threads = _metrics->live_thread_count();
    } catch (const std::exception&) {
    }
  }
  return sample;
}

// Thresholds are strict, and a name left out means 1.0. Processor 90 with memory 80 gives
// batch_max_workers 0.6 and ai_context_max_tokens 0.75, but no max_file_size_mb.
AutoTuner::Adjustments AutoTuner::compute_adjustments(const RuntimeMetrics& m) {
  Adjustments adj;
  const double cpu = m.cpu_percent;
  const double mem = m.memory_percent;
  if (cpu > 85.0) {
    adj["batch_max_workers"] = 0.6;
    adj["tool_max_concurrent"] = 0.6;
    adj["ollama_num_thread"] = 0.7;
  } else if (cpu > 70.0) {
    adj["batch_max_workers"] = 0.8;
    adj["tool_max_concurrent"] = 0.8;
  }
  if (mem > 90.0) {
    adj["ai_context_max_tokens"] = 0.5;
    adj["max_cache_size"] = 0.4;
    adj["scanner_cache_max"] = 0.5;
    adj["response_cache_entries"] = 0.5;
    adj["max_file_size_mb"] = 0.5;
  } else if (mem > 75.0) {
    adj["ai_context_max_tokens"] = 0.75;
    adj["max_cache_size"] = 0.7;
  }
  if (m.avg_response_ms > 5000.0) {
    adj["network_timeout"] = 1.5;
    adj["tool_execution_timeout"] = 1.5;
    adj["ai_rate_limit_calls"] = 0.6;
  } else if (m.avg_response_ms > 2000.0) {
    adj["network_timeout"] = 1.2;
  }
  // The error rules come after the latency rules: their rate-limit multiplier
  // stands, even where it is the larger one.
  if (m.error_rate_percent > 10.0) {
    adj["ai_max_retries"] = 1.5;
    adj["ai_rate_limit_calls"] = 0.5;
    adj["block_duration"] = 1.5;
  } else if (m.error_rate_percent > 5.0) {
    adj["ai_max_retries"] = 1.2;
    // With 6000 ms and 6 % errors, this replaces the 0.6 set above by 0.75.
    adj["ai_rate_limit_calls"] = 0.75;
  }
  // Cannot coincide with the processor or memory rules above, so it overwrites nothing.
  if (cpu < 30.0 && mem < 50.0) {
    adj["batch_max_workers"] = 1.3;
    adj["tool_max_concurrent"] = 1.3;
    adj["ai_context_max_tokens"] = 1.2;
    adj["max_cache_size"] = 1.3;
  }
  return adj;
}

AutoTuner::Adjustments AutoTuner::evaluate_adjustments(const RuntimeMetrics& metrics) {
  // Built before locking; the lock covers just the pointer swap, and a reader keeps the map it
  // already holds.
  auto adj = std::make_shared<const Adjustments>(compute_adjustments(metrics));
  {
    std::lock_guard lock(_adjustments_lock);
    _adjustments = adj;
  }
  return *adj;
}

double AutoTuner::get_adjustment(const std::string& name) const {
  std::shared_ptr<const Adjustments> adj;
  {
    std::lock_guard lock(_adjustments_lock);
    adj = _adjustments;
  }
  auto it = adj->find(name);
  return it == adj->end() ? 1.0 : it->second;
}

}  // namespace zelo::config
