/*
 * Holds the counters of the current reply behind one mutex and hands out copies, so a caller can
 * read a result after the lock is released while other threads go on bumping.
 */
#include "core/agent/turn_quality_counters.h"

#include <iterator>

namespace zelo::agent {

int& TurnQualityMetrics::operator[](QualityMetric metric) {
  // In the order of the enum.
  static constexpr int TurnQualityMetrics::*kFields[] = {
      &TurnQualityMetrics::actual_changes,      &TurnQualityMetrics::no_op_skips,
      &TurnQualityMetrics::placeholder_skips,   &TurnQualityMetrics::system_blocked_progress,
      &TurnQualityMetrics::model_no_progress,   &TurnQualityMetrics::css_auto_harmonized,
      &TurnQualityMetrics::task_completions_ignored, &TurnQualityMetrics::read_operations,
  };
  // This catches a missing entry but not a swapped one, so a new enumerator needs its field at the
  // same position in kFields. The two unfilled counts have no enumerator and are set by name.
  static_assert(std::size(kFields) == kQualityMetricNames.size());
  return this->*kFields[static_cast<size_t>(metric)];
}

void TurnQualityCounters::reset(const TurnQualityMetrics& fresh) {
  std::lock_guard lock(mutex_);
  metrics_ = fresh;
}

void TurnQualityCounters::bump(QualityMetric metric, int amount) {
  std::lock_guard lock(mutex_);
  if (!metrics_) metrics_.emplace();
  (*metrics_)[metric] += amount;
}

std::optional<TurnQualityMetrics> TurnQualityCounters::metrics() const {
  std::lock_guard lock(mutex_);
  return metrics_;
}

std::optional<TurnQualityMetrics> TurnQualityCounters::update(const std::function<void(TurnQualityMetrics&)>& change) {
  std::lock_guard lock(mutex_);
  if (!metrics_) return std::nullopt;
  change(*metrics_);
  return metrics_;
}

}  // namespace zelo::agent
