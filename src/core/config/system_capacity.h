#pragma once
// The capacity of the machine, measured once per process.
#include <cstdint>
#include <string>

#include "core/config/system_metrics.h"

namespace zelo::config {

struct SystemCapacity {
  const int64_t total_ram_mb;
  const int64_t cpu_count;
  const int64_t cpu_freq_mhz;
  const int64_t disk_free_mb;  // of the working folder's volume
  const bool is_ssd;           // no detection is made: always true
  const QString os_name;  // informational

  // Measures through the metrics facility. Missing facility: 8192 MiB, the
  // runtime's processor count, 2000 MHz, 10000 MiB. A failing frequency or
  // disk query stands in 2000 MHz or 10000 MiB; a failing memory or
  // processor-count query makes the probe throw.
  static SystemCapacity probe(SystemMetrics& metrics);
  // Through the machine's own facility.
  static SystemCapacity probe();
};

}  // namespace zelo::config
