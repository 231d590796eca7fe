/*
 * Turns one round of metric queries into a SystemCapacity, putting fixed values where the facility
 * is absent or an optional reading fails.
 */
#include "core/config/system_capacity.h"

#include <cmath>

#include "core/config/proc_system_metrics.h"

namespace zelo::config {
namespace {
// Byte counts are divided by this and the fraction is dropped: 8589934592 bytes give 8192.
constexpr uint64_t kMiB = 1048576;
}

SystemCapacity SystemCapacity::probe(SystemMetrics& metrics) {
  if (!metrics.available()) {
    const int runtime_cpus = metrics.runtime_cpu_count();
    return SystemCapacity{8192, runtime_cpus > 0 ? runtime_cpus : 2, 2000, 10000, true, metrics.os_name()};
  }
  // Memory and processor count are not guarded: a failure ends the probe.
  const auto ram_mb = static_cast<int64_t>(metrics.total_memory_bytes() / kMiB);
  const std::optional<int> cpus = metrics.logical_cpu_count();
  // An unknown, zero or negative count becomes 2, so cpu_count is at least 1.
  const int64_t cpu_count = cpus && *cpus > 0 ? *cpus : 2;

  int64_t freq_mhz = 2000;
  try {
    // Truncated, so 2799.9 gives 2799; nullopt keeps the 2000 set above.
    if (auto freq = metrics.cpu_freq_mhz()) freq_mhz = static_cast<int64_t>(std::trunc(*freq));
  } catch (const std::exception&) {
    freq_mhz = 2000;
  }
  int64_t disk_mb = 10000;
  try {
    disk_mb = static_cast<int64_t>(metrics.disk_free_bytes() / kMiB);
  } catch (const std::exception&) {
    disk_mb = 10000;
  }
  return SystemCapacity{ram_mb, cpu_count, freq_mhz, disk_mb, true, metrics.os_name()};
}

SystemCapacity SystemCapacity::probe() {
  ProcSystemMetrics metrics;
  return probe(metrics);
}

}  // namespace zelo::config
