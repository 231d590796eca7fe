#pragma once
// The counters of the reply under way (TurnQuality's record): real
// changes, skips, refusals, reads, ignored completion claims and the
// unfilled placeholders before and after. Empty until the first reset or
// bump.
//
// Threads: the turn's worker thread, UI-thread steps (terminal results)
// and the completion gate bump them, so the record has its own lock; a
// change runs under it and must not call back here.
#include <functional>
#include <mutex>
#include <optional>

#include "core/common/name_table.h"

namespace zelo::agent {

enum class QualityMetric {
  actual_changes,
  no_op_skips,
  placeholder_skips,
  system_blocked_progress,
  model_no_progress,
  css_auto_harmonized,
  task_completions_ignored,
  read_operations,
};
inline constexpr common::NameTable<QualityMetric, 8> kQualityMetricNames{{
    {QualityMetric::actual_changes, "actual_changes"},
    {QualityMetric::no_op_skips, "no_op_skips"},
    {QualityMetric::placeholder_skips, "placeholder_skips"},
    {QualityMetric::system_blocked_progress, "system_blocked_progress"},
    {QualityMetric::model_no_progress, "model_no_progress"},
    {QualityMetric::css_auto_harmonized, "css_auto_harmonized"},
    {QualityMetric::task_completions_ignored, "task_completions_ignored"},
    {QualityMetric::read_operations, "read_operations"},
}};
constexpr const auto& name_table(QualityMetric) { return kQualityMetricNames; }

struct TurnQualityMetrics {
  int actual_changes = 0;
  int no_op_skips = 0;
  int placeholder_skips = 0;
  int system_blocked_progress = 0;
  int model_no_progress = 0;
  int css_auto_harmonized = 0;  // nothing raises it
  int task_completions_ignored = 0;
  int read_operations = 0;
  int unfilled_before = 0;
  int unfilled_after = 0;

  int& operator[](QualityMetric metric);
  bool operator==(const TurnQualityMetrics&) const = default;
};

class TurnQualityCounters {
 public:
  // A fresh record.
  void reset(const TurnQualityMetrics& fresh);
  // Adds `amount` to a counter; a missing record is made first.
  void bump(QualityMetric metric, int amount = 1);
  std::optional<TurnQualityMetrics> metrics() const;
  // Runs `change` on the record under the lock when there is one and
  // answers the record after it; nothing when there is none.
  std::optional<TurnQualityMetrics> update(const std::function<void(TurnQualityMetrics&)>& change);

 private:
  mutable std::mutex mutex_;
  std::optional<TurnQualityMetrics> metrics_;
};

}  // namespace zelo::agent
