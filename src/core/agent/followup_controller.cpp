/*
 * Keeps and queries the follow-up state of the current turn, works out which files it may touch,
 * judges completion markers and starts follow-ups. State and scope are read afresh on each call,
 * so an answer can change within a turn. The starters pack a slot claim, the source and the
 * request generation into a ticket and end in launch(), directly or through a timer and
 * launch_delayed(). From the claim on, a path that gives up must release that ticket's claim, or
 * later follow-ups would be refused as already scheduled.
 */
#include "core/agent/followup_controller.h"

#include <spdlog/spdlog.h>

#include <algorithm>

#include "core/turn/agent_state.h"
#include "core/turn/completion_services.h"
#include "core/turn/request_keys.h"
#include "core/agent/task_followup_prompt.h"
#include "core/agent/worker_threads.h"
#include "core/common/text_utils.h"
#include "core/common/ui_scheduler.h"
#include "core/logging/qstring_format.h"
#include "core/protocol/completion_signals.h"

namespace zelo::agent {
namespace {

using common::name_of;

// Locks, next-task paths and validation paths all pass through this one normaliser, so spellings
// of a file that differ only in case or outer spaces give the same key.
QString file_key(const QString& path) { return requirements::followup_file_key(path); }

}  // namespace

FollowupController::FollowupController(FollowupControllerDeps deps) : deps_(deps) {}

// ---------------------------------------------------------------------------
// Follow-up state

tracking::FollowupState FollowupController::ensure_followup_state() const {
  return tracking::ensure_followup_state(deps_.state->turn_state());
}

bool FollowupController::is_system_followup_active() const { return ensure_followup_state().is_system; }

std::optional<QString> FollowupController::get_current_followup_type() const {
  return ensure_followup_state().followup_type;
}

void FollowupController::set_followup_runtime_state(bool is_system_followup,
                                                    const std::optional<QString>& followup_type) {
  tracking::update_followup_state(deps_.state->turn_state(), [&](tracking::FollowupState& s) {
    s.is_system = is_system_followup;
    // A type passed for an ordinary turn is discarded, so this method never stores a type without
    // the system flag.
    s.followup_type = is_system_followup ? followup_type : std::nullopt;
    // A system follow-up keeps a lock set earlier, so its target may be locked before or after
    // this call. For an ordinary turn the order matters, because a lock set before the call is
    // lost.
    if (!is_system_followup) s.locked_target_file.clear();
  });
}

void FollowupController::clear_followup_runtime_state() {
  tracking::update_followup_state(deps_.state->turn_state(), [](tracking::FollowupState& s) { s.clear(); });
}

QString FollowupController::get_explicit_followup_locked_target_file() const {
  return file_key(ensure_followup_state().locked_target_file);
}

QString FollowupController::set_followup_locked_target_file(const QString& path) {
  // A path that normalises to an empty key acts as an unlock, since
  // get_primary_followup_target_file() reads an empty lock as none.
  const QString key = file_key(path);
  tracking::update_followup_state(deps_.state->turn_state(),
                                  [&](tracking::FollowupState& s) { s.locked_target_file = key; });
  return key;
}

void FollowupController::clear_followup_locked_target_file() {
  tracking::update_followup_state(deps_.state->turn_state(),
                                  [](tracking::FollowupState& s) { s.locked_target_file.clear(); });
}

// ---------------------------------------------------------------------------
// Scope

QString FollowupController::get_primary_followup_target_file() const {
  const tracking::FollowupState state = ensure_followup_state();
  // Normalised again on reading, so the result has the key form whichever writer filled the field.
  const QString locked = file_key(state.locked_target_file);
  if (!locked.isEmpty()) return locked;
  // An explicit lock has already won by now, even in an ordinary turn; only the fallback to the
  // next open task needs a system follow-up.
  if (!state.is_system) return {};
  const std::optional<turn::NextTaskInfo> next = deps_.completion->get_next_incomplete_task_info();
  return next ? file_key(next->file_path) : QString();
}

QString FollowupController::get_followup_locked_target_file() const {
  // Hides a lock that is present in an ordinary turn: with "a.css" locked and is_system false, the
  // primary target is "a.css" but this answers empty.
  return is_system_followup_active() ? get_primary_followup_target_file() : QString();
}

requirements::RequestSpecSharedFiles FollowupController::get_request_spec_shared_files() const {
  // The local shared_ptr keeps the spec alive while the raw pointer is in use, even if the active
  // spec is replaced meanwhile.
  const std::shared_ptr<const requirements::RequestSpec> spec = deps_.state->active_request_spec();
  return requirements::get_request_spec_shared_files(spec.get());
}

std::set<QString> FollowupController::get_repair_working_set_files() const {
  const requirements::RequestSpecSharedFiles shared = get_request_spec_shared_files();
  const auto keys = [](const QStringList& paths) {
    QStringList out;
    for (const QString& p : paths) {
      const QString key = file_key(p);
      // Blank entries are dropped so that an empty key cannot enter the working set as a file
      // name. Duplicates may stay, because the final result is a set.
      if (!key.isEmpty()) out << key;
    }
    return out;
  };
  requirements::RepairWorkingSetArgs args;
  args.primary_target = get_primary_followup_target_file();
  args.html_files = shared.html_files;
  args.css_files = shared.css_files;
  args.js_files = shared.js_files;
  args.blocker_files = keys(deps_.completion->validation_blocker_file_paths());
  args.missing_required_files = keys(deps_.completion->missing_required_validation_files());
  return requirements::get_repair_working_set_files(args);
}

std::set<QString> FollowupController::get_followup_allowed_target_files() const {
  const std::set<QString> working_set = get_repair_working_set_files();
  requirements::FollowupAllowedTargetArgs args;
  args.is_system_followup = is_system_followup_active();
  args.primary_target = get_primary_followup_target_file();
  // The label turns to "repair" while a validation repair is active, so pending validation issues
  // can change the permitted scope as well as the working set.
  args.orchestration_mode_label = get_orchestration_mode_label();
  args.repair_working_set = QStringList(working_set.begin(), working_set.end());
  return requirements::get_followup_allowed_target_files(args);
}

bool FollowupController::is_followup_file_in_allowed_scope(const QString& path) const {
  // Rebuilds the working set and the allowed set on every call, so the answer follows state
  // changes. A caller with many paths to test can fetch the set once, but then holds a snapshot.
  return requirements::is_followup_file_in_allowed_scope(path, get_followup_allowed_target_files());
}

bool FollowupController::is_validation_repair_followup_active() const {
  // The pending-issues test is handed over as a callable, so the completion service is asked only
  // if the classifier calls it.
  return turn::is_validation_repair_followup(ensure_followup_state(),
                                             [this] { return deps_.completion->has_pending_validation_issues(); });
}

QString FollowupController::get_orchestration_mode_label() const {
  // Tested before the stored mode, so a repair overrides whatever orchestration mode the request
  // carries.
  if (is_validation_repair_followup_active()) return QStringLiteral("repair");
  const QString mode = deps_.state->current_orchestration_mode();
  return mode.isEmpty() ? QStringLiteral("build") : mode;
}

// ---------------------------------------------------------------------------
// Completion and prompts

bool FollowupController::has_accepted_completion_marker(const QString& text) {
  // The marker is required in every mode; the unblocked mode below skips only the checks that
  // follow.
  if (!protocol::extract_all_tasks_completed_message(text)) return false;
  turn::CompletionServices& completion = *deps_.completion;
  if (completion.is_orchestration_blocking_disabled()) return true;
  if (completion.has_pending_validation_issues() || completion.has_blocking_request_validation_issues()) return false;
  // No list at all is not a refusal: the decision then falls to the completion gate at the end.
  if (const auto items = completion.active_todo_items()) {
    int remaining = 0;
    for (const tracking::TodoItem& item : *items) {
      // Items without text do not hold completion back. With "a" done, a blank item open and "b"
      // open, remaining is 1 and the marker is refused; once "b" is done it is 0.
      if (!item.completed && !common::py_strip(item.content).isEmpty()) ++remaining;
    }
    if (remaining > 0) {
      spdlog::info("ALL_TASKS_COMPLETED marker ignored because TODO_LIST has {} remaining tasks", remaining);
      return false;
    }
  }
  return completion.can_accept_completion_signal();
}

QString FollowupController::build_task_followup_prompt(const QString& intro, const QString& extra_guidance) const {
  turn::CompletionServices& completion = *deps_.completion;
  TaskFollowupPromptInputs in;
  in.unblocked_mode = completion.is_orchestration_blocking_disabled();
  in.original_request = completion.get_original_request_context();
  in.path_guidance = completion.build_exact_relative_path_guidance();
  in.next_task = completion.get_next_incomplete_task_info();
  // In the unblocked mode these inputs keep their defaults, so the composer gets only the request,
  // the path guidance and the next task.
  if (!in.unblocked_mode) {
    in.progress = completion.get_task_progress_info();
    in.written_files = deps_.state->task_written_files();
    in.constraint_hints = completion.build_request_constraint_hints();
    in.blocked_write_hint = completion.build_blocked_write_recovery_hint();
    in.phase_guidance = completion.build_multi_page_phase_guidance();
    // A search pattern is built only for a next task that names no file. The keys collaborator is
    // optional here; without it the pattern keeps its default.
    if (in.next_task && in.next_task->file_path.isEmpty() && deps_.keys)
      in.next_task_discovery_pattern = deps_.keys->build_discovery_keyword_pattern(in.next_task->content);
  }
  return compose_task_followup_prompt(intro, extra_guidance, in);
}

// ---------------------------------------------------------------------------
// The slot and follow-up threads

bool FollowupController::start_continuation_thread(turn::FollowupBody body, turn::ContinuationSource source) {
  return start_continuation_thread_claimed(std::move(body), source, false);
}

bool FollowupController::start_continuation_thread_claimed(turn::FollowupBody body, turn::ContinuationSource source,
                                                           bool preclaimed) {
  turn::AgentState& state = *deps_.state;
  turn::FollowupTicket ticket{source, state.request_generation(), 0};
  if (preclaimed) {
    // The caller must already hold the slot, because the claim is read from the shared state and
    // not passed in.
    ticket.claim = state.followup_control().slot_claim;
  } else {
    const std::optional<uint64_t> claim = state.try_claim_continuation_slot();
    if (!claim) {
      spdlog::info("Continuation already scheduled, skipping {}", name_of(source));
      return false;
    }
    ticket.claim = *claim;
  }
  return launch(std::move(body), ticket);
}

bool FollowupController::start_delayed_continuation(turn::FollowupBody body, turn::ContinuationSource source,
                                                    int delay_ms, LaunchGate gate) {
  // A launch with a gate takes the timer road even at zero delay, so that the gate is called from
  // the scheduler and not from the caller's thread.
  if (delay_ms <= 0 && !gate) return start_continuation_thread(std::move(body), source);
  turn::AgentState& state = *deps_.state;
  // Claimed when scheduling, not when the timer fires, so a second follow-up asked for during the
  // delay is refused.
  const std::optional<uint64_t> claim = state.try_claim_continuation_slot();
  if (!claim) {
    spdlog::info("Continuation already scheduled, skipping delayed {}", name_of(source));
    return false;
  }
  // The generation is fixed now. If this is scheduled in request 7 and request 8 starts during the
  // delay, launch() finds 7 against 8 and drops it.
  const turn::FollowupTicket ticket{source, state.request_generation(), *claim};
  common::UiScheduler::TimerId id = 0;
  try {
    // Negative delays become 0. The callback holds its own body, ticket and gate but a bare
    // `this`, so the controller must outlive the timer.
    id = deps_.scheduler->call_later(std::max(delay_ms, 0), [this, body = std::move(body), ticket,
                                                            gate = std::move(gate)] { launch_delayed(body, ticket, gate); });
  } catch (const std::exception& e) {
    spdlog::error("Failed to schedule delayed continuation ({}): {}", name_of(source), e.what());
  }
  // An exception leaves id at 0, so a throw and a refused timer share this one release of the
  // claim.
  if (id == 0) {
    state.release_continuation_slot(ticket.claim);
    spdlog::error("Failed to schedule delayed continuation ({}): no timer", name_of(source));
    return false;
  }
  return true;
}

void FollowupController::launch_delayed(const turn::FollowupBody& body, const turn::FollowupTicket& ticket,
                                        const LaunchGate& gate) {
  // Checked when the timer fires, and again after a gate, since a stop can arrive during either
  // wait.
  if (deps_.state->continuation_stop_requested()) {
    spdlog::info("Delayed continuation cancelled - explicit stop requested ({})", name_of(ticket.source));
    deps_.state->release_continuation_slot(ticket.claim);
    return;
  }
  // The second pass gets an empty gate, so it goes on to launch() instead of being gated again.
  // The slot stays claimed while the gate holds the callback.
  if (gate) {
    // The gate runs this later on the UI thread; the checks are made again
    // then.
    gate([this, body, ticket] { launch_delayed(body, ticket, {}); });
    return;
  }
  // The result is dropped because the scheduler's caller has long returned; launch() logs a
  // failure and releases the claim itself.
  launch(body, ticket);
}

bool FollowupController::launch(turn::FollowupBody body, const turn::FollowupTicket& ticket) {
  turn::AgentState& state = *deps_.state;
  const QString source = name_of(ticket.source);
  const uint64_t current = state.request_generation();
  // Compared before a thread is started, so a stale body never runs. The release names the
  // ticket's own claim.
  if (ticket.generation != current) {
    spdlog::info("Stale follow-up dropped at launch ({}): scheduled in request {}, request {} is current", source,
                 ticket.generation, current);
    state.release_continuation_slot(ticket.claim);
    return false;
  }
  // Copied to a local so that the worker's callable does not capture the controller. The thread
  // uses the turn registered at launch, so attach_turn() has to come first.
  turn::FollowupTurnEntry* turn = turn_;
  const bool started = deps_.workers->start("continuation_" + source.toStdString(),
                                            [body = std::move(body), ticket, turn](const common::StopEvent& stop) {
                                              body(turn::FollowupLaunch(ticket, stop, turn));
                                            });
  // Only a failed start releases the slot here; after a successful one the claim travels on in the
  // ticket given to the body.
  if (!started) {
    state.release_continuation_slot(ticket.claim);
    spdlog::error("Failed to start continuation thread ({}): the window is shutting down", source);
    return false;
  }
  return true;
}

}  // namespace zelo::agent
