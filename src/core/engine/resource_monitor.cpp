/*
 * Compares the process's memory and processor figures with a fixed quota and hands out counted
 * slots for connections and files. Both checks go through quota_check, which turns a reading into
 * a verdict and a failed reading into a pass; they touch no counter and take no lock. The acquire
 * and release pairs change the two counters under one mutex. A caller that was granted a slot has
 * to release it itself, and one that was refused must not, since a release does not know whose
 * slot it gives back.
 */
#include "core/engine/resource_monitor.h"

#include <chrono>
#include <exception>
#include <stdexcept>

#include "core/config/proc_system_metrics.h"
#include "core/logging/log.h"

namespace zelo::engine {

namespace {

std::shared_ptr<spdlog::logger> resources_log() {
  static const auto logger = logging::get_logger("core.resource_monitor");
  return logger;
}

constexpr auto kCpuSample = std::chrono::milliseconds(100);

// One reading against its quota ("<what> OK: 4.0% / 50%", "<what> quota
// exceeded: ..."); without a facility, or when the reading fails, the check
// passes skipped.
template <typename Read>
ResourceCheck quota_check(const char* what, const char* unit, int64_t max, config::SystemMetrics* metrics,
                          Read read) {
  const QString name = QLatin1String(what);
  try {
    // Thrown only to reach the handler below, so a missing facility and a failed reading end in
    // the same log line and the same skipped pass.
    if (!metrics || !metrics->available()) throw std::runtime_error("system metrics unavailable");
    const double value = read(*metrics);
    const QString figures = QString::number(value, 'f', 1) + unit + " / " + QString::number(max) + unit;
    // Only a value above the quota fails: 50.0% against 50% passes. The unrounded value is
    // compared, so 50.04 fails although its text shows 50.0.
    if (value > static_cast<double>(max)) return {false, name + " quota exceeded: " + figures};
    return {true, name + " OK: " + figures};
  } catch (const std::exception& e) {
    resources_log()->error("[SECURITY] {} check failed: {}", what, e.what());
    return {true, name + " check skipped"};
  }
}

// Test and increment share one lock, so two callers cannot both take the last slot. With a maximum
// of 10 the tenth caller gets "10 / 10" and the eleventh is refused with the count unchanged.
ResourceCheck acquire(std::mutex& mutex, int64_t& count, int64_t max, const char* what) {
  std::lock_guard lock(mutex);
  if (count >= max) {
    return {false, QStringLiteral("%1 quota exceeded: %2 / %3").arg(QLatin1String(what)).arg(count).arg(max)};
  }
  ++count;
  return {true, QStringLiteral("%1 acquired: %2 / %3").arg(QLatin1String(what)).arg(count).arg(max)};
}

void release(std::mutex& mutex, int64_t& count) {
  std::lock_guard lock(mutex);
  if (count > 0) --count;
}

}  // namespace

ResourceMonitor::ResourceMonitor(ResourceQuota quota, std::shared_ptr<config::SystemMetrics> metrics)
    : quota_(quota), metrics_(std::move(metrics)) {}

ResourceCheck ResourceMonitor::check_memory() {
  return quota_check("Memory", "MB", quota_.max_memory_mb, metrics_.get(), [](config::SystemMetrics& m) {
    return static_cast<double>(m.process_resident_bytes()) / 1048576.0;
  });
}

ResourceCheck ResourceMonitor::check_cpu() {
  return quota_check("CPU", "%", quota_.max_cpu_percent, metrics_.get(),
                     [](config::SystemMetrics& m) { return m.process_cpu_percent(kCpuSample); });
}

ResourceCheck ResourceMonitor::acquire_network_connection() {
  return acquire(mutex_, network_connections_, quota_.max_network_connections, "Network connection");
}

void ResourceMonitor::release_network_connection() { release(mutex_, network_connections_); }

ResourceCheck ResourceMonitor::acquire_file_descriptor() {
  return acquire(mutex_, open_files_, quota_.max_file_descriptors, "File descriptor");
}

void ResourceMonitor::release_file_descriptor() { release(mutex_, open_files_); }

ResourceMonitorStatus ResourceMonitor::get_status() const {
  // One lock covers both counters, so the two figures belong to the same moment.
  std::lock_guard lock(mutex_);
  const auto count = [](int64_t active, int64_t max) { return ResourceCount{active, max, max - active}; };
  return {count(network_connections_, quota_.max_network_connections), count(open_files_, quota_.max_file_descriptors)};
}

std::shared_ptr<ResourceMonitor> get_resource_monitor() {
  static const auto monitor =
      std::make_shared<ResourceMonitor>(ResourceQuota{}, std::make_shared<config::ProcSystemMetrics>());
  return monitor;
}

ResourceReport check_resources(ResourceMonitor* monitor) {
  // The reference outlives the temporary shared_ptr because the static in get_resource_monitor
  // keeps the monitor alive.
  ResourceMonitor& m = monitor ? *monitor : *get_resource_monitor();
  ResourceReport report;
  // The braced list is evaluated left to right before the loop starts, so the processor sample is
  // taken even when the memory check has failed.
  for (const ResourceCheck& check : {m.check_memory(), m.check_cpu()}) {
    if (check.passed) continue;
    report.passed = false;
    report.failures << check.text;
  }
  return report;
}

}  // namespace zelo::engine
