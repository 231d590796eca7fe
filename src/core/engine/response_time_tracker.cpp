/*
 * Holds a start time for each running request id and turns it into a duration when the request
 * ends, which goes to the monitor as a metric. A request that never ends stays in the map until
 * cleanup_stale_requests drops it, and no metric is recorded for it.
 */
#include "core/engine/response_time_tracker.h"

#include <vector>

#include "core/engine/performance_monitor.h"
#include "core/logging/log.h"

namespace zelo::engine {

ResponseTimeTracker::ResponseTimeTracker(std::shared_ptr<PerformanceMonitor> monitor) : monitor_(std::move(monitor)) {}

void ResponseTimeTracker::start_request(const QString& request_id) {
  // Read before locking, so a wait for the lock counts as part of the request.
  const auto now = monitor_->clock().steady_now();
  std::lock_guard lock(mutex_);
  active_requests_[request_id] = now;
}

std::optional<double> ResponseTimeTracker::end_request(const QString& request_id, bool success) {
  std::chrono::steady_clock::time_point started;
  {
    std::lock_guard lock(mutex_);
    const auto it = active_requests_.find(request_id);
    if (it == active_requests_.end()) return std::nullopt;
    started = it->second;
    // Found and erased under one lock: of two threads ending the same id, only one gets a
    // duration.
    active_requests_.erase(it);
  }
  const double ms = std::chrono::duration<double, std::milli>(monitor_->clock().steady_now() - started).count();
  monitor_->record_metric(QStringLiteral("response_time"), ms, QStringLiteral("ms"),
                          {{"request_id", request_id.toStdString()}, {"success", success}});
  return ms;
}

void ResponseTimeTracker::cleanup_stale_requests() {
  const auto cutoff = monitor_->clock().steady_now() - std::chrono::seconds(300);
  std::vector<QString> stale;
  {
    std::lock_guard lock(mutex_);
    for (auto it = active_requests_.begin(); it != active_requests_.end();) {
      if (it->second < cutoff) {
        stale.push_back(it->first);
        it = active_requests_.erase(it);
      } else {
        ++it;
      }
    }
  }
  // The ids were copied so that logging happens without the lock.
  for (const QString& id : stale) logging::get_logger("core.performance_monitor")->info("Cleaned up stale request: {}", id);
}

size_t ResponseTimeTracker::active_count() const {
  std::lock_guard lock(mutex_);
  return active_requests_.size();
}

}  // namespace zelo::engine
