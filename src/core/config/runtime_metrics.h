#pragma once
// One sample of the current load.
#include <cstdint>

namespace zelo::config {

struct RuntimeMetrics {
  double cpu_percent = 0.0;
  double memory_percent = 0.0;
  int64_t memory_available_mb = 4096;
  double avg_response_ms = 500.0;
  double error_rate_percent = 0.0;
  int64_t active_threads = 1;
  int64_t open_files = 0;
  int64_t pending_requests = 0;  // carried for reports; never sampled
  double disk_io_busy = 0.0;     // carried for reports; never sampled
};

}  // namespace zelo::config
