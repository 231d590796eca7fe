#include "core/agent/turn_engine.h"

#include <spdlog/spdlog.h>

#include <QFileInfo>

#include "core/turn/agent_state.h"
#include "core/turn/agent_ui_port.h"
#include "core/agent/chat_engine.h"
#include "core/turn/chat_tags.h"
#include "core/turn/completion_services.h"
#include "core/agent/cutoff_continuations.h"
#include "core/agent/interactive_calls.h"
#include "core/agent/reply_display.h"
#include "core/agent/reply_cutoff.h"
#include "core/agent/reply_executor.h"
#include "core/agent/transcript_text.h"
#include "core/agent/turn_context_source.h"
#include "core/agent/turn_prompt.h"
#include "core/agent/turn_quality.h"
#include "core/agent/window_mirror.h"
#include "core/agent/worker_threads.h"
#include "core/common/text_utils.h"
#include "core/config/settings_access.h"
#include "core/logging/qstring_format.h"
#include "core/protocol/plain_value.h"
#include "core/protocol/streaming_call_extractor.h"
#include "core/session/chat_history.h"
#include "core/session/chat_threads.h"
#include "core/requirements/followup_classification.h"
#include "core/tracking/task_tracker.h"

namespace zelo::agent {
namespace {

using json = nlohmann::ordered_json;

using turn::chat_tags::kSystem;

QString thinking_text(const QString& batch) { return QStringLiteral("(Thinking: %1)").arg(batch); }

// The line that says a stream broke off after part of the reply came: the
// reply keeps what came, and the failure stays out of it.
QString broken_stream_line(const QString& source, const QString& error) {
  const QString who = source.isEmpty() ? QStringLiteral("model's") : source;
  return QStringLiteral("\n[System: The %1 reply broke off: %2]\n").arg(who, error);
}

}  // namespace

// The working values of one turn.
struct TurnEngine::Run {
  TurnEntry entry;
  QString mode;
  bool is_system_followup = false;
  // The reply as shown, stored and sent on: the engine masked the secrets
  // the application holds in it.
  QString reply;
  // The reply as the model wrote it (ChatStreamChunk::text_for_project_files): its tool
  // calls run on the project from this text, so a file the model writes
  // holds what it wrote. It may run a few characters ahead of `reply`.
  QString written;
  int chunks = 0;
  bool started = false;  // the first reply text has arrived
  bool truncated = false;
  std::optional<QString> done_reason;
  // The reply's text and its thinking on their way into the transcript; a
  // thought section of the reply may run on from one batch into the next.
  ReplyDisplay content;
  ReplyDisplay thinking;
  CutoffTagCounter tags;
  std::shared_ptr<protocol::StreamingCallExtractor> extractor;
  int smart_cutoff_threshold = 25000;

  explicit Run(const TurnEngineDeps& d)
      : content(
            d.batch_interval, *d.clock, d.scheduler,
            [ui = d.ui, in_thought = false](const QString& batch) mutable {
              ui->append_to_chat(balance_thought_batch(batch, in_thought), QStringLiteral("ai"));
            },
            d.reply_batch_chars, d.shown_reply_chars),
        thinking(
            d.batch_interval, *d.clock, d.scheduler,
            [ui = d.ui](const QString& batch) { ui->append_to_chat(thinking_text(batch), QStringLiteral("thought")); },
            d.reply_batch_chars, d.shown_reply_chars) {}
};

TurnEngine::TurnEngine(TurnEngineDeps deps) : deps_(std::move(deps)) {
  if (deps_.followups) deps_.followups->attach_turn(this);
}

void TurnEngine::start_turn(const ChatTurnRequest& request) {
  TurnEntry entry{request.prompt, request.mode, request.intent_profile, std::nullopt};
  const bool started = deps_.workers->start(
      "ai_chat_task", [this, entry = std::move(entry)](const common::StopEvent& stop) { _ai_chat_task(entry, stop); });
  if (!started) spdlog::warn("Chat turn not started: the window is shutting down");
}

void TurnEngine::enter_followup_turn(const QString& prompt, const turn::FollowupTicket& ticket,
                                     const common::StopEvent& shutdown) {
  _ai_chat_task(TurnEntry{prompt, QStringLiteral("builder"), std::nullopt, ticket}, shutdown);
}

void TurnEngine::enter_built_followup_turn(const turn::FollowupPromptBuilder& build, const turn::FollowupTicket& ticket,
                                           const common::StopEvent& shutdown) {
  _ai_chat_task(TurnEntry{QString(), QStringLiteral("builder"), std::nullopt, ticket, build}, shutdown);
}

bool TurnEngine::take_turn_lock(const common::StopEvent& shutdown) {
  // Polled in short slices on the shutdown event, so that the window's
  // shutdown ends the wait at once.
  const auto deadline = std::chrono::steady_clock::now() + deps_.lock_wait;
  constexpr auto kSlice = std::chrono::milliseconds(20);
  for (;;) {
    if (turn_lock_.try_lock()) return true;
    const auto left = deadline - std::chrono::steady_clock::now();
    if (left <= std::chrono::steady_clock::duration::zero()) return false;
    const auto slice = std::min(std::chrono::duration_cast<std::chrono::milliseconds>(left), kSlice);
    if (shutdown.wait(std::max(slice, std::chrono::milliseconds(1)))) return false;
  }
}

bool TurnEngine::run_under_turn_lock(const common::StopEvent& shutdown, std::string_view name,
                                     const std::function<void()>& work) {
  if (!take_turn_lock(shutdown)) {
    spdlog::warn("{}: not run, the turn lock stayed taken", name);
    return false;
  }
  std::lock_guard held(turn_lock_, std::adopt_lock);
  try {
    work();
  } catch (const std::exception& e) {
    spdlog::error("{}: {}", name, e.what());
  }
  return true;
}

void TurnEngine::_ai_chat_task(const TurnEntry& entry, const common::StopEvent& shutdown) {
  turn::AgentUiPort& ui = *deps_.ui;
  turn::AgentState& state = *deps_.state;
  const QString source = entry.followup ? common::name_of(entry.followup->source) : QString();
  if (!take_turn_lock(shutdown)) {
    if (shutdown.is_set()) return;
    if (entry.followup) {
      spdlog::warn("Follow-up dropped ({}): the turn lock stayed taken for {} ms", source, deps_.lock_wait.count());
      return;
    }
    // The request would vanish silently: say so and give the input back.
    spdlog::warn("Chat turn not started: the turn lock stayed taken for {} ms", deps_.lock_wait.count());
    ui.update_chat(QString::fromLatin1(kTurnLockTimeoutWarning), QStringLiteral("warning"));
    ui.enable_chat_input();
    ui.set_stop_button_visible(false);
    return;
  }
  std::unique_lock lock(turn_lock_, std::adopt_lock);
  if (entry.followup && entry.followup->generation != state.request_generation()) {
    spdlog::info("Stale follow-up dropped at turn entry ({}): scheduled in request {}, request {} is current", source,
                 entry.followup->generation, state.request_generation());
    state.release_continuation_slot(entry.followup->claim);
    return;
  }
  TurnEntry built = entry;
  if (entry.followup) {
    // A run task's TASK_COMPLETED refused while its run had not reported
    // back is judged again now: the result may have come since.
    try {
      deps_.completion->recheck_deferred_run_claims();
    } catch (const std::exception& e) {
      spdlog::warn("Deferred task completions not re-checked: {}", e.what());
    }
    if (entry.build_prompt) {
      std::optional<QString> prompt;
      try {
        prompt = entry.build_prompt();
      } catch (const std::exception& e) {
        spdlog::error("Follow-up prompt not built ({}): {}", source, e.what());
      }
      if (!prompt) {
        spdlog::info("Follow-up dropped at turn entry ({}): nothing left for it to do", source);
        state.release_continuation_slot(entry.followup->claim);
        return;
      }
      built.prompt = *prompt;
    }
  }
  // Stop's line waits until everything this turn shows is posted.
  state.begin_reply_display();
  try {
    run_turn(built, shutdown);
  } catch (const std::exception& e) {
    fail_turn(QString::fromUtf8(e.what()));
  } catch (...) {
    fail_turn(QStringLiteral("unknown error"));
  }
  // However the turn ended (a pause word, a stop, a failure), its thinking
  // line goes.
  remove_thinking_line();
  if (state.end_reply_display()) ui.update_chat(QString::fromUtf8(kGenerationStoppedLine), QStringLiteral("system"));
  state.on_turn_end();
  // Behind everything the turn posted: the window learns that the turn's
  // last change is in, and the chat's owner lets what waited for it go.
  ui.turn_over();
}

void TurnEngine::remove_thinking_line() {
  if (!thinking_line_shown_) return;
  thinking_line_shown_ = false;
  deps_.ui->remove_thinking_line();
}

void TurnEngine::fail_turn(const QString& message) {
  spdlog::error("Chat Thread Error: {}", message);
  turn::AgentUiPort& ui = *deps_.ui;
  ui.set_stop_button_visible(false);
  ui.update_chat(QStringLiteral("\n[Error]: %1\n\n").arg(message), QStringLiteral("error"));
  ui.enable_chat_input();
  deps_.state->on_turn_failed();
  deps_.engine->stop_event().clear();
}

void TurnEngine::run_turn(const TurnEntry& entry, const common::StopEvent& shutdown) {
  Run run(deps_);
  run.entry = entry;
  if (!start_of_turn(entry, run)) return;
  deps_.ui->show_thinking_line();
  thinking_line_shown_ = true;
  if (!pause_or_resume(entry.prompt)) return;

  const AssembledTurnPrompt prompt = assemble_turn_prompt(gather_prompt_inputs(entry, run));
  // Files written while the reply streams count for this reply.
  deps_.state->on_reply_start();
  deps_.executor->begin_reply();
  deps_.quality->_reset_turn_quality_metrics();
  run.extractor = deps_.state->streaming_call_extractor();
  run.smart_cutoff_threshold = deps_.completion->get_smart_cutoff_threshold();
  stream_reply(prompt, run, shutdown);
  if (shutdown.is_set()) return;  // the window is closing: nothing more reaches it
  after_stream(run);
}

bool TurnEngine::start_of_turn(const TurnEntry& entry, Run& run) {
  turn::AgentState& state = *deps_.state;
  turn::AgentUiPort& ui = *deps_.ui;
  FollowupController& followups = *deps_.followups;
  common::StopEvent& stop = deps_.engine->stop_event();

  stop.clear();
  state.on_turn_start();
  ui.set_stop_button_visible(true);

  run.mode = common::py_lower(common::py_strip(entry.mode));
  if (run.mode.isEmpty()) run.mode = QStringLiteral("builder");
  const bool chat_mode = run.mode == QLatin1String("chat");

  const bool completion_seen = followups.has_accepted_completion_marker(deps_.history->last_assistant_response_text());
  const requirements::FollowupPromptClassification kind = requirements::classify_followup_prompt(entry.prompt);
  bool is_system = kind.is_system_followup;
  followups.set_followup_runtime_state(
      is_system, kind.followup_type ? std::optional<QString>(common::name_of(*kind.followup_type)) : std::nullopt);

  // The read memory carried into this turn is taken either way; only a
  // system follow-up uses it.
  tracking::FollowupState carried;
  tracking::update_followup_state(state.turn_state(), [&](tracking::FollowupState& s) {
    carried.carried_read_files.swap(s.carried_read_files);
    carried.carried_read_ranges.swap(s.carried_read_ranges);
  });
  if (is_system) {
    std::set<QString> files;
    for (const QString& file : carried.carried_read_files) files.insert(common::py_lower(common::py_strip(file)));
    std::vector<turn::ReadRangeEntry> ranges;
    for (const nlohmann::ordered_json& raw : carried.carried_read_ranges) {
      if (auto entry_ = turn::normalize_read_memory_record(raw)) ranges.push_back(std::move(*entry_));
    }
    state.read_memory().seed_turn(files, ranges);
  }

  const auto end_early = [&](bool stop_event) {
    if (stop_event) stop.set();
    ui.set_stop_button_visible(false);
  };
  if (is_system && state.continuation_stop_requested()) {
    spdlog::info("🛑 Continuation stop flag honored; skipping system followup dispatch.");
    end_early(true);
    ui.enable_chat_input();
    return false;
  }
  const int followup_count = state.count_followup_turn(is_system);
  if (is_system && followup_count > kMaxConsecutiveFollowups &&
      !deps_.completion->is_orchestration_blocking_disabled()) {
    end_early(true);
    ui.update_chat(
        QStringLiteral("\n🔄 Auto-continuation loop detected (%1 consecutive). Stopping.\n").arg(followup_count),
        kSystem);
    ui.enable_chat_input();
    state.reset_consecutive_followups();
    return false;
  }
  if (is_system && completion_seen) {
    spdlog::info("🛑 ALL_TASKS_COMPLETED detected, ignoring 'next task' instruction");
    end_early(true);
    ui.update_chat(QStringLiteral("\n🛑 All tasks completed. AI stopped.\n"), kSystem);
    ui.enable_chat_input();
    return false;
  }
  if (chat_mode) {
    is_system = false;
    followups.clear_followup_runtime_state();
  }
  if (is_system) {
    // The prompt of a user request is in the history already (the send
    // road put it there); a follow-up's prompt joins it here.
    session::ChatMessage prompt_entry;
    prompt_entry.role = session::ChatRole::User;
    prompt_entry.content = entry.prompt;
    // The system wrote it: a restart shows it as the system's, not as a
    // request of the user's with a restore button.
    prompt_entry.is_tool_output = true;
    deps_.history->append_unless_last_content(std::move(prompt_entry));
  }
  run.is_system_followup = is_system;
  return true;
}

bool TurnEngine::pause_or_resume(const QString& prompt) {
  const QString word = common::py_upper(common::py_strip(prompt));
  turn::AgentUiPort& ui = *deps_.ui;
  common::StopEvent& stop = deps_.engine->stop_event();
  if (word == QLatin1String("DUR") || word == QLatin1String("STOP") || word == QLatin1String("PAUSE")) {
    stop.set();
    ui.set_stop_button_visible(false);
    ui.update_chat(QStringLiteral("AI: Program paused. ⏸️\n"), QStringLiteral("ai"));
    ui.enable_chat_input();
    return false;
  }
  if (word == QStringLiteral("BAŞLAT") || word == QLatin1String("START")) {
    stop.clear();
    ui.set_stop_button_visible(false);
    ui.update_chat(QStringLiteral("AI: Resuming. ▶️\n"), QStringLiteral("ai"));
    ui.ensure_terminal_running();
    ui.enable_chat_input();
    return false;
  }
  return true;
}

TurnPromptInputs TurnEngine::gather_prompt_inputs(const TurnEntry& entry, const Run& run) {
  ChatEngine& engine = *deps_.engine;
  TurnContextSource& context = *deps_.context;
  TurnPromptInputs in;
  in.prompt = entry.prompt;
  in.mode = run.mode;
  in.intent_profile = entry.intent_profile;
  in.is_system_followup = run.is_system_followup;

  QString selected = deps_.mirror ? deps_.mirror->model().trimmed() : QString();
  // The selector shows "Loading..." until the model list has been read.
  if (selected.isEmpty() || selected == QLatin1String("Loading...")) selected = engine.model_name();
  in.selected_model = selected;
  if (is_auto_model_name(selected)) {
    try {
      context.refresh_auto_model_runtime();
    } catch (const std::exception& e) {
      spdlog::debug("Auto Model refresh skipped: {}", e.what());
    }
  }
  const QString effective =
      resolve_effective_model_name(selected, engine.model_name(), config::get_setting_string("ai_model", QString()));
  deps_.ui->refresh_chat_input_footer();
  in.settings = read_turn_prompt_settings(effective);
  in.history = deps_.history->snapshot();
  in.current_chat_index = deps_.state->current_chat_index();
  in.intent_state = deps_.state->last_detected_intent();

  const std::optional<QString> open_file = deps_.mirror ? deps_.mirror->current_file() : std::nullopt;
  if (open_file) in.open_file_name = QFileInfo(*open_file).fileName();
  if (in.is_system_followup) return in;
  if (open_file) {
    try {
      const std::optional<QString> text = context.read_open_file(*open_file);
      if (text && !text->isEmpty()) {
        if (const std::optional<PipelineContext> pipeline = context.pipeline_context(*open_file, *text, entry.prompt)) {
          in.pipeline_context = pipeline->context;
          const json& meta = pipeline->metadata;
          spdlog::info("✅ Pipeline optimized: target={}, action={}, strategy={}",
                       protocol::plain_text(protocol::plain_get(meta, "target")),
                       protocol::plain_text(protocol::plain_get(meta, "action")),
                       protocol::plain_text(protocol::plain_get(meta, "strategy_used")));
          try {
            json reasoning = context.process_pipeline_request(*open_file, *text, entry.prompt);
            if (reasoning.is_object() && !reasoning.contains("error")) in.reasoning = std::move(reasoning);
          } catch (const std::exception& e) {
            spdlog::debug("Reasoning pre-pass failed: {}", e.what());
          }
        }
      }
    } catch (const std::exception& e) {
      spdlog::debug("Pipeline context skipped: {}", e.what());
    }
  }
  if (in.settings.include_problems) {
    try {
      in.problems_text = context.problems_for_ai(20);
    } catch (const std::exception&) {
      // A failure leaves the problems out.
    }
  }
  return in;
}

void TurnEngine::stream_reply(const AssembledTurnPrompt& prompt, Run& run, const common::StopEvent& shutdown) {
  ChatEngine& engine = *deps_.engine;
  common::StopEvent& stop = engine.stop_event();
  std::unique_ptr<engine::ChatStream> stream = engine.chat_stream(prompt.messages, engine::ChatOptions(prompt.options));
  while (stream) {
    std::optional<engine::ChatStreamChunk> chunk = stream->next();  // a failure here ends the turn
    if (!chunk) break;
    if (stop.is_set() || shutdown.is_set()) {
      if (!run.reply.isEmpty()) run.truncated = true;
      spdlog::info("Stream stopped by user");
      break;
    }
    ++run.chunks;
    if (run.chunks % 100 == 0) spdlog::info("Processing chunk {}", run.chunks);
    if (chunk->broken_stream && !run.reply.isEmpty()) {
      report_broken_stream(*chunk, run);
      break;
    }
    try {
      // The text of a final record is part of the reply too.
      const QString shown = chunk->content.value_or(QString());
      const QString written = chunk->text_for_project_files();
      if (!shown.isEmpty() || !written.isEmpty()) {
        if (handle_content(shown, written, run)) break;  // the smart cut-off ended the reply here
      } else if (chunk->thinking && !chunk->thinking->isEmpty()) {
        run.thinking.add(*chunk->thinking);
      }
      if (chunk->done) {
        run.done_reason = chunk->done_reason.value_or(QString());
        spdlog::info("Stream completed - Reason: {}", *run.done_reason);
        if (*run.done_reason == QLatin1String("length") && !run.reply.isEmpty() && !stop.is_set())
          cut_reply(/*by_length=*/true, run);
      }
    } catch (const std::exception& e) {
      spdlog::error("Chunk processing error: {}", e.what());
    }
  }
  // A stop that ended the engine's stream quietly still leaves a cut reply.
  if (!run.truncated && !run.reply.isEmpty() && (stop.is_set() || shutdown.is_set())) run.truncated = true;
}

void TurnEngine::report_broken_stream(const engine::ChatStreamChunk& chunk, Run& run) {
  // What came stays the reply, cut short; the text shown so far goes out
  // first, then the failure on a line of its own.
  run.truncated = true;
  run.done_reason = chunk.done_reason;
  run.content.flush();
  QString error = chunk.content.value_or(QString());
  if (error.startsWith(QLatin1String("Error: "))) error.remove(0, 7);
  spdlog::warn("Stream of {} broke off after {} characters: {}", chunk.broken_stream.value_or(QString()),
               run.reply.size(), error);
  deps_.ui->update_chat(broken_stream_line(chunk.broken_stream.value_or(QString()), error), QStringLiteral("error"));
}

bool TurnEngine::handle_content(const QString& text, const QString& written, Run& run) {
  turn::AgentUiPort& ui = *deps_.ui;
  if (!run.started) {
    run.started = true;
    run.thinking.flush();
    remove_thinking_line();
    ui.update_chat(QStringLiteral("AI: "), QStringLiteral("ai"));
    spdlog::info("AI response started");
  }
  run.reply += text;
  run.written += written;
  run.tags.update(run.reply);
  if (!text.isEmpty()) run.content.add(text);

  // Files whose WRITE_FILE call has just closed are written now, as the
  // model wrote them.
  if (run.extractor && (written.contains(QLatin1String("</call>")) || written.contains(QLatin1String("</invoke>")))) {
    try {
      const std::vector<protocol::StreamedToolCall> calls = run.extractor->extract_new_complete_calls(run.written);
      // The reply's text that came before a call shows before the lines the
      // call writes, also while the batcher still holds it.
      if (!calls.empty()) run.content.flush();
      for (const protocol::StreamedToolCall& call : calls) {
        if (call.tool_name == QLatin1String("WRITE_FILE")) deps_.executor->execute_streaming_write_file(call);
      }
    } catch (const std::exception& e) {
      spdlog::error("Real-time execution error: {}", e.what());
    }
  }
  if (!run.truncated && run.tags.length() >= run.smart_cutoff_threshold &&
      run.tags.balanced_with_short_tail(kSmartCutoffMaxTail)) {
    cut_reply(/*by_length=*/false, run);
    return true;
  }
  return false;
}

void TurnEngine::cut_reply(bool by_length, Run& run) {
  turn::AgentState& state = *deps_.state;
  turn::AgentUiPort& ui = *deps_.ui;
  run.truncated = true;
  deps_.engine->stop_event().set();  // the stream ends at its next piece

  CutoffCapture capture;
  capture.kind = by_length ? CutoffKind::length_limit : CutoffKind::smart_cutoff;
  capture.completed_files = completed_cut_files(run.reply);
  capture.incomplete_file = incomplete_write_file(run.reply, by_length ? Qt::CaseSensitive : Qt::CaseInsensitive);
  const std::set<QString> written_before = state.task_written_files();
  std::set<QString> written = written_before;
  written.insert(capture.completed_files.begin(), capture.completed_files.end());
  if (!written.empty()) {
    capture.completed_files_note =
        QStringLiteral(
            "\n\n⚠️ FILES ALREADY WRITTEN (WRITE_FILE ile tekrar yazma, güncellemek için SEARCH_REPLACE "
            "kullan): ") +
        QStringList(written.begin(), written.end()).join(QStringLiteral(", "));
  }
  capture.next_hint = deps_.cutoffs->build_truncation_next_hint(run.reply, run.written);

  if (deps_.followups->has_accepted_completion_marker(run.reply)) {
    spdlog::info(by_length ? "🛑 Accepted ALL_TASKS_COMPLETED found in response, skipping continuation"
                           : "🛑 Accepted ALL_TASKS_COMPLETED found in cutoff response, skipping continuation");
    ui.update_chat(QStringLiteral("\n✅ Tüm görevler tamamlandı.\n"), kSystem);
    return;
  }
  try {
    const std::shared_ptr<tracking::TaskTracker> tracker = tracking::get_task_tracker();
    if (tracker && tracker->is_active() && !tracker->active_tasks().empty() && !tracker->has_active_tasks() &&
        deps_.completion->can_accept_completion_signal()) {
      spdlog::info(by_length ? "🛑 TaskTracker: all tasks completed, skipping continuation"
                             : "🛑 TaskTracker: all tasks completed, skipping cutoff continuation");
      ui.update_chat(QStringLiteral("\n✅ Tüm görevler tamamlandı (TaskTracker).\n"), kSystem);
      return;
    }
  } catch (const std::exception& e) {
    spdlog::debug("Task tracker completion check skipped: {}", e.what());
  }
  if (state.count_continuation() > kMaxContinuations) {
    deps_.cutoffs->handle_max_continuation_stop();
    return;
  }
  capture.response_tail = deps_.cutoffs->build_truncation_response_tail(run.reply);
  capture.written_files_before = static_cast<int>(written_before.size());
  deps_.followups->start_delayed_continuation(
      deps_.cutoffs->continuation_body(std::move(capture)),
      by_length ? turn::ContinuationSource::length_limit : turn::ContinuationSource::smart_cutoff,
      kCutoffContinuationDelayMs);
}

void TurnEngine::after_stream(Run& run) {
  turn::AgentUiPort& ui = *deps_.ui;
  turn::AgentState& state = *deps_.state;
  common::StopEvent& stop = deps_.engine->stop_event();

  // The reply is in the history before a line says it is kept there and
  // before the input is back for the next request.
  std::optional<session::ChatMessage> stored;
  if (!run.reply.isEmpty()) {
    stored = deps_.history->append_numbered(session::ChatMessage::assistant_reply(
        session::strip_assistant_thought_tags(run.reply), session::chat_timestamp_now()));
  }
  // A stopped reply shows no backlog; a reply or thinking longer than the
  // transcript shows says so under it.
  const bool stopped = state.manual_stop_latched();
  if (const ReplyDisplay::Totals thought = run.thinking.close(stopped); thought.withheld > 0)
    ui.update_chat(withheld_thinking_line(thought.shown, thought.withheld), kSystem);
  if (const ReplyDisplay::Totals shown = run.content.close(stopped); shown.withheld > 0)
    ui.update_chat(withheld_reply_line(shown.shown, shown.withheld), kSystem);
  // The whole enable (entry, send and "+" buttons, placeholder, focus), so
  // an image can be attached again after a reply.
  ui.enable_chat_input();
  ui.set_stop_button_visible(false);

  if (run.reply.isEmpty()) remove_thinking_line();
  if (run.chunks == 0) {
    ui.update_chat(QStringLiteral("\n[System: AI model returned no data. Check if Ollama is running.]\n"),
                   QStringLiteral("error"));
  } else if (run.reply.isEmpty() && !stop.is_set()) {
    ui.update_chat(QStringLiteral("AI: (No response from model)\n"), kSystem);
  }
  if (!stored) return;

  // The tool calls run as the model wrote them; what the run shows or sends
  // on of the reply, it masks itself (AtomicReplyExecutor).
  deps_.executor->execute_atomic_file_operations(run.written, run.truncated);
  if (!run.truncated) _parse_and_execute_interactive_calls(run.reply);
  if (run.truncated && !state.continuation_spawned() && !state.continuation_stop_requested()) stop.clear();
  deps_.quality->_report_turn_quality_metrics();

  if (state.gap4_actual_changes() > 0 && deps_.store_project_snapshot) {
    try {
      if (const std::optional<QString> id = deps_.store_project_snapshot()) {
        deps_.history->update(stored->message_key, [&](session::ChatMessage& m) { m.post_snapshot_id = *id; });
        spdlog::info("📸 Post-operation snapshot created: {}", *id);
      }
    } catch (const std::exception& e) {
      spdlog::debug("Post-operation snapshot skipped: {}", e.what());
    }
  }
  ui.append_to_chat(QStringLiteral("\n\n"), QStringLiteral("ai"));
  ui.refresh_chat_input_footer();
  ui.save_session();
  if (!stop.is_set()) ui.play_notification_sound();
  ui.refresh_diagnostics_after_ai(500);
}

void TurnEngine::_parse_and_execute_interactive_calls(const QString& reply) {
  for (const common::Result<InteractiveQuestion>& question : parse_interactive_calls(reply)) {
    if (!question) {
      // The model asked something the user would never see: say so.
      spdlog::error("Error parsing interactive call: {}", question.error());
      deps_.ui->update_chat(QStringLiteral("\n❌ Error parsing options: %1\n").arg(question.error()),
                            turn::chat_tags::kError);
      continue;
    }
    deps_.ui->display_interactive_question(question->question, question->options);
  }
}

}  // namespace zelo::agent
