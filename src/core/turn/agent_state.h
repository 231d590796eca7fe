#pragma once
// The agent's shared working state: the register of fields that the send
// road, the turn, its follow-ups, the reply executor and the completion
// checks read and write, grouped by how long they live (the window, one
// user request, one turn, one reply), with one method per point at which
// fields are reset.
//
// Threads: the UI thread (send road, Stop, terminal results) and the turn's
// and follow-ups' worker threads use it at once, so every field sits under
// one lock and is handed out as a copy; a change is one locked step
// (`update_*` runs its function under the lock: it must not call back into
// this object or the turn-state host). The turn-state records live in the
// TurnStateHost owned here, which has its own lock and is never called while
// this one is held. Nothing is called back under the lock.
#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <vector>

#include "core/turn/read_memory.h"
#include "core/requirements/requested_work.h"
#include "core/tracking/turn_state_host.h"

namespace zelo::intent {
class IntentViolationTracker;
}
namespace zelo::protocol {
class StreamingCallExtractor;
}

namespace zelo::turn {

class GuardedPathSet;

// Fields that live as long as the window.
struct WindowScope {
  // After a restore: how many leading entries of the active thread the model
  // is given; nothing otherwise.
  std::optional<int> current_chat_index;
  // Lower-cased paths saved partly from a cut reply and not yet written whole.
  std::set<QString> truncation_recovered_files;
  // Replies in a row without progress (the stall circuit).
  int consecutive_stall_turns = 0;
};

// The follow-up slot and the stop flags.
struct FollowupControl {
  // The slot: one follow-up of the current reply is scheduled or running.
  bool continuation_spawned = false;
  // Which claim holds the slot (raised at every claim), so a follow-up that
  // gives up releases only its own claim.
  uint64_t slot_claim = 0;
  // No follow-up may start; scheduled ones give up.
  bool continuation_stop_requested = false;
  // The user pressed Stop since the last request.
  bool manual_stop_latched = false;
  // A reply is on its way to the transcript (from before it streams until
  // its last batch has been posted), and Stop's line waits for that batch.
  bool reply_on_screen = false;
  bool stop_line_pending = false;
  // System follow-up turns since the last user prompt (more than 50 stop).
  int consecutive_followups = 0;
  // A turn is between on_turn_start and on_turn_end.
  bool turn_running = false;
  // Turns begun (on_turn_start) whose end has not reached the UI thread
  // yet (on_turn_settled): each may still change the chat or post to the
  // window, though the input may be back already.
  int turns_unsettled = 0;
  // Raised at every send: a follow-up carries the generation it was
  // scheduled in and is dropped once a newer request has started.
  uint64_t request_generation = 0;
};

// Fields of the current user request.
struct RequestScope {
  QString original_user_request;
  std::shared_ptr<const requirements::RequestSpec> active_request_spec;
  // The plain form of the request's intent; an empty object when none.
  nlohmann::ordered_json last_detected_intent = nlohmann::ordered_json::object();
  std::set<QString> task_written_files;
  // The edits of this request that did not land (a write refused or failed,
  // a path blocked, a search/replace not applied, a file a cut reply left
  // cut short), each file with why in a few words, until a later write or
  // edit of the same path succeeds.
  std::map<QString, QString> failed_edits;
  // The commands of this request that were refused and not run since, each
  // with why in a few words (closing_line.h).
  std::map<QString, QString> failed_commands;
  // The commands of this request that wait for the user's approval: not
  // run, and not refused either (closing_line.h).
  std::set<QString> awaiting_commands;
  // Raised at the start of every reply execution; 0 before the first.
  int orchestration_turn_index = 0;
  // "build" (no other value is set).
  QString current_orchestration_mode = QStringLiteral("build");
  // Cut-off continuations of the request (more than 30 stop).
  int continuation_count = 0;
  std::shared_ptr<intent::IntentViolationTracker> intent_violation_tracker;
  std::shared_ptr<protocol::StreamingCallExtractor> streaming_call_extractor;
  // Bare file name key -> the key of the folder path last resolved, read or
  // written for it.
  std::map<QString, QString> exact_path_aliases;
  // The placeholder a search/replace may not fill yet, and why (both empty
  // when none).
  QString placeholder_blocked_name;
  QString placeholder_block_reason;
  // Cut-off continuations: continuation bodies in a row that found no new
  // written file since their cut (both kinds share it), and the cut calls
  // seen per key (the cut call's file path, else its tool name, else
  // "UNKNOWN").
  int continuation_no_progress = 0;
  std::map<QString, int> truncated_file_attempts;
};

// Fields of the current turn.
struct TurnScope {
  std::set<QString> duplicate_write_skips_this_turn;
  std::set<QString> no_op_skip_files_this_turn;
  std::set<QString> search_replace_miss_files_this_turn;
  std::map<QString, QStringList> search_replace_miss_anchor_texts;
};

// Fields of the current reply.
struct ReplyScope {
  // Real changes the reply made (files written, edits, accepted commands,
  // tasks marked done); decides the post-turn snapshot.
  int gap4_actual_changes = 0;
  int consecutive_intent_blocked_terminal = 0;
  // The request's closing line waits while the reply's calls are carried
  // out, and is due once they are (closing_line.h).
  bool closing_line_held = false;
  bool closing_line_due = false;
  // The finalisation's message when it marked the todo list done: its line
  // waits with the closing line, whose outcome decides how it reads.
  std::optional<QString> closing_marked_message;
};

class AgentState {
 public:
  AgentState();
  AgentState(const AgentState&) = delete;
  AgentState& operator=(const AgentState&) = delete;

  tracking::TurnStateHost& turn_state() { return turn_state_; }
  const tracking::TurnStateHost& turn_state() const { return turn_state_; }
  // What the model read in this turn and request (its own lock; emptied at
  // the send and turn-start reset points below).
  ReadMemory& read_memory() { return read_memory_; }
  const ReadMemory& read_memory() const { return read_memory_; }

  // --- reset points (window creation is the constructor) ---
  // Every send of a non-empty input, before it is parsed: the request's
  // fields start over with this text and its specification, the per-turn
  // sets are emptied (the missed anchors are not), the validation repair
  // and turn runtime records are reset (the completion record is kept), the
  // follow-up record is cleared, a new violation tracker and streaming call
  // extractor are made, the engine's failed reads are forgotten, and the
  // request generation is raised.
  void on_send(const QString& raw_text, requirements::RequestSpec spec, turn::GuardedPathSet& failed_reads);
  // A send that carries a prompt, after the above: the stop latch cleared
  // and the intent emptied (the send road then stores the resolved one).
  void on_send_prompt();
  // The stale state of a finished request (only when the send road found a
  // stop request, an accepted completion or a finished todo list): stop
  // flags and the slot cleared, the completion record reset, the follow-up
  // record cleared, the follow-up counter 0.
  void on_new_request_completion_reset();
  // A new request's turn is started: the stop request is cleared.
  void on_request_turn_start();
  // Every turn, once it holds the turn lock: the slot released, the
  // per-turn sets and maps emptied, the turn's completion tracking reset.
  void on_turn_start();
  // Every turn after its stop check: the follow-up counter +1 for a system
  // follow-up, 0 otherwise; answers the new count.
  int count_followup_turn(bool is_system_followup);
  void reset_consecutive_followups();
  // The follow-up counter lowered by `amount` (never below 0), for a repair
  // that makes progress; answers the new count.
  int lower_consecutive_followups(int amount);
  // Before each reply streams: the reply's counters 0.
  void on_reply_start();
  // The end of every turn: the follow-up flags and locked target reset (the
  // carried read memory is kept for the follow-up that takes it).
  void on_turn_end();
  // UI thread, by the last call a turn posts to the window (after
  // on_turn_end): everything the turn changed in the chat and posted is
  // applied. Never below none.
  void on_turn_settled();
  // A turn has begun and its last post has not run yet: its last messages
  // (a stopped reply, its tool results) may still land. Any thread.
  bool turn_settling() const;
  // A failed turn: the slot, the stop request and the stop latch cleared.
  void on_turn_failed();
  // Stop: sets the latch and the stop request and answers true; a second
  // press before the next request answers false and changes nothing.
  bool on_stop();
  // Stop's line comes after the reply's last batch, never inside it: a
  // turn marks its reply before it streams and, once it has posted the last
  // batch, ends the mark and writes the line when Stop asked for it
  // meanwhile (defer_stop_line answered true). Without a reply on its way
  // Stop writes the line itself.
  void begin_reply_display();
  bool defer_stop_line();
  bool end_reply_display();
  // Clear All Data: the request's fields, the follow-up state, the records
  // and the change generation back to their start.
  void on_clear_all_data();
  // The window's shutdown: no follow-up may start any more.
  void on_shutdown();

  // --- the scopes, as copies and as locked changes ---
  WindowScope window() const;
  FollowupControl followup_control() const;
  RequestScope request() const;
  TurnScope turn() const;
  ReplyScope reply() const;
  void update_window(const std::function<void(WindowScope&)>& change);
  void update_request(const std::function<void(RequestScope&)>& change);
  void update_turn(const std::function<void(TurnScope&)>& change);
  void update_reply(const std::function<void(ReplyScope&)>& change);

  // --- the follow-up slot ---
  // Claims the slot when it is free (one atomic test-and-set); answers the
  // claim's id, or nothing when it was claimed already.
  std::optional<uint64_t> try_claim_continuation_slot();
  void release_continuation_slot();
  // Releases the slot only while `claim` still holds it.
  bool release_continuation_slot(uint64_t claim);
  bool continuation_spawned() const;
  // The model's request is under way: a turn runs, or a follow-up of it is
  // scheduled (its slot claimed). Any thread.
  bool request_under_way() const;

  // --- single fields ---
  uint64_t request_generation() const;
  std::optional<int> current_chat_index() const;
  void set_current_chat_index(std::optional<int> index);
  QString original_user_request() const;
  std::shared_ptr<const requirements::RequestSpec> active_request_spec() const;
  std::shared_ptr<intent::IntentViolationTracker> intent_violation_tracker() const;
  std::shared_ptr<protocol::StreamingCallExtractor> streaming_call_extractor() const;
  QString current_orchestration_mode() const;
  int consecutive_followups() const;
  bool manual_stop_latched() const;
  bool continuation_stop_requested() const;
  void set_continuation_stop_requested(bool requested);
  nlohmann::ordered_json last_detected_intent() const;
  void set_last_detected_intent(nlohmann::ordered_json intent);
  std::set<QString> task_written_files() const;
  int orchestration_turn_index() const;
  bool has_task_written_file(const QString& path) const;
  // The remembered folder path of a bare file name key, or empty.
  QString exact_path_alias(const QString& key) const;
  // The cut-off continuation count +1; answers the new count.
  int count_continuation();
  int gap4_actual_changes() const;
  // The reply's change count +amount (never below 0); answers the new count.
  int add_actual_changes(int amount = 1);

  // --- cut-off continuations ---
  // The cut calls seen this request, by key (a copy), and one more for
  // `key`: answers the new count.
  std::map<QString, int> truncated_file_attempts() const;
  int count_truncated_file_attempt(const QString& key);
  // Lower-cased paths saved partly from a cut reply and not written whole
  // since (kept across requests).
  std::set<QString> truncation_recovered_files() const;
  bool is_truncation_recovered_file(const QString& path) const;  // trimmed, lower-cased before the test
  void add_truncation_recovered_file(const QString& path);     // trimmed and lower-cased
  void remove_truncation_recovered_file(const QString& path);  // trimmed and lower-cased
  // A continuation body's progress test: when the request's written files
  // still number `written_before`, the no-progress count rises by one,
  // otherwise it becomes 0; answers the new count.
  int record_continuation_progress(int written_before);
  int continuation_no_progress() const;

 private:
  // Runs `read` under the lock and answers its result.
  template <class Read>
  auto locked(Read&& read) const {
    std::lock_guard lock(mutex_);
    return read();
  }

  tracking::TurnStateHost turn_state_;
  ReadMemory read_memory_;
  mutable std::mutex mutex_;
  WindowScope window_;
  FollowupControl control_;
  RequestScope request_;
  TurnScope turn_;
  ReplyScope reply_;
};

}  // namespace zelo::turn
