/*
 * Times a scope: the constructor reads the monitor's steady clock, the destructor reads it again
 * and records the difference in milliseconds on the same monitor. The monitor is held by
 * reference, so it must outlive the timer.
 */
#include "core/engine/scoped_metric.h"

#include <exception>

#include "core/engine/performance_monitor.h"
#include "core/logging/log.h"

namespace zelo::engine {

ScopedMetric::ScopedMetric(PerformanceMonitor& monitor, QString metric_name, QString function_name)
    : monitor_(monitor),
      metric_name_(std::move(metric_name)),
      function_name_(std::move(function_name)),
      started_(monitor.clock().steady_now()),
      exceptions_at_start_(std::uncaught_exceptions()) {}

ScopedMetric::~ScopedMetric() {
  // Compared with the count at the start, not with zero: a timer made while another exception is
  // unwinding sees 1 both times and still records success.
  const bool success = std::uncaught_exceptions() <= exceptions_at_start_;
  const double ms = std::chrono::duration<double, std::milli>(monitor_.clock().steady_now() - started_).count();
  try {
    monitor_.record_metric(metric_name_, ms, QStringLiteral("ms"),
                           {{"function", function_name_.toStdString()}, {"success", success}});
  } catch (const std::exception& e) {
    // A destructor must not throw, least of all while another exception
    // passes through it.
    logging::get_logger("core.performance_monitor")->debug("Timing of {} not recorded: {}", function_name_, e.what());
  }
}

}  // namespace zelo::engine
