#pragma once
// The agent turn against a scripted model, for tests and benchmarks
// (header-only, so benchmarks can use it without the test library).
//
// ScriptedChatEngine answers each model call with the next scripted turn:
// text and thinking chunks, a final record with its reason ("stop",
// "length", ...), and then an ordinary end, a failure thrown from the
// stream, or a stall that only the stop event ends. Like the real engine,
// its streams end quietly once the stop event is set. Every call's messages
// and options are recorded.
//
// TurnHarness builds a TurnEngine over it with fakes for the seams
// (completion answers set by the test, a recording executor, a context
// source without files) and the caller's UI port and scheduler.
#include <QStringList>
#include <atomic>
#include <deque>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <vector>

#include "core/turn/agent_state.h"
#include "core/turn/agent_ui_port.h"
#include "core/agent/chat_engine.h"
#include "core/turn/completion_services.h"
#include "core/agent/cutoff_continuations.h"
#include "core/agent/followup_controller.h"
#include "core/agent/reply_executor.h"
#include "core/turn/request_keys.h"
#include "core/agent/turn_context_source.h"
#include "core/agent/turn_engine.h"
#include "core/agent/truncation_recovery.h"
#include "core/agent/turn_quality.h"
#include "core/agent/window_mirror.h"
#include "core/agent/worker_threads.h"
#include "core/turn/guarded_path_set.h"
#include "core/session/chat_history.h"

namespace zelo::test {

struct ScriptedTurn {
  enum class End { Finish, Throw, Stall };
  std::vector<engine::ChatStreamChunk> chunks;
  End end = End::Finish;
  // Runs before each chunk is handed out (a test moves its clock here).
  std::function<void(size_t index)> before_chunk;
  // Runs when a stalling stream starts to wait (every chunk was handled).
  std::function<void()> on_stall;

  // Text pieces, then a final record with `reason`.
  static ScriptedTurn reply(const QStringList& pieces, const QString& reason = QStringLiteral("stop")) {
    ScriptedTurn t;
    for (const QString& p : pieces) t.chunks.push_back(engine::ChatStreamChunk::text(p));
    t.chunks.push_back(engine::ChatStreamChunk::final_record(reason));
    return t;
  }
  static engine::ChatStreamChunk thinking(const QString& text) {
    engine::ChatStreamChunk c;
    c.thinking = text;
    return c;
  }
};

class ScriptedChatStream final : public engine::ChatStream {
 public:
  ScriptedChatStream(ScriptedTurn turn, common::StopEvent& stop) : turn_(std::move(turn)), stop_(stop) {}
  std::optional<engine::ChatStreamChunk> next() override {
    if (stop_.is_set()) return std::nullopt;
    if (index_ < turn_.chunks.size()) {
      if (turn_.before_chunk) turn_.before_chunk(index_);
      return turn_.chunks[index_++];
    }
    if (turn_.end == ScriptedTurn::End::Throw) throw std::runtime_error("connection reset by peer");
    if (turn_.end == ScriptedTurn::End::Stall) {
      if (turn_.on_stall) turn_.on_stall();
      stop_.wait();
    }
    return std::nullopt;
  }

 private:
  ScriptedTurn turn_;
  common::StopEvent& stop_;
  size_t index_ = 0;
};

class ScriptedChatEngine final : public agent::ChatEngine {
 public:
  struct Call {
    engine::ModelMessages messages;
    engine::ChatOptions options;
  };

  void script(ScriptedTurn turn) {
    std::lock_guard lock(mutex_);
    turns_.push_back(std::move(turn));
  }
  std::unique_ptr<engine::ChatStream> chat_stream(const engine::ModelMessages& messages,
                                                  const engine::ChatOptions& options) override {
    std::lock_guard lock(mutex_);
    calls_.push_back({messages, options});
    ScriptedTurn turn;
    if (!turns_.empty()) {
      turn = std::move(turns_.front());
      turns_.pop_front();
    }
    return std::make_unique<ScriptedChatStream>(std::move(turn), stop_);
  }
  common::StopEvent& stop_event() override { return stop_; }
  QString model_name() const override { return QStringLiteral("qwen3.5:2b"); }

  std::vector<Call> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }

 private:
  mutable std::mutex mutex_;
  std::deque<ScriptedTurn> turns_;
  std::vector<Call> calls_;
  common::StopEvent stop_;
};

// Completion answers a test sets (all neutral at first).
class FakeCompletionServices final : public turn::CompletionServices {
 public:
  bool is_orchestration_blocking_disabled() const override { return unblocked; }
  int get_smart_cutoff_threshold() const override { return smart_cutoff_threshold; }
  bool has_pending_validation_issues() const override { return pending_validation_issues; }
  bool has_blocking_request_validation_issues() const override { return false; }
  QStringList validation_blocker_file_paths() const override { return blocker_files; }
  QStringList missing_required_validation_files() const override { return {}; }
  int count_unfilled_placeholders() const override { return unfilled; }
  std::optional<std::vector<tracking::TodoItem>> active_todo_items() const override { return todo_items; }
  bool can_accept_completion_signal() override { return gate_ok; }
  QString get_task_progress_info() const override { return progress; }
  std::optional<turn::NextTaskInfo> get_next_incomplete_task_info() const override { return next_task; }
  QStringList get_preferred_inferred_task_candidate_files(const QString&, const QStringList& c) const override {
    return c;
  }
  QString get_original_request_context() const override { return original_request; }
  QString build_request_constraint_hints() const override { return constraints; }
  QString build_multi_page_phase_guidance() const override { return phase; }
  QString build_exact_relative_path_guidance() const override { return path_guidance; }
  QString build_blocked_write_recovery_hint() const override { return blocked_write; }
  int recheck_deferred_run_claims() override {
    ++rechecks;
    return on_recheck ? on_recheck() : 0;
  }

  bool unblocked = false;
  std::atomic<int> rechecks{0};
  std::function<int()> on_recheck;
  int smart_cutoff_threshold = 25000;
  bool pending_validation_issues = false;
  QStringList blocker_files;
  int unfilled = 0;
  std::optional<std::vector<tracking::TodoItem>> todo_items;
  bool gate_ok = true;
  QString progress;
  std::optional<turn::NextTaskInfo> next_task;
  QString original_request;
  QString constraints;
  QString phase;
  QString path_guidance;
  QString blocked_write;
};

// Records what reaches the executor; `on_reply` may count changes.
class RecordingExecutor final : public agent::ReplyExecutor {
 public:
  void execute_streaming_write_file(const protocol::StreamedToolCall& call) override {
    {
      std::lock_guard lock(mutex_);
      streamed.push_back(call);
    }
    if (on_streamed) on_streamed(call);
  }
  // Called on the turn's thread as a streamed write is carried out.
  std::function<void(const protocol::StreamedToolCall&)> on_streamed;
  void execute_atomic_file_operations(const QString& reply, bool truncated) override {
    {
      std::lock_guard lock(mutex_);
      executed.push_back({reply, truncated});
    }
    if (on_reply) on_reply(reply);
  }
  std::function<void(const QString&)> on_reply;
  std::mutex mutex_;
  std::vector<protocol::StreamedToolCall> streamed;
  std::vector<std::pair<QString, bool>> executed;
};

// No open file unless a test gives one; the pipeline and the pre-pass
// answer what the test sets.
class FakeTurnContext final : public agent::TurnContextSource {
 public:
  std::optional<QString> read_open_file(const QString&) override { return open_file_text; }
  std::optional<agent::PipelineContext> pipeline_context(const QString&, const QString&, const QString&) override {
    return pipeline;
  }
  nlohmann::ordered_json process_pipeline_request(const QString&, const QString&, const QString&) override {
    return reasoning;
  }
  QString problems_for_ai(int) override { return problems; }
  void refresh_auto_model_runtime() override { ++auto_model_refreshes; }

  std::optional<QString> open_file_text;
  std::optional<agent::PipelineContext> pipeline;
  nlohmann::ordered_json reasoning = {{"error", "Reasoning engine not available"}};
  QString problems;
  int auto_model_refreshes = 0;
};

struct TurnHarness {
  // `model` replaces the scripted engine (a real engine in a test);
  // `files`, when given, is where a cut write is saved in part.
  TurnHarness(turn::AgentUiPort& ui, common::UiScheduler& scheduler,
              const common::Clock& clock = common::system_clock(),
              std::chrono::milliseconds lock_wait = std::chrono::milliseconds(90'000),
              agent::ChatEngine* model = nullptr, workspace::FileManager* files = nullptr) {
    agent::ChatEngine& chat = model ? *model : engine;
    quality = std::make_unique<agent::TurnQuality>(agent::TurnQualityDeps{&state, &completion, &keys, &history, &ui});
    followups = std::make_unique<agent::FollowupController>(
        agent::FollowupControllerDeps{&state, &completion, &keys, &workers, &scheduler});
    // Without a workspace a cut write is never saved.
    recovery = std::make_unique<agent::TruncationRecovery>(
        agent::ExecutorServices{&state, &history, &ui, files, &completion, quality.get(), followups.get()},
        agent::CutoffPorts{});
    cutoffs = std::make_unique<agent::CutoffContinuationTurns>(
        agent::CutoffContinuationDeps{&state, &chat, &completion, followups.get(), recovery.get(), {}});
    agent::TurnEngineDeps deps;
    deps.engine = &chat;
    deps.state = &state;
    deps.history = &history;
    deps.ui = &ui;
    deps.workers = &workers;
    deps.mirror = &mirror;
    deps.completion = &completion;
    deps.executor = &executor;
    deps.cutoffs = cutoffs.get();
    deps.context = &context;
    deps.followups = followups.get();
    deps.quality = quality.get();
    deps.clock = &clock;
    deps.scheduler = &scheduler;
    deps.store_project_snapshot = [this]() -> std::optional<QString> {
      ++snapshots;
      return QStringLiteral("snap-%1").arg(snapshots.load());
    };
    deps.lock_wait = lock_wait;
    turn = std::make_unique<agent::TurnEngine>(std::move(deps));
    chat_engine = &chat;
  }
  ~TurnHarness() { workers.stop_all(); }

  // A user request as the send road leaves it (the request's state reset,
  // the entry in the history, the stop event set), then the turn on this
  // thread.
  void send(const QString& prompt, const QString& mode = QStringLiteral("builder")) {
    prepare(prompt, mode);
    run(prompt, mode);
  }
  void prepare(const QString& prompt, const QString& mode = QStringLiteral("builder")) {
    turn::GuardedPathSet failed;
    state.on_send(prompt, requirements::RequestSpec{}, failed);
    state.on_send_prompt();
    history.append_numbered(session::ChatMessage::user_turn(prompt, mode, QString(), std::nullopt, std::nullopt, 1));
    state.on_request_turn_start();
    turn_engine_stop().set();
  }
  common::StopEvent& turn_engine_stop() { return chat_engine->stop_event(); }
  // One turn on this thread.
  void run(const QString& prompt, const QString& mode = QStringLiteral("builder")) {
    turn->_ai_chat_task(agent::TurnEntry{prompt, mode, std::nullopt, std::nullopt}, shutdown);
  }

  ScriptedChatEngine engine;
  agent::ChatEngine* chat_engine = &engine;
  turn::AgentState state;
  session::ChatHistory history;
  agent::WorkerThreads workers;
  agent::WindowMirror mirror;
  FakeCompletionServices completion;
  turn::BasicRequestKeys keys;
  RecordingExecutor executor;
  FakeTurnContext context;
  common::StopEvent shutdown;
  std::atomic<int> snapshots{0};
  std::unique_ptr<agent::TurnQuality> quality;
  std::unique_ptr<agent::FollowupController> followups;
  std::unique_ptr<agent::TruncationRecovery> recovery;
  std::unique_ptr<agent::CutoffContinuationTurns> cutoffs;
  std::unique_ptr<agent::TurnEngine> turn;
};

}  // namespace zelo::test
