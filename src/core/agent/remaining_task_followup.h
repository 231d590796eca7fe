#pragma once
// The remaining-task follow-up: while todo tasks stay open and the last
// reply moved the work on (a change, a stale duplicate, a no-op or missed
// edit worth redirecting, a task accepted from the files), the next task
// starts by itself one second later, with guidance chosen by what the reply
// did. A refused ALL_TASKS_COMPLETED with tasks remaining schedules it once.
//
// Called by the post-reply schedulers after the validation repair
// scheduler, when the follow-up slot is still free.
//
// Threads: the scheduler runs on the turn's worker thread under the turn
// lock; the body on its continuation thread (it checks the stop flag and
// the request generation before it enters the turn). No state of its own.
#include <QString>
#include <QStringList>

#include <memory>

#include "core/agent/cutoff_ports.h"
#include "core/agent/read_tool_steps.h"
#include "core/config/host_platform.h"

namespace zelo::agent {

class AgentState;
class AgentUiPort;
class ChatEngine;
class CompletionServices;
class FollowupController;
class RequestKeys;

struct RemainingTaskFollowupDeps {
  AgentState* state = nullptr;
  CompletionServices* completion = nullptr;
  FollowupController* followups = nullptr;
  const RequestKeys* keys = nullptr;
  AgentUiPort* ui = nullptr;
  ChatEngine* engine = nullptr;  // its stop event is cleared before the turn
  CutoffPorts ports;
  // Which search command the discovery hint names (Select-String on
  // Windows, grep elsewhere).
  config::HostPlatform platform = config::current_host_platform();
};

class RemainingTaskFollowup {
 public:
  explicit RemainingTaskFollowup(RemainingTaskFollowupDeps deps);

  // True when a remaining-task follow-up was scheduled for this reply.
  bool _schedule_remaining_task_followup(const QString& reply);

  // The guidance of a recoverable search/replace miss's discovery step, or
  // "" (public for its own tests).
  QString miss_discovery_hint(const QStringList& missed_files) const;

 private:
  bool schedule(const QString& prompt);

  RemainingTaskFollowupDeps deps_;
};

// The reply executor's read steps with the remaining-task follow-up as the
// last post-reply scheduler: everything goes to `inner`, then, when the
// slot is still free, the remaining-task scheduler runs. Stands in until
// the read tool's own post-reply schedulers call the scheduler themselves.
class RemainingTaskReadSteps final : public ReadToolSteps {
 public:
  RemainingTaskReadSteps(std::unique_ptr<ReadToolSteps> inner, RemainingTaskFollowup& remaining)
      : inner_(std::move(inner)), remaining_(remaining) {}
  bool should_ignore_followup_todo_lists() override { return inner_->should_ignore_followup_todo_lists(); }
  void run_read_stage(const ReplyCollections& reply) override { inner_->run_read_stage(reply); }
  void handle_verification_driven_followup(const QString& reply_text) override {
    inner_->handle_verification_driven_followup(reply_text);
  }
  void run_post_operation_followup_schedulers(const QString& reply_text) override {
    inner_->run_post_operation_followup_schedulers(reply_text);
    remaining_._schedule_remaining_task_followup(reply_text);
  }
  void note_read_backed_search_replace_support(const QString& path, const QString& strategy) override {
    inner_->note_read_backed_search_replace_support(path, strategy);
  }

 private:
  std::unique_ptr<ReadToolSteps> inner_;
  RemainingTaskFollowup& remaining_;
};

}  // namespace zelo::agent
