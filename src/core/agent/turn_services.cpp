#include "core/agent/turn_services.h"

#include <algorithm>

#include "core/agent/atomic_reply_executor.h"
#include "core/agent/chat_engine.h"
#include "core/agent/model_budget.h"
#include "core/agent/path_keys.h"
#include "core/agent/read_tool_steps.h"
#include "core/agent/search_replace_fallback_chain.h"
#include "core/agent/terminal_result_collector.h"
#include "core/agent/terminal_tool.h"
#include "core/agent/terminal_tool_steps_adapter.h"
#include "core/session/created_files_log.h"
#include "core/terminal/terminal_controller.h"
#include "core/agent/agent_state.h"
#include "core/agent/completion_services.h"
#include "core/agent/cutoff_continuations.h"
#include "core/agent/followup_controller.h"
#include "core/agent/reply_executor.h"
#include "core/agent/request_keys.h"
#include "core/agent/turn_context_source.h"
#include "core/agent/turn_engine.h"
#include "core/agent/turn_quality.h"
#include "core/completion/todo_completion.h"
#include "core/completion/todo_completion_services.h"
#include "core/completion/validation_completion_services.h"
#include "core/tracking/todo_list_model.h"

namespace zelo::agent {

TurnServices::TurnServices(TurnServicesDeps deps)
    : engine_(std::make_unique<AIEngineChat>(*deps.engine)),
      completion_(std::make_unique<NullCompletionServices>()),
      sr_fallback_(std::make_unique<SearchReplaceFallbackChain>()),
      terminal_steps_(std::make_unique<NullTerminalToolSteps>()),
      read_steps_(std::make_unique<NullReadToolSteps>()),
      context_(std::make_unique<StandardTurnContext>(deps.files, deps.refresh_auto_model_runtime)),
      cutoffs_(std::make_unique<BasicCutoffContinuations>(*deps.state, *engine_)) {
  AgentState* state = deps.state;
  WindowMirror* mirror = deps.mirror;
  engine::AIEngine* ai = deps.engine;
  auto keys = std::make_unique<PathKeys>(PathKeysDeps{
      state, deps.files, deps.history, [state, mirror, ai]() {
        const int64_t budget =
            mirror ? selection_prompt_budget_chars(*mirror, ai, QStringLiteral("original_request")) : 2800;
        return original_request_context(state->original_user_request(), static_cast<int>(budget));
      }});
  PathKeys* path_keys = keys.get();
  keys_ = std::move(keys);
  tracking::TodoListModel* todo_model = deps.todo_model;
  if (!todo_model) {
    own_todo_model_ = std::make_unique<tracking::TodoListModel>();
    todo_model = own_todo_model_.get();
  }
  completion::TodoCompletionDeps todo;
  todo.model = todo_model;
  todo.state = deps.state;
  todo.ui = deps.ui;
  todo.stop_event = &engine_->stop_event();
  todo.files = deps.files;
  todo.keys = keys_.get();
  // The quality counters are built below; they exist before any reply.
  todo.count_ignored_completion = [this] {
    if (quality_) quality_->_bump_turn_quality_metric(QualityMetric::task_completions_ignored);
  };
  // The validation gates answer the gate's validation questions and every
  // validation question of the turn and the executor; the todo list and
  // the gate sit in front of them.
  completion::ValidationCompletionServicesDeps gates;
  gates.state = deps.state;
  gates.files = deps.files;
  gates.keys = keys_.get();
  gates.ui = deps.ui;
  gates.engine_stop = &engine_->stop_event();
  gates.has_open_todo_item = [todo_model] {
    const auto items = todo_model->items();
    return items && std::any_of(items->begin(), items->end(), [](const tracking::TodoItem& i) { return !i.completed; });
  };
  auto validation = std::make_unique<completion::ValidationCompletionServices>(std::move(gates));
  validation_ = validation.get();
  todo.checks = &validation_->completion_checks();
  todo_ = std::make_unique<completion::TodoCompletion>(std::move(todo));
  completion_ = std::make_unique<completion::TodoCompletionServices>(*todo_, *todo_model, std::move(validation));
  quality_ =
      std::make_unique<TurnQuality>(TurnQualityDeps{deps.state, completion_.get(), keys_.get(), deps.history, deps.ui});
  followups_ = std::make_unique<FollowupController>(
      FollowupControllerDeps{deps.state, completion_.get(), keys_.get(), deps.workers, deps.scheduler});
  validation_->attach_followups(followups_.get());
  if (deps.terminal && deps.scheduler) {
    TerminalResultCollectorDeps results;
    results.scheduler = deps.scheduler;
    results.history = deps.history;
    results.turn_state = &deps.state->turn_state();
    terminal_results_ = std::make_shared<TerminalResultCollector>(std::move(results));
    TerminalToolDeps tool;
    tool.state = deps.state;
    tool.followups = followups_.get();
    tool.completion = completion_.get();
    tool.ui = deps.ui;
    tool.quality = quality_.get();
    tool.history = deps.history;
    tool.terminal = deps.terminal;
    tool.scheduler = deps.scheduler;
    tool.collector = terminal_results_.get();
    tool.add_pending_command = std::move(deps.add_pending_command);
    tool.command_likely_mutates_workspace = [completion = completion_.get()](const QString& command) {
      return completion->command_likely_mutates_workspace(command);
    };
    terminal_tool_ = std::make_unique<TerminalTool>(std::move(tool));
    std::weak_ptr<TerminalResultCollector> weak = terminal_results_;
    deps.terminal->configure_run_callback([weak](const terminal::TerminalRunEvent& event) {
      if (auto collector = weak.lock()) collector->add_run_event(event);
    });
    terminal_results_->_schedule_terminal_output_queue_poll();
    terminal_steps_ = std::make_unique<TerminalToolStepsAdapter>(*terminal_tool_);
  }
  created_files_ = std::make_shared<session::CreatedFilesLog>();
  executor_ = std::make_unique<AtomicReplyExecutor>(ExecutorServices{
      deps.state, deps.history, deps.ui, deps.files, completion_.get(), quality_.get(), followups_.get(), path_keys,
      sr_fallback_.get(), terminal_steps_.get(), read_steps_.get(), created_files_.get()});
  TurnEngineDeps turn;
  turn.engine = engine_.get();
  turn.state = deps.state;
  turn.history = deps.history;
  turn.ui = deps.ui;
  turn.workers = deps.workers;
  turn.mirror = deps.mirror;
  turn.completion = completion_.get();
  turn.executor = executor_.get();
  turn.cutoffs = cutoffs_.get();
  turn.context = context_.get();
  turn.followups = followups_.get();
  turn.quality = quality_.get();
  turn.store_project_snapshot = std::move(deps.store_project_snapshot);
  turn.lock_wait = deps.turn_lock_wait;
  turn_ = std::make_unique<TurnEngine>(std::move(turn));
}

void TurnServices::reset_terminal_state() {
  if (terminal_results_) terminal_results_->reset();
  if (terminal_tool_) terminal_tool_->reset();
}

TurnServices::~TurnServices() {
  if (terminal_results_) terminal_results_->shutdown();
}

}  // namespace zelo::agent
