#pragma once
// Quotas for the process's memory and processor use, and counters of the
// network connections and files it holds.
//
// The checks read the process's figures through the metrics facility
// (/proc: resident memory, processor time over a 0.1 s sample). Without a
// facility, or when a reading fails, a check passes with "... check
// skipped" (the failure is logged): a missing figure never stops the work it
// guards. The counters change only under the monitor's lock; a release
// never takes a count below 0. check_cpu blocks its caller for the sample.
#include <QString>
#include <QStringList>
#include <cstdint>
#include <memory>
#include <mutex>

#include "core/config/system_metrics.h"

namespace zelo::engine {

struct ResourceQuota {
  int64_t max_memory_mb = 1024;
  int64_t max_cpu_percent = 50;
  int64_t max_file_descriptors = 100;
  int64_t max_network_connections = 10;
};

// The verdict of one check or acquisition, with its text.
struct ResourceCheck {
  bool passed = false;
  QString text;
};

struct ResourceCount {
  int64_t active = 0;
  int64_t max = 0;
  int64_t available = 0;
};

struct ResourceMonitorStatus {
  ResourceCount network_connections;
  ResourceCount file_descriptors;
};

class ResourceMonitor {
 public:
  // `metrics` may be null (no facility).
  explicit ResourceMonitor(ResourceQuota quota = {}, std::shared_ptr<config::SystemMetrics> metrics = nullptr);

  // "Memory OK: 12.3MB / 1024MB", "Memory quota exceeded: ...", or
  // "Memory check skipped".
  ResourceCheck check_memory();
  // "CPU OK: 4.0% / 50%", "CPU quota exceeded: ...", or "CPU check skipped".
  ResourceCheck check_cpu();

  // "Network connection acquired: 1 / 10" or "Network connection quota
  // exceeded: 10 / 10".
  ResourceCheck acquire_network_connection();
  void release_network_connection();
  // "File descriptor acquired: 1 / 100" or "File descriptor quota exceeded:
  // 100 / 100".
  ResourceCheck acquire_file_descriptor();
  void release_file_descriptor();

  ResourceMonitorStatus get_status() const;
  const ResourceQuota& quota() const { return quota_; }

 private:
  const ResourceQuota quota_;
  const std::shared_ptr<config::SystemMetrics> metrics_;
  mutable std::mutex mutex_;
  int64_t network_connections_ = 0;
  int64_t open_files_ = 0;
};

// The process-wide monitor (default quota, the /proc facility), created on
// first use.
std::shared_ptr<ResourceMonitor> get_resource_monitor();

// The result of check_resources: whether every check passed, and the texts
// of those that failed, memory first.
struct ResourceReport {
  bool passed = true;
  QStringList failures;
};
// The memory check and then the processor check of `monitor` (the
// process-wide one when none).
ResourceReport check_resources(ResourceMonitor* monitor = nullptr);

}  // namespace zelo::engine
