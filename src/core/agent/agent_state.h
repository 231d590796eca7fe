#pragma once
// The agent's per-request register: the fields a user turn resets and the
// turn and its follow-ups read (the request text and its specification, the
// intent of the last send, the stop latches, the per-request trackers).
//
// Written by the UI thread (send road, Stop) and read by the turn's worker
// threads, so every field sits under one lock and is handed out as a copy.
// It works with the window's TurnStateHost, which it never calls while
// holding its own lock. Each reset point of the agent is one method here.
#include <QString>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>

#include "core/spec/request_spec.h"

namespace zelo::engine {
class GuardedPathSet;
}
namespace zelo::intent {
class IntentViolationTracker;
}
namespace zelo::protocol {
class StreamingCallExtractor;
}
namespace zelo::tracking {
class TurnStateHost;
}

namespace zelo::agent {

class AgentState {
 public:
  explicit AgentState(tracking::TurnStateHost& turn_state);
  AgentState(const AgentState&) = delete;
  AgentState& operator=(const AgentState&) = delete;

  tracking::TurnStateHost& turn_state() const { return turn_state_; }

  // --- reset points ---
  // A new user message: every per-request field back to its start value,
  // in this order: the chat index, the follow-up counter, the request text
  // (`raw_text`) and its specification (`spec`), the validation repair and
  // turn runtime records (the completion record is kept), the follow-up
  // record, the orchestration mode "build", a new violation tracker
  // (threshold 3; none when it cannot be built), the engine's failed reads
  // (`failed_reads`), a new streaming call extractor.
  void reset_for_new_user_turn(const QString& raw_text, spec::RequestSpec spec, engine::GuardedPathSet& failed_reads);
  // The completion state of a finished previous request: the stop and
  // continuation flags and the stop latch cleared, the completion record
  // reset, the follow-up record cleared, the follow-up counter 0.
  void reset_completion_state();

  // --- Stop ---
  // The first Stop of a turn: sets the stop latch and the continuation stop
  // and answers true; later presses answer false and change nothing.
  bool latch_manual_stop();

  // --- fields ---
  std::optional<int> current_chat_index() const;
  void set_current_chat_index(std::optional<int> index);
  QString original_user_request() const;
  std::shared_ptr<const spec::RequestSpec> active_request_spec() const;
  std::shared_ptr<intent::IntentViolationTracker> intent_violation_tracker() const;
  std::shared_ptr<protocol::StreamingCallExtractor> streaming_call_extractor() const;
  QString current_orchestration_mode() const;
  int consecutive_followups() const;
  bool manual_stop_latched() const;
  void set_manual_stop_latched(bool latched);
  bool continuation_stop_requested() const;
  void set_continuation_stop_requested(bool requested);
  bool continuation_spawned() const;
  // The plain form of the last resolved intent; an empty object when none.
  nlohmann::ordered_json last_detected_intent() const;
  void set_last_detected_intent(nlohmann::ordered_json intent);

 private:
  tracking::TurnStateHost& turn_state_;
  mutable std::mutex mutex_;
  std::optional<int> current_chat_index_;
  QString original_user_request_;
  std::shared_ptr<const spec::RequestSpec> active_request_spec_;
  std::shared_ptr<intent::IntentViolationTracker> intent_violation_tracker_;
  std::shared_ptr<protocol::StreamingCallExtractor> streaming_call_extractor_;
  QString current_orchestration_mode_ = QStringLiteral("build");
  int consecutive_followups_ = 0;
  bool manual_stop_latched_ = false;
  bool continuation_stop_requested_ = false;
  bool continuation_spawned_ = false;
  nlohmann::ordered_json last_detected_intent_ = nlohmann::ordered_json::object();
};

}  // namespace zelo::agent
