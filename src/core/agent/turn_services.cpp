#include "core/agent/turn_services.h"

#include <algorithm>

#include "core/agent/atomic_reply_executor.h"
#include "core/agent/chat_engine.h"
#include "core/agent/intent_tool_gate.h"
#include "core/agent/model_budget.h"
#include "core/turn/path_keys.h"
#include "core/agent/read_tool.h"
#include "core/engine/ai_engine.h"
#include "core/agent/read_tool_steps.h"
#include "core/agent/remaining_task_followup.h"
#include "core/agent/truncation_recovery.h"
#include "core/agent/search_replace_fallback_chain.h"
#include "core/agent/terminal_result_collector.h"
#include "core/agent/terminal_tool.h"
#include "core/agent/terminal_tool_steps_adapter.h"
#include "core/session/created_files_log.h"
#include "core/workspace/turn_file_baseline.h"
#include "core/terminal/terminal_controller.h"
#include "core/turn/agent_state.h"
#include "core/turn/completion_services.h"
#include "core/agent/cutoff_continuations.h"
#include "core/agent/followup_controller.h"
#include "core/agent/reply_executor.h"
#include "core/turn/request_keys.h"
#include "core/agent/turn_context_source.h"
#include "core/agent/turn_engine.h"
#include "core/agent/turn_quality.h"
#include "core/common/text_utils.h"
#include "core/completion/task_inference.h"
#include "core/completion/task_inference_checks.h"
#include "core/completion/task_text_analysis.h"
#include "core/session/chat_history.h"
#include "core/completion/todo_completion.h"
#include "core/completion/todo_completion_services.h"
#include "core/completion/gate_repair_sources.h"
#include "core/completion/html_quality_checks.h"
#include "core/turn/original_request_context.h"
#include "core/completion/repair_completion_services.h"
#include "core/completion/repair_file_views.h"
#include "core/completion/request_validation.h"
#include "core/completion/validation_completion_services.h"
#include "core/completion/validation_repair.h"
#include "core/completion/validation_repair_sources.h"
#include "core/engine/chat_context_policy.h"
#include "core/tracking/todo_list_model.h"
#include "core/tracking/turn_state_host.h"

namespace zelo::agent {

// The engine and the state are dereferenced without a check, so both must be given. The two Null
// objects fill their members at first: completion_ is replaced further down, while terminal_steps_
// is replaced only when there is a terminal and a scheduler, so the executor gets a valid pointer
// either way.
TurnServices::TurnServices(TurnServicesDeps deps)
    : engine_(std::make_unique<AIEngineChat>(*deps.engine)),
      completion_(std::make_unique<turn::NullCompletionServices>()),
      sr_fallback_(std::make_unique<SearchReplaceFallbackChain>()),
      terminal_steps_(std::make_unique<NullTerminalToolSteps>()),
      context_(std::make_unique<StandardTurnContext>(deps.files, deps.refresh_auto_model_runtime, deps.problems_for_ai,
                                                     deps.engine)) {
  turn::AgentState* state = deps.state;
  WindowMirror* mirror = deps.mirror;
  engine::AIEngine* ai = deps.engine;
  // The budget and the request are looked up at each call, so the text follows the state and the
  // model selection of that moment. Without a mirror the budget is 2800 characters.
  const std::function<QString()> original_request = [state, mirror, ai]() {
    const int64_t budget =
        mirror ? selection_prompt_budget_chars(*mirror, ai, QStringLiteral("original_request")) : 2800;
    return turn::original_request_context(state->original_user_request(), static_cast<int>(budget));
  };
  auto keys = std::make_unique<turn::PathKeys>(turn::PathKeysDeps{state, deps.files, deps.history, original_request});
  // The plain pointer is taken before the move and stays valid after it, since moving a unique_ptr
  // does not move the object. It keeps the PathKeys type for the parts that are given path_keys
  // below.
  turn::PathKeys* path_keys = keys.get();
  keys_ = std::move(keys);
  tracking::TodoListModel* todo_model = deps.todo_model;
  if (!todo_model) {
    own_todo_model_ = std::make_unique<tracking::TodoListModel>();
    todo_model = own_todo_model_.get();
  }
  // The validation gates answer every validation question of the turn,
  // the executor and the completion gate; the validation repair sits below
  // them (so their rewrite requests reach it), and the todo list, the gate
  // and the task inference in front of them.
  completion::ValidationCompletionServicesDeps gates;
  gates.state = deps.state;
  gates.files = deps.files;
  gates.keys = keys_.get();
  gates.ui = deps.ui;
  gates.engine_stop = &engine_->stop_event();
  gates.has_open_todo_item = [todo_model] {
    // No list at all and a list with every item completed both answer false.
    const auto items = todo_model->items();
    return items && std::any_of(items->begin(), items->end(), [](const tracking::TodoItem& i) { return !i.completed; });
  };
  // The repair is built below; it exists before any reply.
  gates.fits_single_file_rewrite = [this](const QString& path) {
    // The member is read at call time, not when the lambda is made. While it is still null the
    // answer is true. The captured this also means the object must not be moved.
    return !validation_repair_ || validation_repair_->fits_single_file_rewrite(path);
  };
  auto repair_services = std::make_unique<completion::RepairCompletionServices>();
  // Kept because ownership is about to pass into the validation services, and the repair can only
  // be set on this object once it has been built near the end of the gate wiring.
  completion::RepairCompletionServices* repair_services_ptr = repair_services.get();
  auto validation = std::make_unique<completion::ValidationCompletionServices>(std::move(gates), std::move(repair_services));
  // validation_ does not own the gates: the unique_ptr is moved into completion_ further down.
  // This pointer and the three taken from it are therefore good only as long as completion_ holds
  // that object.
  validation_ = validation.get();
  completion::RequestValidation* request_checks = &validation_->request_validation();
  completion::HtmlQualityChecks* html_checks = &validation_->html_checks();
  completion::CompletionChecks* validation_checks = &validation_->completion_checks();

  // Tasks judged done from the files on disk: the gate's task questions,
  // the sync after each reply, the next task and the progress block.
  completion::TaskInferenceDeps inference;
  inference.state = deps.state;
  inference.model = todo_model;
  inference.files = deps.files;
  inference.keys = path_keys;
  inference.ui = deps.ui;
  inference.original_request_context = original_request;
  // Read from the turn state and the gates' pending issues, as the
  // follow-up controller answers it.
  inference.validation_repair_followup_active = [gates = validation_] { return gates->repair_followup_active(); };
  // The read memory and the recovered files are asked through lambdas, not copied, because they
  // change from turn to turn while the inference is built once.
  inference.read_memory.read_files_this_turn = [state] { return state->read_memory().read_files_this_turn(); };
  inference.read_memory.last_read_turn_by_file = [state] { return state->read_memory().last_read_turn_by_file(); };
  inference.cutoff.truncation_recovered_files = [state] { return state->truncation_recovered_files(); };
  // The two per-file questions have similar names but different sources: request validation issues
  // come from the completion checks, the other blocking issues from the request checks. Swapping
  // them would compile and change the answers.
  inference.validation.blocking_request_validation_issues_for_file = [validation_checks](const QString& file) {
    return validation_checks->blocking_request_validation_issues_for_file(file);
  };
  inference.validation.blocking_validation_issues_for_file = [request_checks](const QString& file) {
    return request_checks->_get_blocking_validation_issues_for_file(file);
  };
  inference.validation.pending_validation_issues = [html_checks] { return html_checks->_get_pending_validation_issues(); };
  inference.validation.collect_unfilled_placeholders = [html_checks] {
    return html_checks->_collect_unfilled_placeholders();
  };
  inference.validation.unblocked_mode = [request_checks] { return request_checks->_is_orchestration_blocking_disabled(); };
  task_inference_ = std::make_unique<completion::TaskInference>(std::move(inference));
  task_checks_ = std::make_unique<completion::TaskInferenceChecks>(*task_inference_, validation_checks);
  completion::TodoCompletionDeps todo;
  todo.checks = task_checks_.get();
  todo.model = todo_model;
  todo.state = deps.state;
  todo.ui = deps.ui;
  todo.stop_event = &engine_->stop_event();
  todo.files = deps.files;
  todo.keys = keys_.get();
  todo.extract_task_filename = [](const QString& task) { return completion::_extract_task_filename(task); };
  // Without a history the answer is false. Otherwise a snapshot is searched, so the check does not
  // work on the live chat.
  todo.run_result_seen = [history = deps.history](const QString& task) {
    return history && completion::run_result_came_back(history->snapshot(), task);
  };
  // The reply's counters, built before the gate that bumps them and the
  // quality report that reads them.
  quality_counters_ = std::make_unique<TurnQualityCounters>();
  todo.count_ignored_completion = [counters = quality_counters_.get()] {
    counters->bump(QualityMetric::task_completions_ignored);
  };
  todo_ = std::make_unique<completion::TodoCompletion>(std::move(todo));
  // Replaces the Null services and destroys them. A pointer from completion_.get() may only be
  // handed out after this line; one taken earlier would dangle.
  completion_ = std::make_unique<completion::TodoCompletionServices>(*todo_, *todo_model, std::move(validation),
                                                                     task_inference_.get());
  quality_ = std::make_unique<TurnQuality>(
      TurnQualityDeps{deps.state, completion_.get(), keys_.get(), deps.history, deps.ui, quality_counters_.get()});
  followups_ = std::make_unique<FollowupController>(
      FollowupControllerDeps{deps.state, completion_.get(), keys_.get(), deps.workers, deps.scheduler});
  // The one part told of the follow-ups after it was built: the blocked-write
  // retry starts through their slot with a task follow-up prompt, whose
  // sections the gates that hold the recovery write.
  validation_->attach_followups(followups_.get());
  repair_sources_ = std::make_unique<completion::GateRepairSources>(*request_checks, *html_checks,
                                                                     task_inference_.get(), *deps.state);
  completion::ValidationRepairDeps repair;
  repair.state = deps.state;
  repair.completion = completion_.get();
  repair.sources = repair_sources_.get();
  repair.followups = followups_.get();
  repair.ui = deps.ui;
  repair.keys = keys_.get();
  repair.engine_stop = &engine_->stop_event();
  repair.read_file = completion::project_file_reader(deps.files);
  // The recovery section of a refused write reads the files as the repair
  // shows them, from the same sources; the repair reads that section.
  repair_views_ = std::make_unique<completion::RepairFileViews>(repair_sources_.get(), repair.read_file);
  validation_->blocked_writes().attach_repair_views(repair_views_.get());
  // Asked for each prompt type at the time of the call. Without a mirror the budget comes from the
  // default context size instead of the selected model's.
  repair.prompt_budget_chars = [mirror, ai](const QString& type) -> int64_t {
    return mirror ? selection_prompt_budget_chars(*mirror, ai, type)
                  : engine::get_prompt_budget_chars(type, default_context_tokens());
  };
  validation_repair_ = std::make_unique<completion::ValidationRepair>(std::move(repair));
  // Closes a circle: the repair asks completion_, and completion_ reaches the repair through this
  // object. Neither could be built with the other already complete, so the link is set last.
  repair_services_ptr->set_validation_repair(validation_repair_.get());
  // The intent gate the terminal tool asks for an approved command (the
  // executor's intake asks the same rules for each call of a reply).
  intent_gate_ = std::make_unique<IntentToolGate>(deps.state, deps.ui, completion_.get(), quality_.get());
  // Both are needed for commands to run. If either is missing, terminal_tool_ and
  // terminal_results_ stay null, which is why the later uses test them, and terminal_steps_
  // remains the Null object.
  if (deps.terminal && deps.scheduler) {
    TerminalResultCollectorDeps results;
    results.scheduler = deps.scheduler;
    results.history = deps.history;
    results.turn_state = &deps.state->turn_state();
    if (turn::AgentUiPort* ui = deps.ui) {
      results.tell = [ui](const QString& line) { ui->update_chat(line + '\n', QStringLiteral("system")); };
    }
    // Set only when given, so an empty function does not overwrite the collector's own default.
    // The clock is copied, not moved, because the turn engine takes it as well at the end.
    if (deps.clock) results.clock = deps.clock;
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
    // A command meets the intent gate when it runs, also after it waited on
    // the approval bar: the intent is then the one of that moment.
    tool.block_tool_by_intent = [gate = intent_gate_.get()](const QString& tool_name, const QString& command) {
      return gate->block_command(gate->current_policy(), tool_name, command);
    };
    terminal_tool_ = std::make_unique<TerminalTool>(std::move(tool));
    // The terminal keeps this callback and may call it after these services are gone. A weak
    // pointer lets such an event be dropped, where a shared one would keep the collector alive for
    // as long as the callback is stored.
    std::weak_ptr<TerminalResultCollector> weak = terminal_results_;
    deps.terminal->configure_run_callback([weak](const terminal::TerminalRunEvent& event) {
      if (auto collector = weak.lock()) collector->add_run_event(event);
    });
    terminal_results_->_schedule_terminal_output_queue_poll();
    // Must come before the executor services are filled in below, since they take the pointer held
    // by terminal_steps_ at that moment.
    terminal_steps_ = std::make_unique<TerminalToolStepsAdapter>(*terminal_tool_);
  }
  created_files_ = std::make_shared<session::CreatedFilesLog>(deps.created_files_store);
  file_baseline_ = std::make_shared<workspace::TurnFileBaseline>();
  // Cut-off continuations, truncation recovery and the remaining-task
  // follow-up, with what they ask of the task texts, the gate, the HTML
  // checks and the validation repair.
  CutoffPorts ports;
  ports.extract_task_filenames = [](const QString& task) { return completion::_extract_task_filenames(task); };
  ports.extract_task_filename = [](const QString& task) { return completion::_extract_task_filename(task); };
  // Limited to the current task, so a cut-off reply cannot tick off later tasks through this port.
  ports.accept_current_task_from_files = [todo = todo_.get()] {
    return todo->_accept_supported_remaining_tasks_for_completion_signal(/*current_task_only=*/true);
  };
  ports.should_stop_validation_noop_followup = [repair = validation_repair_.get()]() -> std::optional<QString> {
    // Turns the pair into an optional: true with a message gives the message, while false gives
    // nothing, even when a message came with it.
    auto [stop, message] = repair->_should_stop_validation_noop_followup();
    if (!stop) return std::nullopt;
    return message;
  };
  ports.skeleton_context = [html_checks] { return html_checks->_get_skeleton_context(); };
  // Fills four fields of the caller's snapshot in place and leaves the others as they were.
  ports.complete_snapshot = [html_checks, request_checks, state](turn::PlaceholderProgressSnapshot& snapshot) {
    snapshot.unfilled_entries = html_checks->_collect_unfilled_placeholders();
    snapshot.pending_validation_issues = html_checks->_get_pending_validation_issues();
    snapshot.phase = request_checks->_determine_multi_page_phase();
    snapshot.single_file_placeholder_request =
        turn::_is_single_file_placeholder_request(state->original_user_request());
  };
  RemainingTaskFollowupDeps remaining{deps.state, completion_.get(), followups_.get(), keys_.get(), deps.ui,
                                     engine_.get(), ports};
  // Without a terminal tool the port is left unset, as there are no command results to wait for.
  if (terminal_tool_) {
    remaining.await_terminal_results = [tool = terminal_tool_.get()](std::function<void()> then) {
      tool->await_handed_over_results(std::move(then));
    };
  }
  remaining_tasks_ = std::make_unique<RemainingTaskFollowup>(std::move(remaining));
  // The read tool; its post-reply schedulers run the validation repair,
  // then the remaining-task follow-up.
  ReadToolDeps reads;
  reads.state = deps.state;
  reads.history = deps.history;
  reads.ui = deps.ui;
  reads.files = deps.files;
  reads.completion = completion_.get();
  reads.quality = quality_.get();
  reads.followups = followups_.get();
  reads.keys = path_keys;
  // The cache belongs to the engine and is shared by address, so failed reads noted on either side
  // are seen by both.
  reads.failed_reads = &deps.engine->failed_reads_cache;
  reads.context_tokens = [mirror, ai]() -> int64_t {
    return mirror ? selection_context_tokens(*mirror, ai) : default_context_tokens();
  };
  reads.repair = validation_repair_.get();
  reads.remaining = remaining_tasks_.get();
  reads.baseline = file_baseline_.get();
  read_steps_ = std::make_unique<ReadTool>(std::move(reads));
  // The values are matched to the members by position, so a new member of ExecutorServices needs
  // its value at the same place here. By now completion_ and terminal_steps_ hold their final
  // objects.
  const ExecutorServices services{deps.state,          deps.history,          deps.ui,           deps.files,
                                  completion_.get(),   quality_.get(),        followups_.get(),  path_keys,
                                  sr_fallback_.get(),  terminal_steps_.get(), read_steps_.get(), created_files_.get(),
                                  file_baseline_.get()};
  recovery_ = std::make_unique<TruncationRecovery>(services, ports);
  cutoffs_ = std::make_unique<CutoffContinuationTurns>(
      CutoffContinuationDeps{deps.state, engine_.get(), completion_.get(), followups_.get(), recovery_.get(), ports});
  // Built after recovery_, whose plain pointer the salvage callback keeps for truncated replies.
  auto executor = std::make_unique<AtomicReplyExecutor>(
      services, [recovery = recovery_.get()](const QString& reply, const std::vector<protocol::RawToolCall>& calls) {
        return recovery->_salvage_truncated_placeholder(reply, calls);
      });
  // Taken while the concrete type is still known; the applier stays reachable here after the
  // executor has moved into executor_.
  applier_ = &executor->applier();
  executor_ = std::move(executor);
  // Comes last because it takes pointers to nearly everything above; by now each of them has its
  // final value.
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
  turn.clock = deps.clock;
  turn.scheduler = deps.scheduler;
  turn_ = std::make_unique<TurnEngine>(std::move(turn));
}

// Does nothing when no terminal was set up.
void TurnServices::reset_terminal_state() {
  if (terminal_results_) terminal_results_->reset();
  if (terminal_tool_) terminal_tool_->reset();
}

// Either reason is enough: one command still running with no follow-up pending answers true.
// Without a terminal tool the answer is false.
bool TurnServices::awaiting_terminal() const {
  return terminal_tool_ && (terminal_tool_->has_pending_followup() || terminal_tool_->outstanding_commands() > 0);
}

// Shut down explicitly, because a run callback that has just locked its weak pointer can keep the
// collector alive beyond this destructor.
TurnServices::~TurnServices() {
  if (terminal_results_) terminal_results_->shutdown();
}

}  // namespace zelo::agent
