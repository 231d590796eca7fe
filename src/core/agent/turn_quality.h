#pragma once
// How much each model reply achieved: real changes, actions skipped as
// no-ops or placeholder repeats, actions the system refused, reads, and
// whether it did anything at all. After each reply the turn posts a
// one-line report, and the stall circuit adds one recovery note to the
// history at the third reply in a row without progress; it never stops the
// agent and never starts a turn.
//
// Threads: the reply's counters (TurnQualityCounters) are bumped by the
// turn's worker thread, by UI-thread steps (terminal results) and by the
// completion gate, so the record has its own lock; the stall count lives
// in AgentState. The report runs on the turn's worker
// thread; its chat lines go through AgentUiPort.
#include <QString>
#include <optional>

#include "core/agent/turn_quality_counters.h"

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


struct TurnQualityDeps {
  turn::AgentState* state = nullptr;
  turn::CompletionServices* completion = nullptr;
  turn::RequestKeys* keys = nullptr;
  session::ChatHistory* history = nullptr;
  turn::AgentUiPort* ui = nullptr;
  // The reply's counters when others bump them too; null: its own.
  TurnQualityCounters* counters = nullptr;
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
  TurnQualityCounters own_counters_;
  TurnQualityCounters& counters_;
};

}  // namespace zelo::agent
