#pragma once
// Times model requests from start to complete answer and records each as
// "response_time" (milliseconds, with the request id and the outcome as
// metadata) on its monitor.
//
// Threads: the map of running requests is shared by the threads that start
// and end chat calls; one lock guards it, and the monitor is told after it
// is released. Durations are the monitor clock's steady time.
#include <QString>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

namespace zelo::engine {

class PerformanceMonitor;

class ResponseTimeTracker {
 public:
  explicit ResponseTimeTracker(std::shared_ptr<PerformanceMonitor> monitor);

  // Remembers now as the start of `request_id` (a second start replaces the
  // first).
  void start_request(const QString& request_id);
  // Records and gives the duration in milliseconds of a running request and
  // forgets it; nothing (and no record) for an id that is not running.
  std::optional<double> end_request(const QString& request_id, bool success = true);
  // Forgets every request started more than 300 seconds ago.
  void cleanup_stale_requests();
  size_t active_count() const;

 private:
  const std::shared_ptr<PerformanceMonitor> monitor_;
  mutable std::mutex mutex_;
  std::map<QString, std::chrono::steady_clock::time_point> active_requests_;
};

}  // namespace zelo::engine
