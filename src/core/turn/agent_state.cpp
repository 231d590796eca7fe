/*
 * Holds the agent's state in scopes of different lifetime (window, request, turn, reply) plus the
 * follow-up control flags, and clears each at its own event. A send replaces the request scope, a
 * turn start the turn scope and a reply start the reply scope. The scopes and flags are guarded by
 * mutex_, while the turn records sit in turn_state_ behind a lock of their own and are updated
 * after mutex_ is released. A follow-up turn claims the continuation slot first, and the start of
 * the turn frees it again.
 */
#include "core/turn/agent_state.h"

#include <utility>

#include <algorithm>

#include <spdlog/spdlog.h>

#include "core/common/text_utils.h"
#include "core/turn/guarded_path_set.h"
#include "core/intent/intent_violation_tracker.h"
#include "core/protocol/streaming_call_extractor.h"

namespace zelo::turn {
namespace {

void clear_followup_state(tracking::TurnStateHost& host) {
  tracking::update_followup_state(host, [](tracking::FollowupState& s) { s.clear(); });
}

}  // namespace

AgentState::AgentState() {
  // Window creation: a new completion record and the turn record built on it.
  turn_state_.set_completion_turn_state(nullptr);
  // Comes second so that the turn record is built around the completion record just installed.
  tracking::ensure_turn_runtime_state(turn_state_);
}

// Starts a new request. The shared objects are built before the lock is taken, the scopes are
// swapped in one locked step, and the read memory and turn records are reset afterwards. The
// completion record is not reset here; on_new_request_completion_reset does that.
void AgentState::on_send(const QString& raw_text, requirements::RequestSpec spec, turn::GuardedPathSet& failed_reads) {
  auto request_spec = std::make_shared<const requirements::RequestSpec>(std::move(spec));
  std::shared_ptr<intent::IntentViolationTracker> tracker;
  try {
    tracker = std::make_shared<intent::IntentViolationTracker>(3);
  } catch (const std::exception& e) {
    // A failure here does not stop the send: the tracker stays null, so users of
    // intent_violation_tracker() must check for that.
    spdlog::debug("Intent violation tracker unavailable: {}", e.what());
  }
  auto extractor = std::make_shared<protocol::StreamingCallExtractor>();
  {
    std::lock_guard lock(mutex_);
    window_.current_chat_index.reset();
    window_.consecutive_stall_turns = 0;
    control_.consecutive_followups = 0;
    // Goes up with each send and is not set back in this code, so work that remembered an older
    // value can tell that a newer request has begun.
    ++control_.request_generation;
    // Everything of the request starts over except the intent, which the
    // send road replaces once it has a prompt.
    RequestScope next;
    // Has to be moved out before request_ is overwritten below, or the intent would be lost with
    // the old scope.
    next.last_detected_intent = std::move(request_.last_detected_intent);
    next.original_user_request = raw_text;
    next.active_request_spec = std::move(request_spec);
    next.intent_violation_tracker = std::move(tracker);
    next.streaming_call_extractor = std::move(extractor);
    request_ = std::move(next);
    // The per-turn sets, but not the missed anchors (only a turn start
    // empties those).
    auto anchors = std::move(turn_.search_replace_miss_anchor_texts);
    turn_ = TurnScope{};
    turn_.search_replace_miss_anchor_texts = std::move(anchors);
  }
  read_memory_.on_new_request();
  // Uses the default generation 0, so a validation completed during the previous request no longer
  // counts as the last one.
  tracking::reset_validation_repair_state(turn_state_);
  tracking::reset_turn_runtime_state(turn_state_, /*reset_completion=*/false);
  clear_followup_state(turn_state_);
  failed_reads.clear();
}

// Lifts the latch of a manual stop and empties the intent that on_send carried over.
void AgentState::on_send_prompt() {
  std::lock_guard lock(mutex_);
  control_.manual_stop_latched = false;
  request_.last_detected_intent = nlohmann::ordered_json::object();
}

void AgentState::on_new_request_completion_reset() {
  {
    std::lock_guard lock(mutex_);
    control_.continuation_stop_requested = false;
    control_.continuation_spawned = false;
    control_.manual_stop_latched = false;
    control_.consecutive_followups = 0;
  }
  // Resets the record in place, so the turn record, which points to the same object, sees the
  // change without being updated.
  turn_state_._completion_turn_state()->reset_for_new_user_turn();
  clear_followup_state(turn_state_);
}

// Withdraws a stop request but leaves manual_stop_latched as it is, so on_stop still answers false
// if a stop was latched before.
void AgentState::on_request_turn_start() {
  std::lock_guard lock(mutex_);
  control_.continuation_stop_requested = false;
}

void AgentState::on_turn_start() {
  {
    std::lock_guard lock(mutex_);
    // The slot is freed and the turn marked as running under one lock. Otherwise
    // request_under_way() could briefly answer false between the two steps.
    control_.continuation_spawned = false;
    control_.turn_running = true;
    ++control_.turns_unsettled;
    // Empties the missed anchors as well, which on_send deliberately carries over.
    turn_ = TurnScope{};
  }
  read_memory_.on_turn_start();
  tracking::reset_turn_completion_tracking(turn_state_);
}

// Counts system follow-ups in a row; any other turn breaks the row. Calls with true, true, false
// answer 1, 2, 0.
int AgentState::count_followup_turn(bool is_system_followup) {
  std::lock_guard lock(mutex_);
  control_.consecutive_followups = is_system_followup ? control_.consecutive_followups + 1 : 0;
  return control_.consecutive_followups;
}

void AgentState::reset_consecutive_followups() {
  std::lock_guard lock(mutex_);
  control_.consecutive_followups = 0;
}

int AgentState::lower_consecutive_followups(int amount) {
  std::lock_guard lock(mutex_);
  // Stops at zero: lowering 3 by 5 gives 0, so the next follow-up counts as 1.
  control_.consecutive_followups = std::max(0, control_.consecutive_followups - amount);
  return control_.consecutive_followups;
}

void AgentState::on_reply_start() {
  std::lock_guard lock(mutex_);
  reply_ = ReplyScope{};
}

// Marks the turn as no longer running and clears three follow-up fields. The turn still counts as
// unsettled until on_turn_settled is called.
void AgentState::on_turn_end() {
  {
    std::lock_guard lock(mutex_);
    control_.turn_running = false;
  }
  tracking::update_followup_state(turn_state_, [](tracking::FollowupState& s) {
    s.is_system = false;
    s.followup_type.reset();
    s.locked_target_file.clear();
  });
}

void AgentState::on_turn_settled() {
  std::lock_guard lock(mutex_);
  control_.turns_unsettled = std::max(0, control_.turns_unsettled - 1);
}

// A count rather than a flag, because a second turn may start before the first has settled: after
// two starts and one settle the count is 1 and this still answers true.
bool AgentState::turn_settling() const {
  return locked([&] { return control_.turns_unsettled > 0; });
}

// Frees the slot and lifts both stop flags, so that a failed turn does not block the next one. The
// running flag is left to on_turn_end.
void AgentState::on_turn_failed() {
  std::lock_guard lock(mutex_);
  control_.continuation_spawned = false;
  control_.continuation_stop_requested = false;
  control_.manual_stop_latched = false;
}

// Answers true only for the call that sets the latch. Repeated stops answer false until
// on_send_prompt, on_new_request_completion_reset or on_turn_failed lifts it.
bool AgentState::on_stop() {
  std::lock_guard lock(mutex_);
  if (control_.manual_stop_latched) return false;
  control_.manual_stop_latched = true;
  control_.continuation_stop_requested = true;
  return true;
}

void AgentState::begin_reply_display() {
  std::lock_guard lock(mutex_);
  control_.reply_on_screen = true;
  control_.stop_line_pending = false;
}

// Answers false when no reply is on screen, and nothing is remembered then. Otherwise the stop
// line is noted for end_reply_display to report.
bool AgentState::defer_stop_line() {
  std::lock_guard lock(mutex_);
  if (!control_.reply_on_screen) return false;
  control_.stop_line_pending = true;
  return true;
}

bool AgentState::end_reply_display() {
  std::lock_guard lock(mutex_);
  control_.reply_on_screen = false;
  // Reads and clears the note in one step, so a deferred stop line is reported once.
  return std::exchange(control_.stop_line_pending, false);
}

// Clears the listed fields one by one instead of replacing the scopes, so what is not named here,
// such as the active request spec, stays. Unlike on_send it also resets the completion record.
void AgentState::on_clear_all_data() {
  {
    std::lock_guard lock(mutex_);
    window_.current_chat_index.reset();
    window_.consecutive_stall_turns = 0;
    control_.consecutive_followups = 0;
    control_.continuation_spawned = false;
    control_.continuation_stop_requested = false;
    request_.last_detected_intent = nlohmann::ordered_json::object();
    request_.original_user_request.clear();
    request_.task_written_files.clear();
    request_.continuation_count = 0;
    request_.exact_path_aliases.clear();
    request_.continuation_no_progress = 0;
    request_.truncated_file_attempts.clear();
  }
  read_memory_.on_new_request();
  tracking::reset_validation_repair_state(turn_state_);
  tracking::reset_turn_runtime_state(turn_state_, /*reset_completion=*/true);
  // The verification and validation generations were set to 0 just above. They are values of this
  // counter, so it goes back to 0 with them.
  turn_state_.reset_file_change_generation();
  clear_followup_state(turn_state_);
}

void AgentState::on_shutdown() {
  std::lock_guard lock(mutex_);
  control_.continuation_stop_requested = true;
}

// These getters return whole scopes by value. Changing the copy does not change the state; use the
// update functions below for that. Objects held by shared pointer are still shared with the copy.
WindowScope AgentState::window() const { return locked([&] { return window_; }); }

FollowupControl AgentState::followup_control() const { return locked([&] { return control_; }); }

RequestScope AgentState::request() const { return locked([&] { return request_; }); }

TurnScope AgentState::turn() const { return locked([&] { return turn_; }); }

ReplyScope AgentState::reply() const { return locked([&] { return reply_; }); }

// The update functions run the change while mutex_ is held. It should only touch the scope it is
// given, since a call back into this object would ask for the same mutex again.
void AgentState::update_window(const std::function<void(WindowScope&)>& change) {
  std::lock_guard lock(mutex_);
  change(window_);
}

void AgentState::update_request(const std::function<void(RequestScope&)>& change) {
  std::lock_guard lock(mutex_);
  change(request_);
}

void AgentState::update_turn(const std::function<void(TurnScope&)>& change) {
  std::lock_guard lock(mutex_);
  change(turn_);
}

void AgentState::update_reply(const std::function<void(ReplyScope&)>& change) {
  std::lock_guard lock(mutex_);
  change(reply_);
}

// Testing and setting the flag under one lock means that of two callers at the same time only one
// gets the slot. The number returned identifies this claim for a later release.
std::optional<uint64_t> AgentState::try_claim_continuation_slot() {
  std::lock_guard lock(mutex_);
  if (control_.continuation_spawned) return std::nullopt;
  control_.continuation_spawned = true;
  return ++control_.slot_claim;
}

void AgentState::release_continuation_slot() {
  std::lock_guard lock(mutex_);
  control_.continuation_spawned = false;
}

// Frees the slot only for the claim that holds it. If claim 1 was freed by a turn start and claim
// 2 then took the slot, releasing 1 answers false and leaves claim 2 in place.
bool AgentState::release_continuation_slot(uint64_t claim) {
  std::lock_guard lock(mutex_);
  if (!control_.continuation_spawned || control_.slot_claim != claim) return false;
  control_.continuation_spawned = false;
  return true;
}

bool AgentState::continuation_spawned() const { return locked([&] { return control_.continuation_spawned; }); }

// Includes a claimed slot, so the gap between the end of one turn and the start of its
// continuation still counts as under way.
bool AgentState::request_under_way() const {
  return locked([&] { return control_.turn_running || control_.continuation_spawned; });
}

uint64_t AgentState::request_generation() const { return locked([&] { return control_.request_generation; }); }

std::optional<int> AgentState::current_chat_index() const { return locked([&] { return window_.current_chat_index; }); }

void AgentState::set_current_chat_index(std::optional<int> index) {
  std::lock_guard lock(mutex_);
  window_.current_chat_index = index;
}

QString AgentState::original_user_request() const { return locked([&] { return request_.original_user_request; }); }

// The caller shares ownership, so the spec stays valid even if a new send replaces it in the
// meantime.
std::shared_ptr<const requirements::RequestSpec> AgentState::active_request_spec() const {
  return locked([&] { return request_.active_request_spec; });
}

std::shared_ptr<intent::IntentViolationTracker> AgentState::intent_violation_tracker() const {
  return locked([&] { return request_.intent_violation_tracker; });
}

std::shared_ptr<protocol::StreamingCallExtractor> AgentState::streaming_call_extractor() const {
  return locked([&] { return request_.streaming_call_extractor; });
}

QString AgentState::current_orchestration_mode() const {
  return locked([&] { return request_.current_orchestration_mode; });
}

int AgentState::consecutive_followups() const { return locked([&] { return control_.consecutive_followups; }); }

bool AgentState::manual_stop_latched() const { return locked([&] { return control_.manual_stop_latched; }); }

bool AgentState::continuation_stop_requested() const {
  return locked([&] { return control_.continuation_stop_requested; });
}

void AgentState::set_continuation_stop_requested(bool requested) {
  std::lock_guard lock(mutex_);
  control_.continuation_stop_requested = requested;
}

nlohmann::ordered_json AgentState::last_detected_intent() const {
  return locked([&] { return request_.last_detected_intent; });
}

void AgentState::set_last_detected_intent(nlohmann::ordered_json intent) {
  // Keeps the stored intent a JSON object: null, an array or a plain value is replaced by an empty
  // object.
  if (!intent.is_object()) intent = nlohmann::ordered_json::object();
  std::lock_guard lock(mutex_);
  request_.last_detected_intent = std::move(intent);
}

std::set<QString> AgentState::task_written_files() const { return locked([&] { return request_.task_written_files; }); }

int AgentState::orchestration_turn_index() const {
  return locked([&] { return request_.orchestration_turn_index; });
}

int AgentState::count_continuation() {
  std::lock_guard lock(mutex_);
  return ++request_.continuation_count;
}

QString AgentState::exact_path_alias(const QString& key) const {
  return locked([&] {
    const auto found = request_.exact_path_aliases.find(key);
    // An unknown key gives empty text, which a caller cannot tell from an alias stored as empty.
    return found == request_.exact_path_aliases.end() ? QString() : found->second;
  });
}

// Compares the path exactly as given, without the trimming and lower-casing used for the recovered
// files below.
bool AgentState::has_task_written_file(const QString& path) const {
  return locked([&] { return request_.task_written_files.count(path) > 0; });
}

int AgentState::gap4_actual_changes() const { return locked([&] { return reply_.gap4_actual_changes; }); }

int AgentState::add_actual_changes(int amount) {
  std::lock_guard lock(mutex_);
  reply_.gap4_actual_changes = std::max(0, reply_.gap4_actual_changes + amount);
  return reply_.gap4_actual_changes;
}

std::map<QString, int> AgentState::truncated_file_attempts() const {
  return locked([&] { return request_.truncated_file_attempts; });
}

int AgentState::count_truncated_file_attempt(const QString& key) {
  std::lock_guard lock(mutex_);
  // A key seen for the first time is inserted with 0 and then raised, so its first attempt answers
  // 1.
  return ++request_.truncated_file_attempts[key];
}

std::set<QString> AgentState::truncation_recovered_files() const {
  return locked([&] { return window_.truncation_recovered_files; });
}

bool AgentState::is_truncation_recovered_file(const QString& path) const {
  // Must form the key as the add and remove functions do, or stored entries would not be found.
  const QString key = common::py_lower(common::py_strip(path));
  return locked([&] { return window_.truncation_recovered_files.count(key) > 0; });
}

void AgentState::add_truncation_recovered_file(const QString& path) {
  const QString key = common::py_lower(common::py_strip(path));
  // Blank paths are dropped so that the set never gains an empty key.
  if (key.isEmpty()) return;
  std::lock_guard lock(mutex_);
  window_.truncation_recovered_files.insert(key);
}

void AgentState::remove_truncation_recovered_file(const QString& path) {
  const QString key = common::py_lower(common::py_strip(path));
  std::lock_guard lock(mutex_);
  window_.truncation_recovered_files.erase(key);
}

// Counts continuations in a row that left the number of written files unchanged. With 3 files
// before and 3 now the count goes up by one; with 4 now it returns to 0. Rewriting a file already
// in the set does not change its size, so that counts as no progress.
int AgentState::record_continuation_progress(int written_before) {
  std::lock_guard lock(mutex_);
  if (static_cast<int>(request_.task_written_files.size()) == written_before) {
    ++request_.continuation_no_progress;
  } else {
    request_.continuation_no_progress = 0;
  }
  return request_.continuation_no_progress;
}

int AgentState::continuation_no_progress() const { return locked([&] { return request_.continuation_no_progress; }); }

}  // namespace zelo::turn
