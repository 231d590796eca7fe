#pragma once
// How much each model reply achieved: real changes, actions skipped as
// no-ops or placeholder repeats, actions the system refused, reads, and
// whether it did anything at all. After each reply the turn posts a
// one-line report, and the stall circuit adds one recovery note to the
// history at the third reply in a row without progress; it never stops the
// agent and never starts a turn.
//
// Threads: the reply's counters are bumped by the turn's worker thread and
// by UI-thread steps (terminal results), so the record has its own lock;
// the stall count lives in AgentState. The report runs on the turn's worker
// thread; its chat lines go through AgentUiPort.
#include <QString>
#include <mutex>
#include <optional>

#include "core/common/name_table.h"

namespace zelo::session {
class ChatHistory;
}

namespace zelo::turn {
class AgentState;
class AgentUiPort;
class CompletionServices;
class RequestKeys;
}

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

struct TurnQualityDeps {
  turn::AgentState* state = nullptr;
  turn::CompletionServices* completion = nullptr;
  turn::RequestKeys* keys = nullptr;
  session::ChatHistory* history = nullptr;
  turn::AgentUiPort* ui = nullptr;
};

class TurnQuality {
 public:
  static constexpr int kDefaultStallThreshold = 3;

  explicit TurnQuality(TurnQualityDeps deps);

  // A fresh record for the reply (counting the unfilled placeholders now)
  // and the blocked-terminal streak 0.
  void _reset_turn_quality_metrics();
  // Adds `amount` to a counter; a missing record is made first.
  void _bump_turn_quality_metric(QualityMetric metric, int amount = 1);
  // Raises the change generation by `amount` (at least 1).
  void _mark_file_change(int amount = 1);
  // The end-of-reply report and the stall circuit.
  void _report_turn_quality_metrics();

  std::optional<TurnQualityMetrics> metrics() const;
  int stall_circuit_threshold() const { return stall_circuit_threshold_; }

 private:
  QString candidate_preview() const;

  TurnQualityDeps deps_;
  int stall_circuit_threshold_ = kDefaultStallThreshold;
  mutable std::mutex mutex_;
  std::optional<TurnQualityMetrics> metrics_;
};

}  // namespace zelo::agent
