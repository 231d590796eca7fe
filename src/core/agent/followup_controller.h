#pragma once
// Follow-up turns: the state of the follow-up a turn is running (system
// follow-up or not, its type, the file it is locked to and the files it may
// touch), the test whether a reply's ALL_TASKS_COMPLETED is accepted, the
// prompt builder of task follow-ups, and the single follow-up slot through
// which every follow-up starts, at once or after a delay.
//
// The slot: at most one follow-up is scheduled or running per reply; it is
// claimed by one atomic test-and-set in AgentState and released when a turn
// starts (or by a launch that gives up). A follow-up starts on its own
// worker thread named "continuation_{source}" and enters the turn there,
// waiting for the turn lock like any turn. Every follow-up carries the
// request generation it was scheduled in: when a newer request has started
// since, it is dropped at its launch and again at the turn's entry, so a
// follow-up of a stopped request never runs in the next one.
//
// Threads: schedulers run on the turn's worker thread or the UI thread; the
// delayed launch runs on the UI thread (UiScheduler); bodies run on their
// WorkerThreads thread. The controller keeps no state of its own beyond its
// collaborators.
#include <QString>
#include <functional>
#include <optional>
#include <set>

#include "core/requirements/followup_classification.h"
#include "core/tracking/followup_state.h"
#include "core/turn/followup_port.h"

namespace zelo::common {
class UiScheduler;
}

namespace zelo::turn {
class AgentState;
class CompletionServices;
class RequestKeys;
}

namespace zelo::agent {

class WorkerThreads;

struct FollowupControllerDeps {
  turn::AgentState* state = nullptr;
  turn::CompletionServices* completion = nullptr;
  turn::RequestKeys* keys = nullptr;
  WorkerThreads* workers = nullptr;
  common::UiScheduler* scheduler = nullptr;  // the window's timers
};

class FollowupController final : public turn::FollowupPort {
 public:
  explicit FollowupController(FollowupControllerDeps deps);

  // The turn engine registers itself as the place follow-ups enter.
  void attach_turn(turn::FollowupTurnEntry* turn) { turn_ = turn; }

  // --- follow-up state of the current turn ---
  tracking::FollowupState ensure_followup_state() const;
  bool is_system_followup_active() const override;
  std::optional<QString> get_current_followup_type() const;
  // Sets the flags for the turn; the type only for a system follow-up; a
  // turn that is not one also loses the locked target. The carried read
  // memory is kept.
  void set_followup_runtime_state(bool is_system_followup, const std::optional<QString>& followup_type = std::nullopt);
  // Clears every field, the carried read memory included.
  void clear_followup_runtime_state();
  QString get_explicit_followup_locked_target_file() const;
  // Stores the path trimmed and lower-cased and answers it.
  QString set_followup_locked_target_file(const QString& path) override;
  void clear_followup_locked_target_file() override;

  // --- the files a follow-up may touch ---
  // The locked target; else, during a system follow-up, the file of the
  // next open task; trimmed and lower-cased; empty when none.
  QString get_primary_followup_target_file() const;
  // Empty unless a system follow-up runs; then the primary target.
  QString get_followup_locked_target_file() const;
  requirements::RequestSpecSharedFiles get_request_spec_shared_files() const;
  std::set<QString> get_repair_working_set_files() const override;
  std::set<QString> get_followup_allowed_target_files() const;
  bool is_followup_file_in_allowed_scope(const QString& path) const;
  // A validation-repair follow-up, or a system follow-up while validation
  // issues are pending.
  bool is_validation_repair_followup_active() const override;
  // "repair" during a validation repair, else the request's orchestration
  // mode ("build" when empty).
  QString get_orchestration_mode_label() const;

  // --- completion ---
  // Whether the reply's ALL_TASKS_COMPLETED is accepted: in the unblocked
  // mode always; else not while validation issues block or open todo items
  // with text remain; else when the completion gate agrees.
  bool has_accepted_completion_marker(const QString& text);

  // --- prompts ---
  QString build_task_followup_prompt(const QString& intro, const QString& extra_guidance = QString()) const override;

  // --- the slot and follow-up threads ---
  // Starts a follow-up at once: refused while the slot is claimed (unless
  // `preclaimed`: the caller claimed it), then claimed, then a thread
  // "continuation_{source}" runs `body`. False when refused, stale or the
  // thread could not start (the slot is then released).
  bool start_continuation_thread(turn::FollowupBody body, turn::ContinuationSource source);
  bool start_continuation_thread_claimed(turn::FollowupBody body, turn::ContinuationSource source,
                                         bool preclaimed = false);
  // Starts a follow-up after `delay_ms` (see FollowupPort).
  bool start_delayed_continuation(turn::FollowupBody body, turn::ContinuationSource source, int delay_ms = 0,
                                  LaunchGate gate = {}) override;

 private:
  bool launch(turn::FollowupBody body, const turn::FollowupTicket& ticket);
  void launch_delayed(const turn::FollowupBody& body, const turn::FollowupTicket& ticket, const LaunchGate& gate);

  FollowupControllerDeps deps_;
  turn::FollowupTurnEntry* turn_ = nullptr;
};

}  // namespace zelo::agent
