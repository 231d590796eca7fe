#pragma once
// The agent turn and its collaborators, built in one place for the window:
// the engine behind ChatEngine, the follow-up controller, the quality
// counters, and the seams that later parts fill (completion and validation,
// the reply executor, request file keys, cut-off continuations, the context
// sources). Each seam starts with its null or stand-in form; a part that
// lands replaces its member here and nothing else changes.
//
// Built and destroyed on the UI thread. The window joins its worker
// threads and cancels its timers before destroying this.
#include <QString>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "core/common/clock.h"

namespace zelo::common {
class UiScheduler;
}
namespace zelo::completion {
class TaskInference;
class TaskInferenceChecks;
class TodoCompletion;
class RepairFileViews;
class ValidationRepair;
class ValidationRepairSources;
class ValidationCompletionServices;
}
namespace zelo::engine {
class AIEngine;
}
namespace zelo::session {
class CreatedFilesLog;
class ChatHistory;
}
namespace zelo::tracking {
class TodoListModel;
}
namespace zelo::workspace {
class FileManager;
class TurnFileBaseline;
}

namespace zelo::terminal {
class TerminalController;
}

namespace zelo::turn {
class AgentState;
class AgentUiPort;
class CompletionServices;
class RequestKeys;
}

namespace zelo::agent {

class ChatEngine;
class CutoffContinuations;
class FollowupController;
class ReplyExecutor;
class TurnContextSource;
class SearchReplaceFallback;
class SearchReplaceApplier;
class TerminalToolSteps;
class IntentToolGate;
class ReadToolSteps;
class TurnEngine;
class TerminalResultCollector;
class TerminalTool;
class TurnQuality;
class TurnQualityCounters;
class TruncationRecovery;
class RemainingTaskFollowup;
class WindowMirror;
class WorkerThreads;

struct TurnServicesDeps {
  engine::AIEngine* engine = nullptr;
  turn::AgentState* state = nullptr;
  session::ChatHistory* history = nullptr;
  turn::AgentUiPort* ui = nullptr;
  WorkerThreads* workers = nullptr;
  common::UiScheduler* scheduler = nullptr;
  // The clock of the scheduler's time (the terminal results' quiet time).
  const common::Clock* clock = &common::system_clock();
  WindowMirror* mirror = nullptr;
  workspace::FileManager* files = nullptr;  // may be null
  // The chat's todo list (the window's, which lives from start-up); null
  // gives the turn a list of its own.
  tracking::TodoListModel* todo_model = nullptr;
  // The post-turn snapshot (worker thread); its id, or nothing.
  std::function<std::optional<QString>()> store_project_snapshot;
  // Refreshes the remote Auto Model configuration before a turn that uses
  // it (worker thread; may block briefly); none: no refresh.
  std::function<void()> refresh_auto_model_runtime;
  // The project terminal the model's commands run in (UI thread at
  // construction); none: the model's commands are not run.
  terminal::TerminalController* terminal = nullptr;
  // The engine's pending-approval list.
  std::function<void(const QString& command, std::function<void(const QString&)> on_approved,
                     std::function<void(const QString&)> on_rejected)>
      add_pending_command;
  // The current problems as text for a user's request, at most
  // `max_items` rows (worker thread); none: no problems.
  std::function<QString(int max_items)> problems_for_ai;
  std::chrono::milliseconds turn_lock_wait{90'000};
  // Where the record of files the replies' writes created is kept between
  // runs; empty: in memory only.
  QString created_files_store;
};

class TurnServices {
 public:
  explicit TurnServices(TurnServicesDeps deps);
  ~TurnServices();
  TurnServices(const TurnServices&) = delete;
  TurnServices& operator=(const TurnServices&) = delete;

  TurnEngine& turn() { return *turn_; }
  FollowupController& followups() { return *followups_; }
  TurnQuality& quality() { return *quality_; }
  turn::CompletionServices& completion() { return *completion_; }
  // The reply executor the turn hands every reply to.
  ReplyExecutor& executor() { return *executor_; }
  // The executor's search/replace applier (a reply's edits and the
  // transcript's Smart Apply).
  SearchReplaceApplier& search_replace_applier() { return *applier_; }
  // The todo list and the completion gate: the reply executor's todo
  // steps, the session's restore and the window's clearing.
  completion::TodoCompletion& todo() { return *todo_; }
  // The validation repair: its schedulers for the post-reply steps, its
  // prompt builders for the read follow-ups.
  completion::ValidationRepair& validation_repair() { return *validation_repair_; }
  // The validation gates (request-spec blockers, HTML issue cache, write
  // gates, blocked writes), for the parts that build on their answers.
  completion::ValidationCompletionServices& validation() { return *validation_; }
  // Forgets the terminal runs collected and the terminal tool's follow-up
  // and loop state (UI thread; a new request, Clear All Data).
  void reset_terminal_state();
  // Whether the request still waits on the terminal: a command it handed
  // over is running or its follow-up waits for the output (UI thread).
  bool awaiting_terminal() const;
  // The files the executor's writes created (for a restore to a message).
  std::shared_ptr<session::CreatedFilesLog> created_files() const { return created_files_; }
  // What the files held at the last restore point and since (the snapshot
  // capture fills it; the model's writes are judged against it).
  std::shared_ptr<workspace::TurnFileBaseline> file_baseline() const { return file_baseline_; }
  // The remaining-task follow-up (the post-reply schedulers call it).
  RemainingTaskFollowup& remaining_tasks() { return *remaining_tasks_; }

 private:
  std::unique_ptr<ChatEngine> engine_;
  std::unique_ptr<tracking::TodoListModel> own_todo_model_;
  // The reply's quality counters: the gate counts an ignored completion
  // claim, the quality report reads them.
  std::unique_ptr<TurnQualityCounters> quality_counters_;
  // Outlive the todo steps and the gate that ask them.
  std::unique_ptr<completion::TaskInference> task_inference_;
  std::unique_ptr<completion::TaskInferenceChecks> task_checks_;
  std::unique_ptr<completion::TodoCompletion> todo_;
  std::unique_ptr<turn::CompletionServices> completion_;
  // Owned inside completion_ (the todo services' `rest`).
  completion::ValidationCompletionServices* validation_ = nullptr;
  std::unique_ptr<turn::RequestKeys> keys_;
  // The reply executor's ports: the search/replace fallback chain, the
  // terminal tool (null without a terminal) and the read tool.
  std::unique_ptr<SearchReplaceFallback> sr_fallback_;
  std::unique_ptr<TerminalToolSteps> terminal_steps_;
  std::unique_ptr<ReadToolSteps> read_steps_;
  std::unique_ptr<ReplyExecutor> executor_;
  SearchReplaceApplier* applier_ = nullptr;
  std::unique_ptr<TurnContextSource> context_;
  std::unique_ptr<TruncationRecovery> recovery_;
  std::unique_ptr<CutoffContinuations> cutoffs_;
  std::unique_ptr<RemainingTaskFollowup> remaining_tasks_;
  std::unique_ptr<TurnQuality> quality_;
  // Judges each approved command (through the terminal tool) against the
  // intent, as the executor's intake judges each call of a reply.
  std::unique_ptr<IntentToolGate> intent_gate_;
  std::unique_ptr<FollowupController> followups_;
  // What the repair asks of the validation, inference and cut-off parts
  // (neutral until they land), and the repair itself.
  std::unique_ptr<completion::ValidationRepairSources> repair_sources_;
  std::unique_ptr<completion::RepairFileViews> repair_views_;
  std::unique_ptr<completion::ValidationRepair> validation_repair_;
  std::unique_ptr<TurnEngine> turn_;
  // The results of the project terminal's runs and the model's terminal
  // tool (when a terminal was given); the terminal's run callback holds the
  // collector weakly.
  std::shared_ptr<TerminalResultCollector> terminal_results_;
  std::shared_ptr<session::CreatedFilesLog> created_files_;
  std::shared_ptr<workspace::TurnFileBaseline> file_baseline_;
  std::unique_ptr<TerminalTool> terminal_tool_;
};

}  // namespace zelo::agent
