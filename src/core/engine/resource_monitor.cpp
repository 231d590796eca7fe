#include "core/engine/resource_monitor.h"

#include <chrono>
#include <exception>

#include "core/config/proc_system_metrics.h"
#include "core/logging/log.h"

namespace zelo::engine {

namespace {

std::shared_ptr<spdlog::logger> log() {
  static const auto logger = logging::get_logger("core.resource_monitor");
  return logger;
}

constexpr auto kCpuSample = std::chrono::milliseconds(100);

QString one_decimal(double value) { return QString::number(value, 'f', 1); }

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
  try {
    if (!metrics_ || !metrics_->available()) throw std::runtime_error("system metrics unavailable");
    const double mb = static_cast<double>(metrics_->process_resident_bytes()) / 1048576.0;
    const QString figures = one_decimal(mb) + QStringLiteral("MB / %1MB").arg(quota_.max_memory_mb);
    if (mb > static_cast<double>(quota_.max_memory_mb)) return {false, "Memory quota exceeded: " + figures};
    return {true, "Memory OK: " + figures};
  } catch (const std::exception& e) {
    log()->error("[SECURITY] Memory check failed: {}", e.what());
    return {true, QStringLiteral("Memory check skipped")};
  }
}

ResourceCheck ResourceMonitor::check_cpu() {
  try {
    if (!metrics_ || !metrics_->available()) throw std::runtime_error("system metrics unavailable");
    const double cpu = metrics_->process_cpu_percent(kCpuSample);
    const QString figures = one_decimal(cpu) + QStringLiteral("% / %1%").arg(quota_.max_cpu_percent);
    if (cpu > static_cast<double>(quota_.max_cpu_percent)) return {false, "CPU quota exceeded: " + figures};
    return {true, "CPU OK: " + figures};
  } catch (const std::exception& e) {
    log()->error("[SECURITY] CPU check failed: {}", e.what());
    return {true, QStringLiteral("CPU check skipped")};
  }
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
  ResourceMonitor& m = monitor ? *monitor : *get_resource_monitor();
  ResourceReport report;
  for (const ResourceCheck& check : {m.check_memory(), m.check_cpu()}) {
    if (check.passed) continue;
    report.passed = false;
    report.failures << check.text;
  }
  return report;
}

}  // namespace zelo::engine
