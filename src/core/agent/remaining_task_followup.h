#pragma once
// The remaining-task follow-up: while todo tasks stay open and the last
// reply moved the work on (a change, a stale duplicate, a no-op or missed
// edit worth redirecting, a task accepted from the files), the next task
// starts by itself one second later, with guidance chosen by what the reply
// did. A refused ALL_TASKS_COMPLETED with tasks remaining schedules it once.
//
// It does not start before the reply's terminal commands have reported
// back (or their wait has ended): a task that runs something is judged by
// its result, which must be in the history the follow-up's turn sends. Its
// prompt is built when its turn begins, after the run tasks whose claim
// waited for that result were judged again; when no task is left then, it
// is dropped.
//
// Called by the post-reply schedulers after the validation repair
// scheduler, when the follow-up slot is still free.
//
// Threads: the scheduler runs on the turn's worker thread under the turn
// lock; the body on its continuation thread (it checks the stop flag and
// the request generation before it enters the turn). No state of its own.
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

#include "core/agent/cutoff_ports.h"
#include "core/turn/read_followup_ports.h"
#include "core/config/host_platform.h"

namespace zelo::turn {
class AgentState;
class AgentUiPort;
class CompletionServices;
class RequestKeys;
}

namespace zelo::agent {

class ChatEngine;
class FollowupController;

struct RemainingTaskFollowupDeps {
  turn::AgentState* state = nullptr;
  turn::CompletionServices* completion = nullptr;
  FollowupController* followups = nullptr;
  const turn::RequestKeys* keys = nullptr;
  turn::AgentUiPort* ui = nullptr;
  ChatEngine* engine = nullptr;  // its stop event is cleared before the turn
  CutoffPorts ports;
  // Which search command the discovery hint names (Select-String on
  // Windows, grep elsewhere).
  config::HostPlatform platform = config::current_host_platform();
  // UI thread: runs its argument once the commands the reply handed to the
  // terminal have reported back (TerminalTool::await_handed_over_results);
  // empty: at once.
  std::function<void(std::function<void()>)> await_terminal_results;
};

// The read tool's post-reply schedulers call it last, when the slot is
// still free (RemainingTaskFollowups).
class RemainingTaskFollowup final : public turn::RemainingTaskFollowups {
 public:
  explicit RemainingTaskFollowup(RemainingTaskFollowupDeps deps);

  void schedule_remaining_task_followup(const QString& reply) override { _schedule_remaining_task_followup(reply); }

  // True when a remaining-task follow-up was scheduled for this reply.
  bool _schedule_remaining_task_followup(const QString& reply);

  // The guidance of a recoverable search/replace miss's discovery step, or
  // "" (public for its own tests).
  QString miss_discovery_hint(const QStringList& missed_files) const;

 private:
  // Schedules the follow-up whose prompt is built from `intro` and
  // `guidance` when its turn begins.
  bool schedule(const QString& intro, const QString& guidance);

  RemainingTaskFollowupDeps deps_;
};

}  // namespace zelo::agent
