#pragma once
// A short, bounded history of named measurements: machine and process load
// sampled on the monitor's own thread, the times of model calls and of
// timed operations. A measurement above its metric's threshold raises an
// alert; the recent history condenses into a health score.
//
// Each metric keeps its newest `max_history` measurements, and the sampler
// drops those older than an hour; the alert list keeps its newest 1000.
// Times come from the injected clock (wall time for stamps and windows).
//
// Threads: any thread records and reads; one lock guards the metric map,
// the alerts and the thresholds, and the alert warning is logged after it
// is released. The sampler is an OwnedThread that waits on its stop event
// (the one-second processor sample and the pause between cycles), so
// `stop_monitoring` and destruction return promptly and join it. A failing
// cycle is logged and retried after a second.
//
// The process-wide monitor is `get_monitor()`: built on first use, sampling
// from then on, stopped by the application services at shutdown.
#include <QString>
#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <vector>

#include "core/common/clock.h"
#include "core/common/name_table.h"
#include "core/common/owned_thread.h"
#include "core/common/stop_event.h"
#include "core/config/system_metrics.h"
#include "core/services/slot_key.h"

namespace zelo::engine {

// "high" when the value exceeds one and a half times the threshold, else
// "medium".
enum class AlertSeverity { MEDIUM, HIGH };
inline constexpr common::NameTable<AlertSeverity, 2> kAlertSeverityNames{
    {{AlertSeverity::MEDIUM, "medium"}, {AlertSeverity::HIGH, "high"}}};
constexpr const auto& name_table(AlertSeverity) { return kAlertSeverityNames; }

struct PerformanceMetric {
  QString name;
  double value = 0.0;
  std::chrono::system_clock::time_point timestamp;
  QString unit = QStringLiteral("ms");  // "ms", "%", "GB" or "MB"
  nlohmann::ordered_json metadata = nlohmann::ordered_json::object();
};

struct PerformanceAlert {
  std::chrono::system_clock::time_point timestamp;
  QString metric;
  double value = 0.0;
  double threshold = 0.0;
  AlertSeverity severity = AlertSeverity::MEDIUM;
  // {"timestamp" (local ISO time), "metric", "value", "threshold", "severity"}
  nlohmann::ordered_json to_json() const;
};

// Statistics over the recent measurements of one metric; `std_dev` is the
// sample standard deviation (n - 1), 0 for a single value.
struct MetricStats {
  int64_t count = 0;
  double min = 0.0;
  double max = 0.0;
  double avg = 0.0;
  double median = 0.0;
  double std_dev = 0.0;
};

struct SystemHealth {
  int64_t health_score = 100;  // never below 0
  int64_t uptime_seconds = 0;
  int64_t total_metrics = 0;
  int64_t recent_alerts = 0;  // alerts of the last 10 minutes
  double cpu_usage = 0.0;     // average of the last 5 minutes, 0 without samples
  double memory_usage = 0.0;
  nlohmann::ordered_json to_json() const;
};

struct PerformanceReport {
  QString uptime;  // "H:MM:SS[.ffffff]", preceded by "N day(s), " past a day
  int64_t total_metrics = 0;
  std::vector<PerformanceAlert> active_alerts;  // the last 10 minutes
  // Per metric measured in the last 30 minutes: avg, min, max (2 decimals)
  // and count.
  std::map<QString, MetricStats> metrics_summary;
  nlohmann::ordered_json to_json() const;
};

struct PerformanceMonitorOptions {
  // Bound of each metric's history; empty: the adaptive parameter
  // max_performance_history, else 1000.
  std::optional<int64_t> max_history;
  // Null: the system clock.
  const common::Clock* clock = nullptr;
  // Null: /proc.
  std::shared_ptr<config::SystemMetrics> metrics;
  // The span of the machine processor sample.
  std::chrono::milliseconds cpu_sample{1000};
};

class PerformanceMonitor {
 public:
  static constexpr size_t kMaxAlerts = 1000;

  // Thresholds and the sampling interval are read from the settings once,
  // here (defaults when they cannot be read).
  explicit PerformanceMonitor(PerformanceMonitorOptions options = {});
  ~PerformanceMonitor();  // stops sampling
  PerformanceMonitor(const PerformanceMonitor&) = delete;
  PerformanceMonitor& operator=(const PerformanceMonitor&) = delete;

  // Starts the sampler unless it runs.
  void start_monitoring();
  // Stops the sampler and joins it.
  void stop_monitoring();
  bool is_monitoring() const;

  // Stores a measurement stamped now and checks its threshold.
  void record_metric(const QString& name, double value, const QString& unit = QStringLiteral("ms"),
                     const nlohmann::ordered_json& metadata = nlohmann::ordered_json::object());
  // Nothing when the name was never recorded or nothing is recent enough.
  std::optional<MetricStats> get_metric_stats(const QString& name, double minutes = 10) const;
  SystemHealth get_system_health() const;
  PerformanceReport get_performance_report() const;
  void clear_metrics();
  void set_threshold(const QString& metric_name, double threshold);

  std::optional<double> threshold(const QString& metric_name) const;
  std::vector<PerformanceAlert> alerts() const;
  std::vector<PerformanceMetric> history(const QString& name) const;
  int64_t max_history() const { return max_history_; }
  std::chrono::milliseconds check_interval() const { return check_interval_; }
  const common::Clock& clock() const { return clock_; }

  // One sampling cycle: machine processor (over the sample span, ended
  // early by `stop`, which then records nothing), machine memory, available
  // memory, the process's memory and processor; then drops measurements
  // older than an hour. Throws when a reading fails.
  void sample_once(const common::StopEvent& stop);

 private:
  void sampling_loop(const common::StopEvent& stop);
  void drop_older_than_an_hour();
  std::optional<MetricStats> stats_since(const QString& name, std::chrono::system_clock::time_point since) const;

  const common::Clock& clock_;
  const std::shared_ptr<config::SystemMetrics> metrics_;
  const std::chrono::milliseconds cpu_sample_;
  const std::chrono::system_clock::time_point start_time_;
  int64_t max_history_ = 1000;
  std::chrono::milliseconds check_interval_{5000};

  mutable std::mutex mutex_;
  std::map<QString, std::deque<PerformanceMetric>> metrics_by_name_;
  std::deque<PerformanceAlert> alerts_;
  std::map<QString, double> thresholds_;

  mutable std::mutex thread_mutex_;  // start and stop
  common::OwnedThread monitor_thread_;
};

// The slot of the process-wide performance monitor in the application services.
extern const services::SlotKey<PerformanceMonitor> kPerformanceMonitorSlot;

// The process-wide monitor, sampling from its first use.
std::shared_ptr<PerformanceMonitor> get_monitor();

}  // namespace zelo::engine
