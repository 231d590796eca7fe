/*
 * Computes adaptive settings from three inputs: the machine's capacity, a load sample and the
 * performance mode. The formulas are stateless and return raw, often fractional values; the limits
 * in the table take effect only where a caller passes a result through ParamBounds::clamp. Some
 * formulas build on others and then use the raw value, not the clamped one, so a change to the
 * context window or the batch worker count carries into those that depend on it. The lookup
 * functions at the end turn a name into a position in the table or a pointer to its entry.
 */
#include "core/config/parameter_registry.h"

#include <algorithm>
#include <cmath>
#include <unordered_map>

#include "core/common/numeric.h"

namespace zelo::config {

// The flag comes from the literal's type in the table: 500 prints as "500", while 3.0 stays a
// float and goes through the Python-style formatter. Without the integer cast std::to_string would
// print "500.000000".
std::string BoundValue::text() const {
  if (integral) return std::to_string(static_cast<int64_t>(value));
  return common::py_float_repr(value);
}

// The argument order matters for NaN: std::max returns its first argument when the comparison is
// false, so a NaN ends up as the minimum.
double ParamBounds::clamp(double x) const { return std::min(maximum.value, std::max(minimum.value, x)); }

namespace {

// Shorthands of the formulas: R memory in MiB, G in GiB, C processors,
// F frequency, D free disk in MiB; c and m the processor and memory load in
// percent, L the mean latency in ms, E the error rate in percent.
double R(const SystemCapacity& s) { return static_cast<double>(s.total_ram_mb); }
double G(const SystemCapacity& s) { return static_cast<double>(s.total_ram_mb) / 1024.0; }
double C(const SystemCapacity& s) { return static_cast<double>(s.cpu_count); }
const ModeProfile& P(PerformanceMode mode) { return mode_profile(mode); }

double _calc_max_file_size_mb(const SystemCapacity& s, const RuntimeMetrics& r, PerformanceMode mode) {
  // A tenth of the memory, scaled by mode and by the free share, which never counts as less than
  // 0.2 (reached at 80% load). With 16384 MiB, balanced, at 50% load: 16384 * 0.5 * 0.1 * 0.5 =
  // 409.6 MB.
  return R(s) * P(mode).memory * 0.1 * std::max(0.2, 1.0 - r.memory_percent / 100.0);
}

double _calc_chunk_size(const SystemCapacity& s, const RuntimeMetrics&, PerformanceMode mode) {
  // The base steps up at exactly 8192 and 16384 MiB, so a machine reporting 16000 MiB gets the 2
  // MiB base. In safe mode without an SSD the smallest base gives 1048576 * 0.3 * 0.7, about
  // 220201, which the table's minimum lifts to 262144.
  const double base = s.total_ram_mb >= 16384 ? 4194304.0 : (s.total_ram_mb >= 8192 ? 2097152.0 : 1048576.0);
  return base * P(mode).memory * (s.is_ssd ? 1.0 : 0.7);
}

// The room a file write leaves free beyond its own bytes, on the volume it
// writes to. A fixed figure: a share of the free space measured at start on
// the working folder's volume says nothing of the project's volume (1% of a
// large disk refused every write on a small one).
double _calc_disk_space_buffer_mb(const SystemCapacity&, const RuntimeMetrics&, PerformanceMode) { return 16.0; }

double _calc_scanner_cache_max(const SystemCapacity& s, const RuntimeMetrics&, PerformanceMode mode) {
  // With 8 GiB in balanced mode this gives 8 * 3 * 1.0 = 24 entries.
  return std::max(5.0, G(s) * 3.0 * P(mode).cache);
}

double _calc_context_max_tokens(const SystemCapacity& s, const RuntimeMetrics& r, PerformanceMode mode) {
  // Full size up to 60% memory load, then a linear fall: 0.5 at 80%, and the floor of 0.3 from 88%
  // on.
  const double pressure = std::max(0.3, 1.0 - std::max(0.0, r.memory_percent - 60.0) / 40.0);
  // The cap comes before the mode factor, so even aggressive mode gives at most 128000 * 0.75 =
  // 96000. With 16 GiB in balanced mode: 8000 * 0.5 = 4000 tokens, or 2000 at 80% memory load.
  return std::min(G(s) * 500.0, 128000.0) * P(mode).memory * pressure;
}

double _calc_reserve_tokens(const SystemCapacity& s, const RuntimeMetrics& r, PerformanceMode mode) {
  // A share of the raw context size, not of the clamped one. With 2 GiB in safe mode and no memory
  // pressure the context is 300, clamped to 1024, while the reserve is 300 * 0.2 = 60, clamped to
  // 128.
  return _calc_context_max_tokens(s, r, mode) * per_mode(mode, 0.2, 0.15, 0.12);
}

double _calc_ai_max_tokens(const SystemCapacity& s, const RuntimeMetrics& r, PerformanceMode mode) {
  // Half the raw context window: a context of 4000 tokens allows 2000 for the answer.
  return std::min(_calc_context_max_tokens(s, r, mode) * 0.5, 16384.0);
}

double _calc_max_response_chars(const SystemCapacity& s, const RuntimeMetrics& r, PerformanceMode mode) {
  // Counts four characters per token, so 2000 tokens give 8000 characters; the token cap of 16384
  // holds this to 65536.
  return _calc_ai_max_tokens(s, r, mode) * 4.0;
}

double _calc_max_history_size(const SystemCapacity& s, const RuntimeMetrics&, PerformanceMode) {
  // Grows with memory between 5 (up to about 3.3 GiB) and 20 (from about 13.3 GiB); these limits
  // are tighter than the table's 3 and 30.
  return std::min(20.0, std::max(5.0, G(s) * 1.5));
}

double _calc_ollama_num_ctx(const SystemCapacity& s, const RuntimeMetrics&, PerformanceMode mode) {
  const double base = per_mode(mode, 4096.0, 8192.0, 16384.0);
  // The larger step must be tested first, since 32 GiB also passes the 16 GiB test. Aggressive
  // mode gives 32768 from 32 GiB and 24576 from 16 GiB; both stay under their caps, which matter
  // only if a base is raised.
  if (G(s) >= 32.0) return std::min(base * 2.0, 65536.0);
  if (G(s) >= 16.0) return std::min(std::trunc(base * 1.5), 32768.0);
  return base;
}

double _calc_ollama_num_predict(const SystemCapacity& s, const RuntimeMetrics& r, PerformanceMode mode) {
  // Half the Ollama window, so the prompt keeps the other half. The largest window, 32768, just
  // reaches the cap of 16384.
  return std::min(std::floor(_calc_ollama_num_ctx(s, r, mode) / 2.0), 16384.0);
}

double _calc_ollama_num_thread(const SystemCapacity& s, const RuntimeMetrics&, PerformanceMode mode) {
  // Truncated to whole threads, but at least two: 4 processors in safe mode give 1, raised to 2.
  return std::max(2.0, std::trunc(C(s) * P(mode).cpu));
}

double _calc_batch_workers(const SystemCapacity& s, const RuntimeMetrics& r, PerformanceMode mode) {
  // Only a load above 80% halves the count. With 8 processors in balanced mode the result is 4
  // workers, or 2 under load; the product is not rounded, so 6 processors in safe mode give 1.5.
  const double h = r.cpu_percent > 80.0 ? 0.5 : 1.0;
  return std::max(1.0, C(s) * P(mode).cpu * h);
}

double _calc_max_concurrent_ops(const SystemCapacity& s, const RuntimeMetrics& r, PerformanceMode mode) {
  // Multiplies the raw worker count, so the halving under processor load applies here too: 4
  // workers in balanced mode allow 10 operations, 2 workers allow 5.
  return _calc_batch_workers(s, r, mode) * per_mode(mode, 1.5, 2.5, 3.0);
}

double _calc_tool_concurrent(const SystemCapacity& s, const RuntimeMetrics& r, PerformanceMode mode) {
  // Tools back off earlier than batch workers (above 70% instead of 80%) but less sharply: 8
  // processors in balanced mode go from 4 to 2.4.
  const double k = r.cpu_percent > 70.0 ? 0.6 : 1.0;
  return std::max(1.0, C(s) * P(mode).cpu * k);
}

double _calc_max_network_connections(const SystemCapacity& s, const RuntimeMetrics&, PerformanceMode mode) {
  return std::max(3.0, std::trunc(C(s) * P(mode).cpu * 1.5));
}

double _calc_network_timeout(const SystemCapacity&, const RuntimeMetrics& r, PerformanceMode mode) {
  // Six times the mean latency, at least 10 s, then scaled by mode: 2000 ms gives 12 s balanced
  // and 24 s safe. The factor follows the floor, so aggressive mode can go down to 5 s, the
  // table's minimum.
  return std::max(10.0, r.avg_response_ms / 1000.0 * 6.0) * P(mode).timeout;
}

double _calc_tool_timeout(const SystemCapacity& s, const RuntimeMetrics&, PerformanceMode mode) {
  // Speed relative to 2000 MHz, held between 0.5 and 2. The lower limit also keeps a frequency of
  // 0 from dividing by zero below. At 3000 MHz balanced mode gets 30 / 1.5 = 20 s.
  const double speed = std::min(2.0, std::max(0.5, static_cast<double>(s.cpu_freq_mhz) / 2000.0));
  return 30.0 / speed * P(mode).timeout;
}

double _calc_block_duration(const SystemCapacity&, const RuntimeMetrics&, PerformanceMode mode) {
  return per_mode(mode, 600.0, 300.0, 60.0);
}

double _calc_retry_backoff(const SystemCapacity&, const RuntimeMetrics&, PerformanceMode mode) {
  return per_mode(mode, 2.0, 1.5, 1.1);
}

double _calc_rate_limit_calls(const SystemCapacity&, const RuntimeMetrics& r, PerformanceMode mode) {
  // The higher threshold is tested first, and both tests are strict: exactly 5% still gives 0.75,
  // so balanced mode allows 80 * 0.75 = 60 calls.
  const double e = r.error_rate_percent > 5.0 ? 0.5 : (r.error_rate_percent > 2.0 ? 0.75 : 1.0);
  return per_mode(mode, 30.0, 80.0, 200.0) * e;
}

double _calc_rate_limit_window(const SystemCapacity&, const RuntimeMetrics&, PerformanceMode mode) {
  // Read together with the call limit: safe allows 30 calls in 120 s, aggressive 200 in 30 s, so
  // changing one of the two alters the effective rate.
  return per_mode(mode, 120.0, 60.0, 30.0);
}

double _calc_max_retries(const SystemCapacity&, const RuntimeMetrics& r, PerformanceMode mode) {
  // An error rate above 10% adds two attempts, for 7, 5 or 4 in safe, balanced and aggressive
  // mode.
  return per_mode(mode, 5.0, 3.0, 2.0) + (r.error_rate_percent > 10.0 ? 2.0 : 0.0);
}

double _calc_cache_size_mb(const SystemCapacity& s, const RuntimeMetrics&, PerformanceMode mode) {
  return R(s) * 0.03 * P(mode).cache;
}

double _calc_response_cache_entries(const SystemCapacity& s, const RuntimeMetrics&, PerformanceMode mode) {
  return G(s) * 10.0 * P(mode).cache;
}

double _calc_cache_ttl_hours(const SystemCapacity&, const RuntimeMetrics& r, PerformanceMode mode) {
  // Errors above 3% halve the lifetime; safe mode then lands on 0.5 hours, exactly the table's
  // minimum.
  return per_mode(mode, 1.0, 3.0, 6.0) * (r.error_rate_percent > 3.0 ? 0.5 : 1.0);
}

double _calc_completion_cache_size(const SystemCapacity& s, const RuntimeMetrics&, PerformanceMode mode) {
  // 16 GiB in balanced mode gives 1600; the limits of 200 and 5000 lie inside the table's, so the
  // table's never apply.
  return std::max(200.0, std::min(5000.0, G(s) * 100.0 * P(mode).cache));
}

double _calc_cpu_threshold(const SystemCapacity&, const RuntimeMetrics&, PerformanceMode mode) {
  return per_mode(mode, 70.0, 85.0, 95.0);
}

double _calc_memory_threshold(const SystemCapacity&, const RuntimeMetrics&, PerformanceMode mode) {
  return per_mode(mode, 65.0, 80.0, 92.0);
}

double _calc_response_time_threshold(const SystemCapacity&, const RuntimeMetrics& r, PerformanceMode mode) {
  // Three times the mean latency, at least 500 ms before the mode factor: 400 ms gives 1200
  // balanced, 2400 safe and 600 aggressive. With the floor in force aggressive mode alerts at 250
  // ms.
  return std::max(500.0, r.avg_response_ms * 3.0) * per_mode(mode, 2.0, 1.0, 0.5);
}

double _calc_perf_check_interval(const SystemCapacity&, const RuntimeMetrics&, PerformanceMode mode) {
  return per_mode(mode, 10.0, 5.0, 2.0);
}

double _calc_performance_history(const SystemCapacity& s, const RuntimeMetrics&, PerformanceMode) {
  return std::max(200.0, std::min(5000.0, G(s) * 150.0));
}

double _calc_terminal_queue_size(const SystemCapacity& s, const RuntimeMetrics&, PerformanceMode) {
  return std::max(500.0, std::min(5000.0, G(s) * 200.0));
}

double _calc_terminal_capture_lines(const SystemCapacity& s, const RuntimeMetrics&, PerformanceMode mode) {
  // The mode sets the ceiling and memory may lower it: 4 GiB allows 400 lines, so safe mode keeps
  // 300 while the other two get 400.
  return std::min(per_mode(mode, 300.0, 600.0, 1500.0), G(s) * 100.0);
}

double _calc_websocket_buffer(const SystemCapacity& s, const RuntimeMetrics&, PerformanceMode mode) {
  const double base = per_mode(mode, 4096.0, 8192.0, 16384.0);
  return G(s) >= 16.0 ? std::min(base * 2.0, 65536.0) : base;
}

double _calc_debounce_delay(const SystemCapacity& s, const RuntimeMetrics& r, PerformanceMode mode) {
  const double base = s.is_ssd ? 0.3 : 0.8;
  const double busy = r.cpu_percent > 70.0 ? 1.5 : 1.0;
  // The extremes are 0.8 * 1.5 * 2.0 = 2.4 s (no SSD, busy, safe) and 0.3 * 0.5 = 0.15 s (SSD,
  // aggressive), both inside the table's range.
  return base * busy * per_mode(mode, 2.0, 1.0, 0.5);
}

double _calc_progress_interval(const SystemCapacity&, const RuntimeMetrics&, PerformanceMode mode) {
  return per_mode(mode, 1.0, 0.5, 0.2);
}

}  // namespace

// Rows and kParameterCount must change together: a surplus row does not compile, and neither does
// a missing one, because BoundValue has no default constructor. Write a bound as 1 or 1.0 with
// care, since the literal's type decides how it is printed.
const std::array<ParameterEntry, kParameterCount> PARAMETER_REGISTRY = {{
    {"max_file_size_mb", _calc_max_file_size_mb, {1, 500, "MB", "Max file size for reading"}},
    {"chunk_size", _calc_chunk_size, {262144, 67108864, "bytes", "mmap threshold"}},
    {"disk_space_buffer_mb", _calc_disk_space_buffer_mb, {5, 1000, "MB", "Min free disk space"}},
    {"scanner_cache_max", _calc_scanner_cache_max, {3, 100, "count", "FastFileScanner LRU cache"}},
    {"ai_context_max_tokens", _calc_context_max_tokens, {1024, 128000, "tokens", "Context window size"}},
    {"ai_context_reserve_tokens", _calc_reserve_tokens, {128, 16000, "tokens", "Reserved for response"}},
    {"ai_max_tokens", _calc_ai_max_tokens, {256, 16384, "tokens", "Max AI response tokens"}},
    {"max_response_chars", _calc_max_response_chars, {2000, 200000, "chars", "Max AI response chars"}},
    {"max_history_size", _calc_max_history_size, {3, 30, "count", "Loop detection history"}},
    {"ollama_num_ctx", _calc_ollama_num_ctx, {2048, 131072, "tokens", "Ollama context window"}},
    {"ollama_num_predict", _calc_ollama_num_predict, {256, 16384, "tokens", "Ollama max output"}},
    {"ollama_num_thread", _calc_ollama_num_thread, {1, 64, "threads", "Ollama CPU threads"}},
    {"batch_max_workers", _calc_batch_workers, {1, 32, "threads", "Batch worker count"}},
    {"batch_max_concurrent_ops", _calc_max_concurrent_ops, {2, 64, "count", "Batch concurrent operations"}},
    {"tool_max_concurrent", _calc_tool_concurrent, {1, 16, "count", "Parallel tool executions"}},
    {"max_network_connections", _calc_max_network_connections, {2, 50, "count", "Max network connections"}},
    {"network_timeout", _calc_network_timeout, {5, 300, "seconds", "Network request timeout"}},
    {"tool_execution_timeout", _calc_tool_timeout, {5, 120, "seconds", "Tool execution timeout"}},
    {"block_duration", _calc_block_duration, {30, 1800, "seconds", "Rate limit block duration"}},
    {"retry_backoff_factor", _calc_retry_backoff, {1.0, 5.0, "factor", "Exponential backoff"}},
    {"ai_rate_limit_calls", _calc_rate_limit_calls, {10, 500, "calls", "AI calls per window"}},
    {"ai_rate_limit_window", _calc_rate_limit_window, {15, 300, "seconds", "Rate limit window"}},
    {"ai_max_retries", _calc_max_retries, {1, 10, "count", "Max AI retries"}},
    {"max_cache_size", _calc_cache_size_mb, {10, 2048, "MB", "Max cache size"}},
    {"response_cache_entries", _calc_response_cache_entries, {10, 500, "count", "Response cache entries"}},
    {"cache_ttl_hours", _calc_cache_ttl_hours, {0.5, 24, "hours", "Cache TTL"}},
    {"completion_cache_size", _calc_completion_cache_size, {50, 10000, "count", "Completion cache"}},
    {"cpu_threshold", _calc_cpu_threshold, {50, 99, "%", "CPU alert threshold"}},
    {"memory_threshold", _calc_memory_threshold, {50, 99, "%", "Memory alert threshold"}},
    {"response_time_threshold", _calc_response_time_threshold, {200, 30000, "ms", "Response time alert"}},
    {"performance_check_interval", _calc_perf_check_interval, {1, 60, "seconds", "Monitoring interval"}},
    {"max_performance_history", _calc_performance_history, {100, 10000, "count", "Metrics history"}},
    {"terminal_queue_size", _calc_terminal_queue_size, {100, 10000, "lines", "Output queue capacity"}},
    {"terminal_capture_lines", _calc_terminal_capture_lines, {100, 5000, "lines", "Max capture lines"}},
    {"websocket_buffer_size", _calc_websocket_buffer, {1024, 65536, "bytes", "WebSocket buffer"}},
    {"debounce_delay", _calc_debounce_delay, {0.1, 3.0, "seconds", "File watcher debounce"}},
    {"progress_update_interval", _calc_progress_interval, {0.1, 5.0, "seconds", "Progress report interval"}},
}};

std::optional<size_t> parameter_index(std::string_view name) {
  // Built once, on the first call; the language makes that initialisation thread-safe. The keys
  // are views of the table's string literals, which live as long as the program, so the map owns
  // no text.
  static const std::unordered_map<std::string_view, size_t> index = [] {
    std::unordered_map<std::string_view, size_t> map;
    // emplace keeps the first entry, so a repeated name would leave the later row unreachable by
    // name.
    for (size_t i = 0; i < PARAMETER_REGISTRY.size(); ++i) map.emplace(PARAMETER_REGISTRY[i].name, i);
    return map;
  }();
  auto it = index.find(name);
  if (it == index.end()) return std::nullopt;
  return it->second;
}

const ParameterEntry* find_parameter(std::string_view name) {
  auto i = parameter_index(name);
  // The test asks whether a position was found, not whether it is nonzero, so the first row at
  // position 0 is found too. The pointer refers to the static table and must not be deleted.
  return i ? &PARAMETER_REGISTRY[*i] : nullptr;
}

}  // namespace zelo::config
