/*
 * Measurements from the sampler thread and from callers meet in record_metric, which stamps them,
 * bounds the history and turns a value over its threshold into an alert. Readers copy what they
 * need under mutex_ and do their arithmetic on the copy. Both the health score and the report go
 * through stats_since, which takes that mutex itself, so they call it only while not holding the
 * lock. Starting and stopping use the separate thread_mutex_.
 */
#include "core/engine/performance_monitor.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <stdexcept>

#include "core/common/numeric.h"
#include "core/common/timestamps.h"
#include "core/config/adaptive_access.h"
#include "core/config/proc_system_metrics.h"
#include "core/config/settings_access.h"
#include "core/logging/log.h"
#include "core/services/app_services.h"

namespace zelo::engine {

using nlohmann::ordered_json;
using std::chrono::system_clock;

namespace {

std::shared_ptr<spdlog::logger> monitor_log() {
  static const auto logger = logging::get_logger("core.performance_monitor");
  return logger;
}

std::string utf8(const QString& text) { return text.toStdString(); }

// str(timedelta): "H:MM:SS", ".ffffff" when there are microseconds, and
// "N day, " / "N days, " in front past a day.
QString timedelta_text(std::chrono::microseconds span) {
  // Splits the microseconds into days, whole seconds and the rest. 90061000005 gives 1 day, 3661
  // seconds and 5 microseconds, printed as "1 day, 1:01:01.000005"; hours are not padded, minutes
  // and seconds take two digits.
  const bool negative = span.count() < 0;
  int64_t us = negative ? -span.count() : span.count();
  const int64_t days = us / 86400000000LL;
  us %= 86400000000LL;
  const int64_t seconds = us / 1000000;
  const int64_t micros = us % 1000000;
  QString out = QStringLiteral("%1:%2:%3")
                    .arg(seconds / 3600)
                    .arg((seconds / 60) % 60, 2, 10, QLatin1Char('0'))
                    .arg(seconds % 60, 2, 10, QLatin1Char('0'));
  if (micros) out += QStringLiteral(".%1").arg(micros, 6, 10, QLatin1Char('0'));
  if (days) out = QStringLiteral("%1 day%2, ").arg(days).arg(days == 1 ? "" : "s") + out;
  return out;
}

// Needs at least one value, since front() and back() are read unchecked; stats_since makes sure of
// that. The vector comes by value because it is sorted here. For 10, 1, 3, 2 the average is 4, the
// median (2 + 3) / 2 = 2.5 and the deviation sqrt(50 / 3), about 4.08.
MetricStats stats_of(std::vector<double> values) {
  MetricStats s;
  s.count = static_cast<int64_t>(values.size());
  std::sort(values.begin(), values.end());
  s.min = values.front();
  s.max = values.back();
  double sum = 0.0;
  for (double v : values) sum += v;
  s.avg = sum / static_cast<double>(values.size());
  const size_t mid = values.size() / 2;
  s.median = values.size() % 2 ? values[mid] : (values[mid - 1] + values[mid]) / 2.0;
  if (values.size() > 1) {
    double squares = 0.0;
    for (double v : values) squares += (v - s.avg) * (v - s.avg);
    s.std_dev = std::sqrt(squares / static_cast<double>(values.size() - 1));
  }
  return s;
}

}  // namespace

ordered_json PerformanceAlert::to_json() const {
  return ordered_json{{"timestamp", common::iso_timestamp(timestamp)},
                      {"metric", utf8(metric)},
                      {"value", value},
                      {"threshold", threshold},
                      {"severity", utf8(common::name_of(severity))}};
}

ordered_json SystemHealth::to_json() const {
  return ordered_json{{"health_score", health_score},     {"uptime_seconds", uptime_seconds},
                      {"total_metrics", total_metrics},   {"recent_alerts", recent_alerts},
                      {"cpu_usage", cpu_usage},           {"memory_usage", memory_usage}};
}

ordered_json PerformanceReport::to_json() const {
  ordered_json alerts = ordered_json::array();
  for (const auto& a : active_alerts) alerts.push_back(a.to_json());
  ordered_json summary = ordered_json::object();
  // Median and deviation stay out of the JSON; they are also the two figures the report does not
  // round.
  for (const auto& [name, s] : metrics_summary) {
    summary[utf8(name)] = {{"avg", s.avg}, {"min", s.min}, {"max", s.max}, {"count", s.count}};
  }
  return ordered_json{{"uptime", utf8(uptime)},
                      {"total_metrics", total_metrics},
                      {"active_alerts", std::move(alerts)},
                      {"metrics_summary", std::move(summary)}};
}

// The clock is kept by reference, so an injected one must outlive the monitor. start_time_ is read
// from clock_, which therefore has to stay declared before it.
PerformanceMonitor::PerformanceMonitor(PerformanceMonitorOptions options)
    : clock_(options.clock ? *options.clock : common::system_clock()),
      metrics_(options.metrics ? options.metrics : std::make_shared<config::ProcSystemMetrics>()),
      cpu_sample_(options.cpu_sample),
      start_time_(clock_.system_now()) {
  max_history_ = options.max_history ? *options.max_history
                                     : config::adaptive_int_or("max_performance_history", 1000);
  // At least one measurement must survive trimming: record_metric reads queue.back() after it,
  // which would be undefined on an empty deque.
  max_history_ = std::max<int64_t>(1, max_history_);
  thresholds_ = {
      {QStringLiteral("response_time"), config::get_setting_double("response_time_threshold", 2000)},
      {QStringLiteral("memory_usage"), config::get_setting_double("memory_threshold", 80)},
      {QStringLiteral("cpu_usage"), config::get_setting_double("cpu_threshold", 90)},
      {QStringLiteral("error_rate"), config::get_setting_double("error_rate_threshold", 5)},
  };
  // The setting is in seconds and may be fractional: 0.25 becomes 250 ms, and a negative value
  // becomes 0.
  const double interval = config::get_setting_double("performance_check_interval", 5);
  check_interval_ = std::chrono::milliseconds(static_cast<int64_t>(std::max(0.0, interval) * 1000.0));
}

PerformanceMonitor::~PerformanceMonitor() { stop_monitoring(); }

void PerformanceMonitor::start_monitoring() {
  std::lock_guard lock(thread_mutex_);
  if (monitor_thread_.running()) return;
  monitor_thread_.start("performance_monitor", [this](const common::StopEvent& stop) { sampling_loop(stop); });
  monitor_log()->info("Performance monitoring started");
}

// The join happens with thread_mutex_ held, which works because the sampler never takes that lock.
// Holding mutex_ here instead could deadlock, as the sampler needs it to record.
void PerformanceMonitor::stop_monitoring() {
  std::lock_guard lock(thread_mutex_);
  if (!monitor_thread_.running()) return;
  monitor_thread_.stop_and_join();
  monitor_log()->info("Performance monitoring stopped");
}

bool PerformanceMonitor::is_monitoring() const {
  std::lock_guard lock(thread_mutex_);
  return monitor_thread_.running() && !monitor_thread_.finished();
}

void PerformanceMonitor::sampling_loop(const common::StopEvent& stop) {
  while (!stop.is_set()) {
    try {
      sample_once(stop);
    } catch (const std::exception& e) {
      monitor_log()->error("Monitoring loop error: {}", e.what());
      // This wait also ends when a stop is requested, so a failing cycle does not delay the join
      // by the full second.
      stop.wait(std::chrono::seconds(1));
      continue;
    }
    stop.wait(check_interval_);
  }
}

void PerformanceMonitor::sample_once(const common::StopEvent& stop) {
  if (!metrics_->available()) throw std::runtime_error("system metrics are not available");
  // The machine's processor share over the sample span: two readings with
  // a wait on the stop event between them.
  metrics_->cpu_percent_nonblocking();
  // A true result means the stop event was set during the span; leaving here avoids recording a
  // figure for a shortened sample.
  if (stop.wait(cpu_sample_)) return;
  const double cpu = metrics_->cpu_percent_nonblocking();
  const config::MemoryReading memory = metrics_->virtual_memory();
  const double process_mb = static_cast<double>(metrics_->process_resident_bytes()) / 1048576.0;
  record_metric(QStringLiteral("cpu_usage"), cpu, QStringLiteral("%"));
  record_metric(QStringLiteral("memory_usage"), memory.percent_used, QStringLiteral("%"));
  // Units are binary: 8589934592 available bytes are recorded as 8.0 GB, and the process figure
  // above is likewise divided by 2^20.
  record_metric(QStringLiteral("memory_available"), static_cast<double>(memory.available_bytes) / 1073741824.0,
                QStringLiteral("GB"));
  record_metric(QStringLiteral("process_memory"), process_mb, QStringLiteral("MB"));
  // Read without a sampling span, the process's share is 0.
  record_metric(QStringLiteral("process_cpu"), 0.0, QStringLiteral("%"));
  drop_older_than_an_hour();
}

// Entries are appended in recording order, so trimming works from the front and ends at the first
// one young enough. A metric whose history empties keeps its key, which readers must expect.
void PerformanceMonitor::drop_older_than_an_hour() {
  const auto cutoff = clock_.system_now() - std::chrono::hours(1);
  std::lock_guard lock(mutex_);
  for (auto& [name, queue] : metrics_by_name_) {
    while (!queue.empty() && queue.front().timestamp < cutoff) queue.pop_front();
  }
}

void PerformanceMonitor::record_metric(const QString& name, double value, const QString& unit,
                                       const ordered_json& metadata) {
  std::optional<double> exceeded;
  {
    std::lock_guard lock(mutex_);
    auto& queue = metrics_by_name_[name];
    // The stamp is taken under the lock, so the order in the queue matches the order in which
    // stamps were read. Metadata that is not a JSON object is replaced by an empty one.
    PerformanceMetric metric{name, value, clock_.system_now(), unit,
                             metadata.is_object() ? metadata : ordered_json::object()};
    queue.push_back(std::move(metric));
    while (static_cast<int64_t>(queue.size()) > max_history_) queue.pop_front();
    const auto it = thresholds_.find(name);
    // Both comparisons are strict. With a threshold of 80, a value of 80 raises nothing, 120 is
    // MEDIUM and 121 is HIGH. Each measurement over the limit adds its own alert, so a lasting
    // overload adds one per sample.
    if (it != thresholds_.end() && value > it->second) {
      exceeded = it->second;
      const AlertSeverity severity = value > it->second * 1.5 ? AlertSeverity::HIGH : AlertSeverity::MEDIUM;
      alerts_.push_back(PerformanceAlert{queue.back().timestamp, name, value, it->second, severity});
      while (alerts_.size() > kMaxAlerts) alerts_.pop_front();
    }
  }
  if (exceeded) monitor_log()->warn("Performance alert: {} = {} (threshold: {})", name, value, *exceeded);
}

// Only the copying happens under the lock; sorting and summing follow after its release, so
// recording threads are not held up. An unknown name and a window without measurements both give
// nothing.
std::optional<MetricStats> PerformanceMonitor::stats_since(const QString& name, system_clock::time_point since) const {
  std::vector<double> values;
  {
    std::lock_guard lock(mutex_);
    const auto it = metrics_by_name_.find(name);
    if (it == metrics_by_name_.end()) return std::nullopt;
    for (const auto& m : it->second) {
      if (m.timestamp >= since) values.push_back(m.value);
    }
  }
  if (values.empty()) return std::nullopt;
  return stats_of(std::move(values));
}

std::optional<MetricStats> PerformanceMonitor::get_metric_stats(const QString& name, double minutes) const {
  // Going through a floating-point duration allows fractions of a minute: 0.5 is a window of 30
  // seconds.
  const auto window = std::chrono::duration_cast<system_clock::duration>(std::chrono::duration<double>(minutes * 60));
  return stats_since(name, clock_.system_now() - window);
}

SystemHealth PerformanceMonitor::get_system_health() const {
  const auto now = clock_.system_now();
  SystemHealth health;
  const auto cpu = stats_since(QStringLiteral("cpu_usage"), now - std::chrono::minutes(5));
  const auto memory = stats_since(QStringLiteral("memory_usage"), now - std::chrono::minutes(5));
  // Deductions are taken from 100, and a metric without recent samples costs nothing. Processor at
  // 85, memory at 65 and 3 recent alerts give 100 - 20 - 10 - 5 = 65. The limits are strict, so an
  // average of exactly 80 costs 10.
  int64_t score = 100;
  if (cpu) {
    health.cpu_usage = cpu->avg;
    score -= cpu->avg > 80 ? 20 : (cpu->avg > 60 ? 10 : 0);
  }
  if (memory) {
    health.memory_usage = memory->avg;
    score -= memory->avg > 80 ? 20 : (memory->avg > 60 ? 10 : 0);
  }
  {
    std::lock_guard lock(mutex_);
    const auto since = now - std::chrono::minutes(10);
    health.recent_alerts = std::count_if(alerts_.begin(), alerts_.end(),
                                         [&](const PerformanceAlert& a) { return a.timestamp >= since; });
    for (const auto& [name, queue] : metrics_by_name_) health.total_metrics += static_cast<int64_t>(queue.size());
  }
  score -= health.recent_alerts > 5 ? 15 : (health.recent_alerts > 2 ? 5 : 0);
  health.health_score = std::max<int64_t>(0, score);
  health.uptime_seconds = std::chrono::duration_cast<std::chrono::seconds>(now - start_time_).count();
  return health;
}

PerformanceReport PerformanceMonitor::get_performance_report() const {
  const auto now = clock_.system_now();
  PerformanceReport report;
  report.uptime = timedelta_text(std::chrono::duration_cast<std::chrono::microseconds>(now - start_time_));
  // Names are collected first because stats_since locks mutex_ again for each one. Measurements
  // may arrive or be cleared in between, so the totals and the summary can reflect slightly
  // different moments.
  std::vector<QString> names;
  {
    std::lock_guard lock(mutex_);
    for (const auto& [name, queue] : metrics_by_name_) {
      report.total_metrics += static_cast<int64_t>(queue.size());
      names.push_back(name);
    }
    const auto since = now - std::chrono::minutes(10);
    for (const auto& a : alerts_) {
      if (a.timestamp >= since) report.active_alerts.push_back(a);
    }
  }
  for (const QString& name : names) {
    if (auto s = stats_since(name, now - std::chrono::minutes(30))) {
      // Rounding touches only this copy; the stored measurements keep full precision.
      s->avg = common::round_to(s->avg, 2);
      s->min = common::round_to(s->min, 2);
      s->max = common::round_to(s->max, 2);
      report.metrics_summary[name] = *s;
    }
  }
  return report;
}

// Thresholds and the start time stay, so checks go on as before and uptime keeps counting.
void PerformanceMonitor::clear_metrics() {
  {
    std::lock_guard lock(mutex_);
    metrics_by_name_.clear();
    alerts_.clear();
  }
  monitor_log()->info("All metrics cleared");
}

// Applies to measurements recorded from now on; alerts already stored keep the threshold they were
// raised with.
void PerformanceMonitor::set_threshold(const QString& metric_name, double threshold) {
  {
    std::lock_guard lock(mutex_);
    thresholds_[metric_name] = threshold;
  }
  monitor_log()->info("Threshold set: {} = {}", metric_name, threshold);
}

std::optional<double> PerformanceMonitor::threshold(const QString& metric_name) const {
  std::lock_guard lock(mutex_);
  const auto it = thresholds_.find(metric_name);
  if (it == thresholds_.end()) return std::nullopt;
  return it->second;
}

std::vector<PerformanceAlert> PerformanceMonitor::alerts() const {
  std::lock_guard lock(mutex_);
  return {alerts_.begin(), alerts_.end()};
}

std::vector<PerformanceMetric> PerformanceMonitor::history(const QString& name) const {
  std::lock_guard lock(mutex_);
  const auto it = metrics_by_name_.find(name);
  if (it == metrics_by_name_.end()) return {};
  return {it->second.begin(), it->second.end()};
}

// constinit makes the key ready before any dynamic initialisation, so code running that early can
// already use it. The second member is the hook that stops sampling.
constinit const services::SlotKey<PerformanceMonitor> kPerformanceMonitorSlot{
    "the performance monitor", [](PerformanceMonitor& m) { m.stop_monitoring(); }};

std::shared_ptr<PerformanceMonitor> get_monitor() {
  return services::current().get(kPerformanceMonitorSlot, [] {
    // Sampling starts before the pointer is handed out, so callers need not start it themselves.
    auto monitor = std::make_shared<PerformanceMonitor>();
    monitor->start_monitoring();
    return monitor;
  });
}

}  // namespace zelo::engine
