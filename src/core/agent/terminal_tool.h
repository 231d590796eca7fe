#pragma once
// The model's terminal tool: the TERMINAL calls of a reply run in the
// project terminal, in the user's sight, and the agent goes on by itself
// after terminal work.
//
// For each command of a reply, in order: the verification mark, the
// `enable_terminal_commands` setting, the danger pre-check (skipped for
// `python ... -c ...`; the terminal's own refusals still apply to every
// command when it runs), then either the user's approval (the engine's
// pending list and the panel's approval bar) or the approved handler at
// once. The handler applies the intent gate and the loop guard (three equal
// normalised commands in a row with no file change between are cut, and the
// model is told), records the files the command writes, and hands the
// command to the terminal controller without waiting. Results come back
// through the TerminalResultCollector as "[TERMINAL_RESULT]" entries.
//
// Follow-ups, all through the single follow-up slot and carrying the
// request generation (dropped once a newer request has started):
// - terminal_only_followup: after a reply that did nothing but run commands,
//   parked until every command the tool handed over has run and settled
//   (its result is in the history, or it ended silently), or until the
//   deadline, when the runs still printing are finalised first
//   ("timeout_flush"). It belongs to the conversation it was parked in: a
//   stop asked meanwhile (Stop, or a change that replaced the chat) or
//   another conversation on screen drops it, logged, with no line that the
//   chat goes on;
// - terminal_failure_recovery: once per failure signature, when a command's
//   output shows a failure during a system follow-up or an analysis request;
// - terminal_loop_recovery: when a loop is cut during a system follow-up.
//
// Threads: the reply's steps run on the turn's worker thread; approvals,
// the collector's notices, the deadline and the releases on the UI thread.
// The loop history, the parked follow-up and the handed-over commands sit
// under one lock; nothing is called out while it is held.
#include <QString>
#include <QStringList>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "core/agent/followup_controller.h"
#include "core/agent/terminal_result_collector.h"
#include "core/agent/turn_quality.h"
#include "core/common/ui_scheduler.h"

namespace zelo::session {
class ChatHistory;
}
namespace zelo::terminal {
class TerminalController;
}

namespace zelo::turn {
class AgentState;
class AgentUiPort;
class CompletionServices;
}

namespace zelo::agent {


// What the reply asked for besides its commands (the terminal-only test).
struct TerminalReplySummary {
  QStringList terminal_commands;
  int write_files = 0;
  int search_replace_ops = 0;
  int read_files = 0;  // as the reply asked, before any repair read gate
  bool has_todo_list = false;
  bool has_completion_message = false;  // ALL_TASKS_COMPLETED
};

struct TerminalToolDeps {
  turn::AgentState* state = nullptr;           // required
  FollowupController* followups = nullptr;     // required
  turn::CompletionServices* completion = nullptr;   // required
  turn::AgentUiPort* ui = nullptr;             // required
  TurnQuality* quality = nullptr;              // may be null
  session::ChatHistory* history = nullptr;     // required
  terminal::TerminalController* terminal = nullptr;  // none: nothing runs
  common::UiScheduler* scheduler = nullptr;    // required (the deadline, UI-thread hand-overs)
  TerminalResultCollector* collector = nullptr;  // required; used on the UI thread
  // The engine's pending-approval list (add_pending_command): the user's
  // answer comes back through on_approved or on_rejected.
  std::function<void(const QString& command, std::function<void(const QString&)> on_approved,
                     std::function<void(const QString&)> on_rejected)>
      add_pending_command;
  // The intent gate of tool calls: true when it refuses the call (and has
  // reported it). None lets every command through.
  std::function<bool(const QString& tool, const QString& command)> block_tool_by_intent;
  // Whether a command likely changes the project (then it counts as a
  // change of the reply). None counts none.
  std::function<bool(const QString& command)> command_likely_mutates_workspace;
};

class TerminalTool final : public TerminalRunObserver {
 public:
  static constexpr int kDefaultFollowupTimeoutMs = 4500;
  static constexpr int kMinFollowupTimeoutMs = 500;
  static constexpr size_t kLoopHistory = 6;
  // How long await_handed_over_results waits at most: a test run of a few
  // seconds is waited for, a server that never ends holds the work no
  // longer than this.
  static constexpr int kResultWaitTimeoutMs = 10000;

  explicit TerminalTool(TerminalToolDeps deps);
  ~TerminalTool() override;
  TerminalTool(const TerminalTool&) = delete;
  TerminalTool& operator=(const TerminalTool&) = delete;

  // --- the reply's stages (the turn's worker thread) ---
  // Runs or queues for approval the commands of one reply, in order.
  void _process_terminal_commands(const QStringList& commands);
  // After the commands: parks the terminal-only follow-up when the reply
  // did nothing else and the agent should go on.
  void _handle_terminal_only_followup(const TerminalReplySummary& reply);

  // --- any thread ---
  // The approved handler (also the approval callback of a pending command).
  void _on_terminal_command_approved(const QString& command);
  // Records the files a command writes in the request's written files.
  void _track_setcontent_files_from_command(const QString& command);
  bool _should_auto_continue_after_terminal_only_step() const;
  // Parks a follow-up (replacing any parked one) with a deadline of
  // max(500, hard_timeout_ms) ms.
  void _queue_terminal_followup(const QString& prompt, turn::ContinuationSource source,
                                int hard_timeout_ms = kDefaultFollowupTimeoutMs);
  QString _build_terminal_failure_recovery_prompt(const QString& command, const QString& text) const;
  QString _build_terminal_loop_recovery_prompt(const QString& command) const;

  // --- UI thread ---
  // Starts the parked follow-up when nothing handed over is outstanding, or
  // when `reason` starts with "timeout" (finalising what still prints).
  void _flush_pending_terminal_followup(const QString& reason = QString());
  // Runs `then` once every command handed over so far has settled (its
  // result is in the history, or it ended silently): at once when none is
  // outstanding, else when the last settles, or after `timeout_ms` at the
  // latest (what still prints is left to arrive on its own). A reset drops
  // a waiting `then`.
  void await_handed_over_results(std::function<void()> then, int timeout_ms = kResultWaitTimeoutMs);
  // Whether a piece of a command's output starts a failure recovery (and
  // remembers its signature when it does).
  bool _should_auto_continue_after_terminal_failure(const QString& command, const QString& text,
                                                    const QString& tag = QStringLiteral("output"));
  // The resets of a new request with stale state, and of shutdown: the
  // parked follow-up, its deadline and the handed-over commands.
  void reset();

  // --- TerminalRunObserver (UI thread) ---
  void on_run_started(uint64_t run, const QString& command) override;
  void on_run_output(const QString& command, const QString& text, const QString& tag) override;
  void on_run_settled(uint64_t run, const QString& reason) override;

  // --- state, for the window and tests ---
  bool has_pending_followup() const;
  // Commands handed to the terminal whose runs have not settled.
  size_t outstanding_commands() const;

 private:
  struct LoopSignature {
    QString command;  // normalised
    int64_t generation = 0;
    bool operator==(const LoopSignature&) const = default;
  };
  struct PendingFollowup {
    QString prompt;
    turn::ContinuationSource source = turn::ContinuationSource::terminal_only_followup;
    uint64_t generation = 0;  // the request it was parked in
    uint64_t conversation = 0;  // the chat's conversation it was parked in
  };
  struct HandedOver {
    uint64_t ticket = 0;
    QString command;  // trimmed
    std::optional<uint64_t> run;
  };

  // Appends the signature; true when it makes a loop.
  bool register_loop_signature(const QString& command);
  void handle_loop(const QString& command);
  void run_approved(const QString& command);
  // A command refused before it ran: kept with why for the request's
  // closing line until it runs (closing_line.h).
  void remember_refused_command(const QString& command, const QString& why);
  void post_chat(const QString& text, const QString& tag);
  void bump(QualityMetric metric);
  bool unblocked_mode() const;
  QString primary_intent() const;
  bool start_followup(const QString& prompt, turn::ContinuationSource source, bool preclaimed = false);

  TerminalToolDeps deps_;
  // Cleared by the destructor: an approval that arrives later does nothing.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);

  mutable std::mutex mutex_;  // leaf: nothing is called while it is held
  std::deque<LoopSignature> recent_terminal_history_;
  uint64_t history_generation_ = 0;  // the request the history belongs to
  QString last_terminal_failure_signature_;
  std::optional<PendingFollowup> pending_followup_;
  std::optional<common::UiScheduler::TimerId> deadline_id_;
  std::vector<HandedOver> handed_over_;
  uint64_t next_ticket_ = 1;
  // Callers of await_handed_over_results still waiting, with their
  // deadlines.
  struct ResultWaiter {
    uint64_t id = 0;
    std::function<void()> then;
    std::optional<common::UiScheduler::TimerId> deadline;
  };
  std::vector<ResultWaiter> result_waiters_;
  uint64_t next_waiter_ = 1;
  // Runs (outside the lock) the waiters that may go: all of them when
  // nothing handed over is outstanding, else only `expired`.
  void release_result_waiters(std::optional<uint64_t> expired = std::nullopt);
};

}  // namespace zelo::agent
