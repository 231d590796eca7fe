/*
 * Takes the shell commands of one model reply through checks, optional user approval and a loop
 * guard to the terminal controller, then decides whether the agent continues by itself. Each
 * command handed over is kept in a list until the collector, which this object observes, reports
 * its run as settled. That list holds back both the parked follow-up and the callers waiting for
 * results, and every settle notice tries to release them. Timers bound both waits, so a run that
 * never ends cannot hold them forever. One mutex guards these lists across the worker and UI
 * threads, and timer and approval callbacks check a liveness token before touching the object.
 */
#include "core/agent/terminal_tool.h"

#include <spdlog/spdlog.h>

#include <algorithm>

#include "core/turn/agent_state.h"
#include "core/turn/agent_ui_port.h"
#include "core/turn/closing_line.h"
#include "core/turn/completion_services.h"
#include "core/agent/terminal_tool_rules.h"
#include "core/common/masked_cut.h"
#include "core/common/guarded_call.h"
#include "core/common/text_utils.h"
#include "core/config/settings_access.h"
#include "core/intent/verification_rules.h"
#include "core/logging/qstring_format.h"
#include "core/session/chat_history.h"
#include "core/terminal/terminal.h"
#include "core/terminal/terminal_controller.h"
#include "core/terminal/written_file_trackers.h"
#include "core/tracking/turn_state_host.h"

namespace zelo::agent {

namespace {

// A missing key and a value that is not a string both give an empty string, so callers can compare
// without checking first. The value is stripped and lowercased: " Builder " compares equal to
// "builder".
QString json_text(const nlohmann::ordered_json& record, const char* key) {
  const auto it = record.find(key);
  if (it == record.end() || !it->is_string()) return {};
  return common::py_lower(common::py_strip(QString::fromStdString(it->get<std::string>())));
}

}  // namespace

// From here on the collector holds a raw pointer to this object, which the destructor takes back,
// so the collector has to outlive the tool.
TerminalTool::TerminalTool(TerminalToolDeps deps) : deps_(std::move(deps)) {
  deps_.collector->set_observer(this);
}

TerminalTool::~TerminalTool() {
  // Dropped first: timer and approval callbacks hold only a weak pointer to this token, and from
  // now on their lock() fails and they return.
  alive_.reset();
  deps_.collector->set_observer(nullptr);
  std::optional<common::UiScheduler::TimerId> deadline;
  std::vector<ResultWaiter> waiters;
  {
    std::lock_guard lock(mutex_);
    deadline = deadline_id_;
    // Timer ids are collected under the lock and cancelled after it is released. The waiters'
    // callbacks are destroyed without being run.
    waiters.swap(result_waiters_);
  }
  if (deadline) deps_.scheduler->cancel(*deadline);
  for (const ResultWaiter& waiter : waiters) {
    if (waiter.deadline) deps_.scheduler->cancel(*waiter.deadline);
  }
}

void TerminalTool::post_chat(const QString& text, const QString& tag) { deps_.ui->update_chat(text + '\n', tag); }

void TerminalTool::bump(QualityMetric metric) {
  if (deps_.quality) deps_.quality->_bump_turn_quality_metric(metric);
}

// When this is true, failure recovery is off and the terminal-only follow-up runs without its chat
// notices.
bool TerminalTool::unblocked_mode() const { return deps_.completion->is_orchestration_blocking_disabled(); }

QString TerminalTool::primary_intent() const {
  return json_text(deps_.state->last_detected_intent(), "primary_intent");
}

bool TerminalTool::start_followup(const QString& prompt, turn::ContinuationSource source, bool preclaimed) {
  // The prompt is captured by value because the body can run after the caller's string is gone.
  turn::FollowupBody body = [prompt](const turn::FollowupLaunch& launch) { launch.enter_turn(prompt); };
  // With preclaimed the caller already holds the continuation slot from
  // try_claim_continuation_slot, so the variant for a claimed slot is used. The result says
  // whether the follow-up was started.
  return preclaimed ? deps_.followups->start_continuation_thread_claimed(std::move(body), source, true)
                    : deps_.followups->start_continuation_thread(std::move(body), source);
}

// ---- the reply's commands ---------------------------------------------------

void TerminalTool::_process_terminal_commands(const QStringList& commands) {
  spdlog::info("Processing {} terminal command(s)", commands.size());
  for (const QString& command : commands) {
    // 1. The verification mark, also for a command refused below.
    if (const auto error = common::call_guarded([&] {
          // This return leaves only the lambda; a command that is no verification goes on to the
          // next steps.
          if (!intent::command_looks_like_verification(command)) return;
          tracking::TurnStateHost& host = deps_.state->turn_state();
          // The mark carries the file change generation of this moment, which ties the
          // verification to the state of the files it started from.
          tracking::set_verification_state(host, QStringLiteral("running"), command, host._file_change_generation());
          spdlog::info("Verification command started: {}", common::masked_left(command, 120));
        })) {
      spdlog::info("Verification mark failed: {}", *error);
    }
    // 2. The setting (a failed read counts as enabled).
    bool enabled = true;
    common::call_guarded([&] { enabled = config::get_setting_bool("enable_terminal_commands", true); });
    if (!enabled) {
      post_chat(QStringLiteral("❌ Terminal commands are disabled in settings: ") + command, QStringLiteral("error"));
      // Each refusal is both shown in the chat and remembered for the request, and the loop then
      // goes on, so one refused command does not stop the ones after it.
      remember_refused_command(command, QStringLiteral("terminal commands are disabled in settings"));
      continue;
    }
    // 3. The danger pre-check. The python -c exemption only skips this
    // early refusal: the terminal checks every command again when it runs.
    const QString trimmed = common::py_strip(command);
    // The spaces around -c matter: "python3 -c print(1)" is exempt, while "python run.py" and
    // "python -c" with nothing after it are not. The test is case-sensitive.
    const bool inline_python = trimmed.startsWith(QLatin1String("python")) && trimmed.contains(QLatin1String(" -c "));
    if (!inline_python && deps_.terminal) {
      bool dangerous = false;
      common::call_guarded([&] { dangerous = deps_.terminal->is_dangerous_command(command); });
      if (dangerous) {
        post_chat(QStringLiteral("❌ Blocked dangerous terminal command: ") + command, QStringLiteral("error"));
        remember_refused_command(command, QStringLiteral("blocked as dangerous"));
        continue;
      }
    }
    // 4-5. The user's approval.
    bool approval_required = false;
    common::call_guarded(
        [&] { approval_required = config::get_setting_bool("terminal_command_approval_required", false); });
    if (approval_required) {
      // The callbacks outlive this call in the pending list and may fire after the tool is
      // destroyed, so they test the token before using the captured this.
      std::weak_ptr<bool> alive = alive_;
      // Waiting is not done: the request's closing line names it until the
      // user answers, and a rejection as a command that did not run.
      const uint64_t generation = deps_.state->request_generation();
      // Noted before the callbacks are registered, so an answer finds its note already there. The
      // generation is captured as well, so a late answer is matched to the request that asked and
      // not to the current one.
      turn::note_command_awaiting(*deps_.state, command);
      bool registered = false;
      common::call_guarded([&] {
        if (deps_.add_pending_command) {
          deps_.add_pending_command(
              command,
              [this, alive, generation](const QString& approved) {
                if (!alive.lock()) return;
                turn::note_command_answered(*deps_.state, approved, generation, true);
                // An approved command still passes the intent gate and the loop guard, as one that
                // needs no approval does.
                _on_terminal_command_approved(approved);
              },
              [this, alive, generation](const QString& rejected) {
                if (!alive.lock()) return;
                turn::note_command_answered(*deps_.state, rejected, generation, false);
                post_chat(QStringLiteral("🚫 Terminal command rejected, not run: ") + rejected, QStringLiteral("warning"));
              });
          // Stays false both when there is no pending list and when adding to it throws, so one
          // check below covers both cases.
          registered = true;
        }
      });
      if (!registered) {
        // Nothing would answer the approval bar: said as a refusal, never
        // as waiting.
        turn::note_command_answered(*deps_.state, command, generation, true);
        post_chat(QStringLiteral("❌ Terminal command could not be put up for your approval, not run: ") + command,
                  QStringLiteral("error"));
        remember_refused_command(command, QStringLiteral("it could not be put up for your approval"));
        continue;
      }
      post_chat(QStringLiteral("⚠️ Terminal command pending approval: ") + command, QStringLiteral("system"));
      // The command is already in the pending list, so a failure to show the bar is swallowed and
      // does not undo the registration.
      if (deps_.terminal) common::call_guarded([&] { deps_.terminal->show_command_approval(command); });
      continue;
    }
    // 6. At once; counted as a change also when the handler refused it.
    if (const auto error = common::call_guarded([&] { _on_terminal_command_approved(command); })) {
      spdlog::debug("terminal command handler failed: {}", *error);
    }
    deps_.state->add_actual_changes(1);
    bump(QualityMetric::actual_changes);
  }
}

void TerminalTool::_on_terminal_command_approved(const QString& command) {
  // The gate judges the whole command; its message shows the start.
  if (deps_.block_tool_by_intent && deps_.block_tool_by_intent(QStringLiteral("TERMINAL"), command)) {
    remember_refused_command(command, QStringLiteral("blocked by the request's intent"));
    return;
  }
  // This call also records the command, so it must be made exactly once per attempt.
  if (register_loop_signature(command)) {
    handle_loop(command);
    remember_refused_command(command, QStringLiteral("repeated three times without a change between"));
    return;
  }
  run_approved(command);
}

void TerminalTool::remember_refused_command(const QString& command, const QString& why) {
  turn::note_refused_command(*deps_.state, command, why);
}

bool TerminalTool::register_loop_signature(const QString& command) {
  // The file change generation is part of the signature, so the same command after an edit is a
  // different entry: test, edit, test, test is no loop.
  const LoopSignature signature{normalize_terminal_command_for_loop(command),
                                deps_.state->turn_state()._file_change_generation()};
  const uint64_t generation = deps_.state->request_generation();
  std::lock_guard lock(mutex_);
  // The history belongs to one user request.
  if (generation != history_generation_) {
    // Repeats left over from an earlier request must not count against this one.
    recent_terminal_history_.clear();
    history_generation_ = generation;
  }
  recent_terminal_history_.push_back(signature);
  while (recent_terminal_history_.size() > kLoopHistory) recent_terminal_history_.pop_front();
  const size_t n = recent_terminal_history_.size();
  // The new entry is the last one, so it is compared with the two before it. A, A, B, A, A is no
  // loop, but one more A makes it one. A command that normalises to nothing is never a loop.
  const bool loop = n >= 3 && !signature.command.isEmpty() && recent_terminal_history_[n - 2] == signature &&
                    recent_terminal_history_[n - 3] == signature;
  // Starting over means the next cut again needs three equal entries, instead of every further
  // repeat being cut at once.
  if (loop) recent_terminal_history_.clear();
  return loop;
}

void TerminalTool::handle_loop(const QString& command) {
  bump(QualityMetric::system_blocked_progress);
  post_chat(QStringLiteral("[System] TERMINAL loop detected. Same command repeated 3 times without intervening edits. "
                           "Stopping auto-continuation."),
            QStringLiteral("system"));
  // Writing to the history is guarded so that a failure there does not skip the recovery or the
  // unlocking of the input below.
  common::call_guarded([&] {
    session::ChatMessage failure;
    failure.role = session::ChatRole::User;
    failure.content = terminal_loop_failure_text(command);
    failure.timestamp = session::chat_timestamp_now();
    // The entry has the user role so the model reads it in the conversation; this flag marks it as
    // tool output and not as something the user typed.
    failure.is_tool_output = true;
    deps_.history->append_numbered(std::move(failure));
  });
  if (deps_.followups->is_system_followup_active()) {
    const QString prompt = _build_terminal_loop_recovery_prompt(command);
    // The slot is claimed before starting, so that only one continuation is scheduled. If another
    // one holds it, the recovery is dropped and not queued.
    if (deps_.state->try_claim_continuation_slot()) {
      start_followup(prompt, turn::ContinuationSource::terminal_loop_recovery, true);
    } else {
      spdlog::info("Continuation already scheduled, skipping {}", "terminal_loop_recovery");
    }
    return;
  }
  // Outside a system follow-up no recovery turn is started, so the user gets the input back to
  // decide what comes next.
  deps_.ui->enable_chat_input();
}

void TerminalTool::run_approved(const QString& command) {
  _track_setcontent_files_from_command(command);
  if (!deps_.terminal) return;
  // Handed over before it can start, so its run is recognised; taken back
  // when the controller did not accept it (a repeat within 0.25 s, a blank
  // command, a failure).
  // A program the terminal starts detached reports its launch notice as a
  // run of its own, so it is waited for like any other command.
  uint64_t ticket = 0;
  {
    std::lock_guard lock(mutex_);
    // The ticket tells equal commands apart: if the same text is handed over twice and the second
    // is not accepted, only the second entry is removed.
    ticket = next_ticket_++;
    // Stored trimmed because on_run_started compares this text for equality. The run stays empty
    // until that notice arrives.
    handed_over_.push_back(HandedOver{ticket, common::py_strip(command), std::nullopt});
  }
  // Called with the mutex released: a run starting during the call would come back through
  // on_run_started, which takes the same mutex.
  const bool accepted = deps_.terminal->on_terminal_command_approved(command);
  if (!accepted) {
    std::lock_guard lock(mutex_);
    std::erase_if(handed_over_, [&](const HandedOver& h) { return h.ticket == ticket; });
  } else {
    // Refused before, run now.
    turn::note_command_ran(*deps_.state, command);
  }
  // For a command the user approved this is the only count, since _process_terminal_commands moved
  // on without adding one.
  if (accepted && deps_.command_likely_mutates_workspace && deps_.command_likely_mutates_workspace(command)) {
    deps_.state->add_actual_changes(1);
    bump(QualityMetric::actual_changes);
  }
}

void TerminalTool::_track_setcontent_files_from_command(const QString& command) {
  for (const QString& path : find_terminal_written_paths(command)) {
    // The normalised spelling is the key, so different spellings that normalise alike count as one
    // file, while the messages show the path as the command wrote it.
    const QString key = terminal::written_file_spelling(path);
    bool added = false;
    // insert() reports whether the key was new, so a file written several times in one request is
    // announced once.
    deps_.state->update_request(
        [&](turn::RequestScope& request) { added = request.task_written_files.insert(key).second; });
    if (!added) continue;
    spdlog::info("📄 File tracked from terminal: {}", path);
    post_chat(QStringLiteral("📄 File tracked: ") + path, QStringLiteral("system"));
  }
}

// ---- the terminal-only follow-up ------------------------------------------

bool TerminalTool::_should_auto_continue_after_terminal_only_step() const {
  // The two vetoes come first: a continuation already spawned or a requested stop wins over every
  // reason to go on below.
  if (deps_.state->continuation_spawned()) return false;
  if (deps_.state->continuation_stop_requested()) return false;
  if (deps_.followups->is_system_followup_active()) return true;
  if (json_text(deps_.state->last_detected_intent(), "mode") == QLatin1String("builder")) return true;
  return primary_intent() == QLatin1String("analyze_explain");
}

void TerminalTool::_handle_terminal_only_followup(const TerminalReplySummary& reply) {
  bool todo_harmless = !reply.has_todo_list;
  if (!todo_harmless) {
    const auto items = deps_.completion->active_todo_items();
    todo_harmless = items && std::any_of(items->begin(), items->end(),
                                         [](const tracking::TodoItem& item) { return !item.completed; });
  }
  // Any other work in the reply rules this follow-up out: two commands and nothing else qualify,
  // two commands and one file read do not.
  const bool terminal_only = !reply.terminal_commands.isEmpty() && reply.write_files == 0 &&
                             reply.search_replace_ops == 0 && reply.read_files == 0 && todo_harmless &&
                             !reply.has_completion_message;
  if (!terminal_only || !_should_auto_continue_after_terminal_only_step()) return;
  const QString prompt = deps_.followups->build_task_followup_prompt(
      QStringLiteral("Terminal command executed. Continue."),
      QStringLiteral("Do not stop after listing commands. If enough context is collected, produce the requested "
                     "analysis/report; otherwise use focused READ_FILE on key files and continue."));
  // Parked before the immediate check below is scheduled, because that check needs something to
  // release. If commands are still outstanding it leaves the follow-up parked for the settle
  // notices or the deadline.
  _queue_terminal_followup(prompt, turn::ContinuationSource::terminal_only_followup);
  if (!unblocked_mode()) post_chat(QStringLiteral("ℹ️ Terminal-only step completed, waiting for output…"),
                                   QStringLiteral("system"));
  // Checked on the UI thread, where the runs are known: released at once
  // only when nothing handed over is outstanding (every command refused,
  // or already settled).
  deps_.scheduler->call_later(0, [this, alive = std::weak_ptr<bool>(alive_)] {
    if (alive.lock()) _flush_pending_terminal_followup(QStringLiteral("no_active_command"));
  });
}

void TerminalTool::_queue_terminal_followup(const QString& prompt, turn::ContinuationSource source,
                                            int hard_timeout_ms) {
  if (const auto error = common::call_guarded([&] {
        std::optional<common::UiScheduler::TimerId> previous;
        {
          std::lock_guard lock(mutex_);
          // The request generation and the conversation are recorded now and compared again at
          // release, which is how an outdated follow-up is recognised.
          pending_followup_ =
              PendingFollowup{prompt, source, deps_.state->request_generation(), deps_.history->conversation()};
          // The replaced follow-up's timer is taken out here and cancelled below, or it would cut
          // short the wait of the new one.
          previous = deadline_id_;
          deadline_id_.reset();
        }
        if (previous) deps_.scheduler->cancel(*previous);
        // A request for 200 ms waits 500, while the default of 4500 stays as it is.
        const int delay = std::max(kMinFollowupTimeoutMs, hard_timeout_ms);
        const auto id = deps_.scheduler->call_later(delay, [this, alive = std::weak_ptr<bool>(alive_)] {
          if (!alive.lock()) return;
          {
            std::lock_guard lock(mutex_);
            // This timer has just fired, so its id is forgotten before the flush, which would
            // otherwise cancel it.
            deadline_id_.reset();
          }
          _flush_pending_terminal_followup(QStringLiteral("timeout"));
        });
        std::lock_guard lock(mutex_);
        // The lock was released while the timer was being created. The id is kept only if a
        // follow-up is still parked, and 0 is treated as no timer.
        if (id != 0 && pending_followup_) deadline_id_ = id;
      })) {
    spdlog::debug("_queue_terminal_followup failed: {}", *error);
  }
}

void TerminalTool::_flush_pending_terminal_followup(const QString& reason) {
  if (const auto error = common::call_guarded([&] {
        // Only the start of the reason counts. A run settled with "timeout_flush" arrives here as
        // "command_done:timeout_flush" and is therefore not taken for the deadline.
        const bool timeout = reason.startsWith(QLatin1String("timeout"));
        std::optional<PendingFollowup> parked;
        std::optional<common::UiScheduler::TimerId> deadline;
        const bool runs_outstanding = !deps_.collector->outstanding_runs().empty();
        {
          std::lock_guard lock(mutex_);
          // The deadline, the settle notices and the immediate check can all end up here;
          // whichever comes after the release finds nothing parked and does nothing.
          if (!pending_followup_) return;
          // Both sources are asked: a command may be handed over but not started yet, and the
          // collector may have a run this tool did not hand over.
          const bool outstanding = !handed_over_.empty() || runs_outstanding;
          if (outstanding && !timeout) return;
          // Taken out under the lock so that only one caller can start it. The reset is needed
          // because a moved-from optional still holds a value.
          parked = std::move(pending_followup_);
          pending_followup_.reset();
          deadline = deadline_id_;
          deadline_id_.reset();
          // Past the deadline nothing handed over is waited for again.
          if (timeout) handed_over_.clear();
        }
        if (deadline) deps_.scheduler->cancel(*deadline);
        if (timeout) {
          // Whatever has printed so far is in the history before the turn.
          for (const uint64_t run : deps_.collector->outstanding_runs()) {
            // If finalising raises a settle notice, the nested flush finds nothing parked and
            // returns, so the follow-up cannot start twice.
            deps_.collector->_finalize_terminal_command(run, QStringLiteral("timeout_flush"));
          }
        }
        // Parked in request 7 and released in request 8, the follow-up is dropped. The output
        // finalised above stays recorded either way.
        if (parked->generation != deps_.state->request_generation()) {
          spdlog::info("Parked terminal follow-up dropped: a newer request has started");
          return;
        }
        // Its turn would not run (a stop keeps a system follow-up from
        // starting) or would run in a chat that is not its own: dropped
        // here, so no line says the chat goes on.
        if (deps_.state->continuation_stop_requested()) {
          spdlog::info("Parked terminal follow-up dropped: a stop was asked while it waited");
          return;
        }
        if (parked->conversation != deps_.history->conversation()) {
          spdlog::info("Parked terminal follow-up dropped: another conversation is the chat now");
          return;
        }
        const bool started = start_followup(parked->prompt, parked->source);
        // The notice is posted only after a successful start, so the chat does not announce a
        // continuation that was refused.
        if (started && !unblocked_mode()) {
          bump(QualityMetric::system_blocked_progress);
          post_chat(QStringLiteral("ℹ️ Terminal output captured, continuing automatically."),
                    QStringLiteral("system"));
        }
      })) {
    spdlog::debug("_flush_pending_terminal_followup failed: {}", *error);
  }
}

// ---- failure recovery ------------------------------------------------------

bool TerminalTool::_should_auto_continue_after_terminal_failure(const QString& command, const QString& text,
                                                                const QString& tag) {
  // The pure tests first: this runs for every line a command prints.
  if (common::py_strip(command).isEmpty()) return false;
  if (!looks_like_terminal_failure_output(text, tag)) return false;
  if (unblocked_mode()) return false;
  if (deps_.state->continuation_spawned() || deps_.state->continuation_stop_requested()) return false;
  // An ordinary request is left alone after a failure; only system follow-ups and analysis
  // requests recover by themselves.
  if (!deps_.followups->is_system_followup_active() && primary_intent() != QLatin1String("analyze_explain")) {
    return false;
  }
  // For example "12|npm test": further failing lines of that command start nothing more, but after
  // a file change the signature becomes "13|npm test" and a recovery is possible again. Only the
  // last signature is kept, so a different failing command in between also allows it.
  const QString signature = QString::number(deps_.state->turn_state()._file_change_generation()) + '|' +
                            common::py_lower(common::py_strip(command));
  std::lock_guard lock(mutex_);
  if (signature == last_terminal_failure_signature_) return false;
  // Check and store happen under one lock, and the signature is remembered even if the follow-up
  // then fails to start.
  last_terminal_failure_signature_ = signature;
  return true;
}

QString TerminalTool::_build_terminal_failure_recovery_prompt(const QString& command, const QString& text) const {
  return deps_.followups->build_task_followup_prompt(QStringLiteral("Continue."),
                                                      terminal_failure_recovery_guidance(command, text));
}

QString TerminalTool::_build_terminal_loop_recovery_prompt(const QString& command) const {
  // The task progress is read when the prompt is built, so it reflects the state at the moment the
  // loop was cut.
  return terminal_loop_recovery_prompt(command, deps_.completion->get_task_progress_info());
}

// ---- the collector's notices (UI thread) -----------------------------------

void TerminalTool::on_run_started(uint64_t run, const QString& command) {
  std::lock_guard lock(mutex_);
  // Takes the oldest entry without a run, so two equal commands are paired with their runs in the
  // order they were handed over. A run with no matching entry is ignored.
  const auto it = std::find_if(handed_over_.begin(), handed_over_.end(),
                               [&](const HandedOver& h) { return !h.run && h.command == command; });
  if (it != handed_over_.end()) it->run = run;
}

void TerminalTool::on_run_output(const QString& command, const QString& text, const QString& tag) {
  if (!_should_auto_continue_after_terminal_failure(command, text, tag)) return;
  const QString prompt = _build_terminal_failure_recovery_prompt(command, text);
  // When the follow-up cannot be started, nothing is posted or counted.
  if (!start_followup(prompt, turn::ContinuationSource::terminal_failure_recovery)) return;
  bump(QualityMetric::system_blocked_progress);
  post_chat(QStringLiteral("⚠️ Terminal command failed, continuing automatically: ") + command,
            QStringLiteral("warning"));
}

void TerminalTool::on_run_settled(uint64_t run, const QString& reason) {
  {
    std::lock_guard lock(mutex_);
    // An entry whose run is still empty never equals a run id, so commands that have not started
    // stay in the list.
    std::erase_if(handed_over_, [&](const HandedOver& h) { return h.run == run; });
  }
  // Called for every settled run, but it has an effect only once nothing is outstanding. The
  // follow-up is tried before the waiters are released.
  _flush_pending_terminal_followup(QStringLiteral("command_done:") + reason);
  release_result_waiters();
}

void TerminalTool::await_handed_over_results(std::function<void()> then, int timeout_ms) {
  uint64_t id = 0;
  {
    std::lock_guard lock(mutex_);
    // Waiter ids start at 1, so an id still 0 below means nothing was outstanding. In that case
    // the callback has not been moved away and can be called directly.
    if (!handed_over_.empty()) {
      id = next_waiter_++;
      result_waiters_.push_back(ResultWaiter{id, std::move(then), std::nullopt});
    }
  }
  if (id == 0) {
    // Runs synchronously, before this method returns, so the caller must be ready for its callback
    // at this point.
    common::call_guarded([&] { then(); });
    return;
  }
  spdlog::info("Waiting for the results of the commands handed to the terminal");
  // A negative timeout is treated as 0. The timer names its waiter by id, since the vector may
  // have moved or erased the entry by then.
  const auto timer = deps_.scheduler->call_later(std::max(timeout_ms, 0), [this, id, alive = std::weak_ptr<bool>(alive_)] {
    if (!alive.lock()) return;
    release_result_waiters(id);
  });
  std::lock_guard lock(mutex_);
  for (ResultWaiter& waiter : result_waiters_) {
    // The waiter is looked up again because the lock was released in between; if it has already
    // gone, the timer later finds no such id.
    if (waiter.id == id && timer != 0) waiter.deadline = timer;
  }
}

void TerminalTool::release_result_waiters(std::optional<uint64_t> expired) {
  std::vector<ResultWaiter> ready;
  {
    std::lock_guard lock(mutex_);
    if (result_waiters_.empty()) return;
    // With waiters 1 and 2 and a command still running, the expiry of 1 releases only 1. Once no
    // command is outstanding, any call releases both.
    const bool settled = handed_over_.empty();
    for (auto it = result_waiters_.begin(); it != result_waiters_.end();) {
      if (settled || (expired && it->id == *expired)) {
        // Moved out and run after the lock is released, because a callback may call
        // await_handed_over_results again, which takes the lock and changes this vector.
        ready.push_back(std::move(*it));
        it = result_waiters_.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (ResultWaiter& waiter : ready) {
    // The expired waiter's own timer has just fired, so there is nothing to cancel; the others
    // still have a live timer that must be stopped.
    if (expired && waiter.id == *expired) {
      spdlog::info("Stopped waiting for terminal results after the deadline");
    } else if (waiter.deadline) {
      deps_.scheduler->cancel(*waiter.deadline);
    }
    // Each callback is guarded on its own, so one that throws does not keep the remaining waiters
    // from running.
    if (const auto error = common::call_guarded([&] { waiter.then(); })) {
      spdlog::debug("terminal result waiter failed: {}", *error);
    }
  }
}

void TerminalTool::reset() {
  std::optional<common::UiScheduler::TimerId> deadline;
  std::vector<ResultWaiter> waiters;
  {
    std::lock_guard lock(mutex_);
    pending_followup_.reset();
    deadline = deadline_id_;
    deadline_id_.reset();
    handed_over_.clear();
    // The waiters are dropped, not released: their callbacks never run, so work waiting on them
    // does not go on after a reset.
    waiters.swap(result_waiters_);
  }
  // The loop history is not touched here; it clears itself when the first command of a new request
  // generation is registered.
  if (deadline) deps_.scheduler->cancel(*deadline);
  for (const ResultWaiter& waiter : waiters) {
    if (waiter.deadline) deps_.scheduler->cancel(*waiter.deadline);
  }
}

bool TerminalTool::has_pending_followup() const {
  std::lock_guard lock(mutex_);
  return pending_followup_.has_value();
}

size_t TerminalTool::outstanding_commands() const {
  std::lock_guard lock(mutex_);
  // Also counts commands that were handed over but have not been reported as started.
  return handed_over_.size();
}

}  // namespace zelo::agent
