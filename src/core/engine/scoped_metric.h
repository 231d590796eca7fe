#pragma once
// The performance timer of an operation: from construction to the end of
// the scope, recorded on a monitor under a metric name with the metadata
// "function" (the operation's name) and "success" (false when the scope is
// left by an exception, which passes on unchanged). For an operation that
// returns a stream only the time until the stream is handed back counts.
//
//   const auto timer = track_performance(monitor, "ai_chat", "chat");
#include <QString>
#include <chrono>

namespace zelo::engine {

class PerformanceMonitor;

class ScopedMetric {
 public:
  ScopedMetric(PerformanceMonitor& monitor, QString metric_name, QString function_name);
  ~ScopedMetric();
  ScopedMetric(const ScopedMetric&) = delete;
  ScopedMetric& operator=(const ScopedMetric&) = delete;

 private:
  PerformanceMonitor& monitor_;
  const QString metric_name_;
  const QString function_name_;
  const std::chrono::steady_clock::time_point started_;
  const int exceptions_at_start_;
};

inline ScopedMetric track_performance(PerformanceMonitor& monitor, const QString& metric_name,
                                      const QString& function_name) {
  return ScopedMetric(monitor, metric_name, function_name);
}

}  // namespace zelo::engine
