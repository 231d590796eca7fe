/*
 * Keeps one request's state behind mutex_ and offers two resets: reset_for_new_user_turn sets up a
 * new request, reset_completion_state clears what a finished one left, among it the stop flags.
 * Both let go of mutex_ before they call into turn_state_, so a reset is a chain of short locked
 * steps and another thread can read between them. Getters hand out copies, or shared pointers that
 * keep an object alive after a reset has replaced it.
 */
#include "core/agent/agent_state.h"

#include <spdlog/spdlog.h>

#include "core/engine/guarded_path_set.h"
#include "core/intent/intent_violation_tracker.h"
#include "core/protocol/streaming_call_extractor.h"
#include "core/tracking/turn_state_host.h"

namespace zelo::agent {

AgentState::AgentState(tracking::TurnStateHost& turn_state) : turn_state_(turn_state) {}

// A reader that runs during this call can pair the new request text with the old tracker or
// extractor, as those are swapped in later steps. The stop latch and the continuation flags stay
// as they are here.
void AgentState::reset_for_new_user_turn(const QString& raw_text, spec::RequestSpec spec,
                                         engine::GuardedPathSet& failed_reads) {
  auto request_spec = std::make_shared<const spec::RequestSpec>(std::move(spec));
  {
    std::lock_guard lock(mutex_);
    current_chat_index_.reset();
    consecutive_followups_ = 0;
    original_user_request_ = raw_text;
    active_request_spec_ = std::move(request_spec);
  }
  tracking::reset_validation_repair_state(turn_state_);
  tracking::reset_turn_runtime_state(turn_state_, /*reset_completion=*/false);
  tracking::update_followup_state(turn_state_, [](tracking::FollowupState& s) { s.clear(); });
  std::shared_ptr<intent::IntentViolationTracker> tracker;
  // A failed construction leaves tracker null, and that null still replaces the old tracker below.
  // The new request then runs without one instead of inheriting the last request's, so users of
  // intent_violation_tracker() must allow for null.
  try {
    tracker = std::make_shared<intent::IntentViolationTracker>(3);
  } catch (const std::exception& e) {
    spdlog::debug("Intent violation tracker unavailable: {}", e.what());
  }
  {
    std::lock_guard lock(mutex_);
    current_orchestration_mode_ = QStringLiteral("build");
    intent_violation_tracker_ = std::move(tracker);
  }
  failed_reads.clear();
  auto extractor = std::make_shared<protocol::StreamingCallExtractor>();
  std::lock_guard lock(mutex_);
  streaming_call_extractor_ = std::move(extractor);
}

void AgentState::reset_completion_state() {
  {
    std::lock_guard lock(mutex_);
    continuation_stop_requested_ = false;
    continuation_spawned_ = false;
    manual_stop_latched_ = false;
  }
  turn_state_._completion_turn_state()->reset_for_new_user_turn();
  tracking::update_followup_state(turn_state_, [](tracking::FollowupState& s) { s.clear(); });
  std::lock_guard lock(mutex_);
  consecutive_followups_ = 0;
}

// Test and set share one lock, so of two presses that race only one gets true. Releasing the latch
// through set_manual_stop_latched(false) leaves continuation_stop_requested_ set;
// reset_completion_state clears both.
bool AgentState::latch_manual_stop() {
  std::lock_guard lock(mutex_);
  if (manual_stop_latched_) return false;
  manual_stop_latched_ = true;
  continuation_stop_requested_ = true;
  return true;
}

std::optional<int> AgentState::current_chat_index() const {
  std::lock_guard lock(mutex_);
  return current_chat_index_;
}

void AgentState::set_current_chat_index(std::optional<int> index) {
  std::lock_guard lock(mutex_);
  current_chat_index_ = index;
}

QString AgentState::original_user_request() const {
  std::lock_guard lock(mutex_);
  return original_user_request_;
}

std::shared_ptr<const spec::RequestSpec> AgentState::active_request_spec() const {
  std::lock_guard lock(mutex_);
  return active_request_spec_;
}

std::shared_ptr<intent::IntentViolationTracker> AgentState::intent_violation_tracker() const {
  std::lock_guard lock(mutex_);
  return intent_violation_tracker_;
}

std::shared_ptr<protocol::StreamingCallExtractor> AgentState::streaming_call_extractor() const {
  std::lock_guard lock(mutex_);
  return streaming_call_extractor_;
}

QString AgentState::current_orchestration_mode() const {
  std::lock_guard lock(mutex_);
  return current_orchestration_mode_;
}

int AgentState::consecutive_followups() const {
  std::lock_guard lock(mutex_);
  return consecutive_followups_;
}

bool AgentState::manual_stop_latched() const {
  std::lock_guard lock(mutex_);
  return manual_stop_latched_;
}

void AgentState::set_manual_stop_latched(bool latched) {
  std::lock_guard lock(mutex_);
  manual_stop_latched_ = latched;
}

bool AgentState::continuation_stop_requested() const {
  std::lock_guard lock(mutex_);
  return continuation_stop_requested_;
}

void AgentState::set_continuation_stop_requested(bool requested) {
  std::lock_guard lock(mutex_);
  continuation_stop_requested_ = requested;
}

bool AgentState::continuation_spawned() const {
  std::lock_guard lock(mutex_);
  return continuation_spawned_;
}

nlohmann::ordered_json AgentState::last_detected_intent() const {
  std::lock_guard lock(mutex_);
  return last_detected_intent_;
}

// A null, an array or a plain value becomes an empty object, so last_detected_intent() returns an
// object every time.
void AgentState::set_last_detected_intent(nlohmann::ordered_json intent) {
  if (!intent.is_object()) intent = nlohmann::ordered_json::object();
  std::lock_guard lock(mutex_);
  last_detected_intent_ = std::move(intent);
}

}  // namespace zelo::agent
