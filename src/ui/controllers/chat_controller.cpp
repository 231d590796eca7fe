/*
 * Carries out chat commands for the window and runs a reply from request to file operations.
 * Streaming requests start on the calling thread, which builds the messages and the progress
 * reporter, then hand the stream to a worker. That worker collects the whole reply while posting
 * batches of it to the transcript, and afterwards queues the reply's operations as a second job
 * that waits for the turn lock. The engine's stop event links the two sides: the stop command sets
 * it and the reading loop checks it before each chunk. Boolean results of queued jobs mean that a
 * worker started, not that its work succeeded.
 */
#include "ui/controllers/chat_controller.h"

#include <spdlog/spdlog.h>

#include <QCoreApplication>
#include <QThread>
#include <algorithm>
#include <chrono>
#include <mutex>
#include <stdexcept>

#include "core/turn/agent_state.h"
#include "core/turn/agent_ui_port.h"
#include "core/turn/chat_tags.h"
#include "core/turn/completion_services.h"
#include "core/agent/followup_controller.h"
#include "core/agent/guarded_step.h"
#include "core/agent/reply_batcher.h"
#include "core/agent/reply_executor.h"
#include "core/agent/transcript_text.h"
#include "core/agent/turn_engine.h"
#include "core/agent/turn_services.h"
#include "core/agent/worker_threads.h"
#include "core/common/json_io.h"
#include "core/common/text_utils.h"
#include "core/config/settings_access.h"
#include "core/engine/ai_engine.h"
#include "core/engine/chat_stream.h"
#include "core/logging/qstring_format.h"
#include "core/protocol/plain_value.h"
#include "core/protocol/tool_call_format.h"
#include "core/common/timestamps.h"
#include "core/engine/model_message.h"
#include "core/session/chat_history.h"
#include "core/tracking/ai_operation_tracker.h"
#include "core/tracking/interactive_options_manager.h"
#include "core/workspace/file_manager.h"
#include "ui/controllers/controller_host.h"
#include "ui/panels/panel_seams.h"

namespace zelo::ui::controllers {
using agent::guarded;
using tracking::ProgressStage;

ChatController::ChatController(engine::AIEngine& ai_engine, workspace::FileManager& file_manager,
                               ControllerHost& main_window)
    : progress_tracker(tracking::get_ai_tracker()),
      ai_engine_(ai_engine),
      file_manager_(file_manager),
      main_window_(main_window) {}

void ChatController::clear_chat() {
  main_window_.clear_project_chat_state(/*clear_messages=*/true);
  if (auto* state = main_window_.agent_state()) state->set_current_chat_index(std::nullopt);
  guarded("Engine cache reset failed", [&] {
    ai_engine_.read_files_cache.clear();
    ai_engine_.failed_reads_cache.clear();
  });
  _clear_chat_auxiliary_surfaces(/*log_todo_errors=*/true);
}

void ChatController::_clear_chat_auxiliary_surfaces(bool log_todo_errors) {
  try {
    main_window_.clear_todo_list();
  } catch (const std::exception& e) {
    if (log_todo_errors) spdlog::debug("Error clearing todo list: {}", e.what());
  } catch (...) {
    if (log_todo_errors) spdlog::debug("Error clearing todo list: unknown error");
  }
  guarded("Terminal output clear failed", [&] {
    if (auto* terminal = main_window_.terminal_view()) terminal->clear_output();
  });
  guarded("Output panel clear failed", [&] {
    if (auto* panels = main_window_.panel_manager()) panels->clear_output();
  });
}

void ChatController::stop_generation() { ai_engine_.stop_event.set(); }

void ChatController::stop_chat() {
  // The event is set before any window work, so the reading loop can end even while the button and
  // the closing line are still being dealt with.
  stop_generation();
  main_window_.set_stop_button_visible(false);
  // A turn on its way writes the line itself once its reply is shown; else
  // it goes behind whatever the workers have posted already.
  if (auto* state = main_window_.agent_state(); state && state->defer_stop_line()) return;
  main_window_.post_chat_line(QString::fromUtf8(agent::kGenerationStoppedLine), QStringLiteral("system"));
}

void ChatController::start_new_chat() {
  // With a project open, the session is saved before anything is cleared, so that the old thread
  // is stored first. A failed save is logged and the new chat starts all the same.
  if (file_manager_.root_path()) {
    try {
      main_window_.save_session();
    } catch (const std::exception& e) {
      spdlog::debug("Error saving session: {}", e.what());
    }
  }
  // Passing false keeps the stored messages. The marker appended below then divides the old thread
  // from the new one inside the same history, and the second save has to follow it to include it.
  main_window_.clear_project_chat_state(/*clear_messages=*/false);
  _clear_chat_auxiliary_surfaces();
  main_window_.update_chat(QStringLiteral("System: New chat started.\n"), QStringLiteral("system"));
  if (auto* history = main_window_.chat_messages())
    history->append(session::ChatMessage::new_chat_marker(session::chat_timestamp_now()));
  try {
    main_window_.save_session();
  } catch (const std::exception& e) {
    spdlog::debug("Error saving session after new chat marker: {}", e.what());
  }
  main_window_.focus_chat_input();
}

void ChatController::add_output_message(const QString& text, const QString& tag) {
  guarded("Output fan-out: the terminal panel failed", [&] {
    // The terminal gets an added line break because it appends raw text; the Output panel and the
    // transcript receive the text unchanged.
    if (auto* terminal = main_window_.terminal_view()) terminal->append_output(text + QLatin1Char('\n'), tag);
  });
  guarded("Output fan-out: the output panel failed", [&] {
    if (auto* panels = main_window_.panel_manager()) panels->add_output(text);
  });
  main_window_.update_chat(text, tag);
}

void ChatController::add_problem_message(const QString& text, const QString& severity) {
  // The comparison is exact and case-sensitive: "ERROR" gives the error tag, while "error" or
  // "WARNING" gives the warning tag.
  const QString tag = severity == QLatin1String("ERROR") ? QStringLiteral("error") : QStringLiteral("warning");
  guarded("Problem fan-out: the terminal panel failed", [&] {
    if (auto* terminal = main_window_.terminal_view())
      terminal->append_output(QStringLiteral("[%1] %2\n").arg(severity, text), tag);
  });
  guarded("Problem fan-out: the problems panel failed", [&] {
    if (auto* panels = main_window_.panel_manager()) panels->add_problem(severity, text);
  });
  // Both values go into one arg() call, which fills the places in a single pass. A "%2" inside the
  // severity is therefore not replaced by the text, as it could be with chained calls.
  main_window_.update_chat(QStringLiteral("[%1]: %2").arg(severity, text), tag);
}

// ---------------------------------------------------------------------------
// The send pipeline

nlohmann::ordered_json ChatController::_build_context(const QString& prompt, const nlohmann::ordered_json& context) {
  constexpr qsizetype kShownLines = 50;
  QString content = prompt;
  const QString editor = protocol::plain_text(protocol::plain_get(context, "editor_content"));
  // A continuation goes out without the file excerpt, even when the context carries editor text.
  if (!editor.isEmpty() && !protocol::plain_truthy(protocol::plain_get(context, "is_continuation"))) {
    QString file = protocol::plain_text(protocol::plain_get(context, "current_file"));
    if (file.isEmpty()) file = QStringLiteral("Unknown");
    QStringList lines = editor.split(QLatin1Char('\n'));
    // Splitting "a\nb\n" gives "a", "b" and an empty string. Without this step a file of exactly
    // 50 lines with a final break would count as 51 and announce one more line.
    if (editor.endsWith(QLatin1Char('\n'))) lines.removeLast();  // the last line's break starts no line
    QStringList numbered;
    for (qsizetype i = 0; i < std::min<qsizetype>(kShownLines, lines.size()); ++i) {
      // The number is filled in first and the source line last, so a "%1" or "%2" within the line
      // stays as it is.
      numbered << QStringLiteral("%1: %2").arg(i + 1).arg(lines.at(i));
    }
    // For 60 lines, the loop numbers 1 to 50 and this adds "... (and 10 more lines)", telling the
    // model that the excerpt is cut.
    if (lines.size() > kShownLines) {
      numbered << QStringLiteral("... (and %1 more lines)").arg(lines.size() - kShownLines);
    }
    content += QStringLiteral("\n\n[Current Open File: %1]:\n```\n%2\n```\n").arg(file, numbered.join(QLatin1Char('\n')));
  }
  return nlohmann::ordered_json::array({{{"role", "user"}, {"content", content.toStdString()}}});
}

// Chooses between two roads by the is_continuation flag. An ordinary prompt goes to the window's
// send road; a continuation needs the turn services and a free follow-up slot, and returns false
// without either.
bool ChatController::send_message(const QString& prompt, const nlohmann::ordered_json& context) {
  if (!protocol::plain_truthy(protocol::plain_get(context, "is_continuation"))) {
    return main_window_.send_chat_prompt(prompt);
  }
  agent::TurnServices* turn = main_window_.agent_roads().turn;
  if (!turn) return false;
  const bool started = turn->followups().start_continuation_thread(
      [prompt](const turn::FollowupLaunch& launch) { launch.enter_turn(prompt); },
      turn::ContinuationSource::length_limit);
  if (!started) spdlog::info("Continuation not started: the follow-up slot is taken");
  return started;
}

QString ChatController::_process_stream(engine::ChatStream& stream, tracking::ProgressReporter* reporter) {
  constexpr int kChunksPerReport = 50;
  turn::AgentUiPort* ui = main_window_.agent_roads().ui;
  // Without an agent port, nothing is shown, but reading and collecting the reply go on as usual.
  const auto show = [ui](const QString& batch) {
    if (!ui || batch.isEmpty()) return;
    for (const QString& piece : agent::transcript_pieces(batch)) ui->append_to_chat(piece, QStringLiteral("ai"));
  };
  agent::ReplyBatcher batches;
  // What the batches held back goes out in pieces, then the line that says
  // how much of a long reply the transcript does not show.
  const auto finish = [&] {
    for (const QString& piece : batches.flush()) show(piece);
    if (ui && batches.withheld() > 0)
      ui->update_chat(agent::withheld_reply_line(batches.shown(), batches.withheld()), turn::chat_tags::kSystem,
                      std::nullopt);
  };
  QString reply;
  int chunks = 0;
  try {
    for (;;) {
      // The stop event is checked before the next chunk is requested, so a stop that arrives while
      // next() is waiting takes effect once that call returns. Cancelling the reporter before
      // leaving the loop is what the completion step below relies on.
      if (ai_engine_.stop_event.is_set()) {
        if (reporter) reporter->cancel();
        break;
      }
      const std::optional<engine::ChatStreamChunk> chunk = stream.next();
      if (!chunk) break;
      // Chunks are counted only when there is a reporter, and records without text count too. At
      // chunk 50 the value is 50 / 10 = 5 percent; from chunk 950 on it stays at 95, since the
      // length of the reply is not known in advance.
      if (reporter && ++chunks % kChunksPerReport == 0) {
        reporter->update_progress(ProgressStage::EXECUTING, std::min(95.0, chunks / 10.0),
                                  QStringLiteral("Receiving response... (%1 chunks)").arg(chunks));
      }
      if (chunk->content && !chunk->content->isEmpty()) {
        // The full text is gathered here independently of the batcher. Text that the transcript
        // withholds from a long reply is still part of what the operations step and the caller
        // receive.
        reply += *chunk->content;
        if (auto batch = batches.add(*chunk->content, std::chrono::steady_clock::now())) show(*batch);
      }
      // The final record is tested after its content has been taken, so text that arrives together
      // with done is not lost.
      if (chunk->done) break;
    }
  } catch (const std::exception& e) {
    spdlog::error("Stream processing error: {}", e.what());
    // Held-back text is flushed before the error line is written, so the partial reply stands
    // above the error in the transcript. This path returns without running operations from the
    // broken reply.
    finish();
    const QString error = QString::fromUtf8(e.what());
    if (reporter) reporter->complete(false, QStringLiteral("Stream error: %1").arg(error));
    if (ui) ui->update_chat(QStringLiteral("\n[Stream Error]: %1\n").arg(error), turn::chat_tags::kError, std::nullopt);
    return reply;
  }
  finish();
  if (reporter) reporter->start_stage(ProgressStage::VERIFYING, QStringLiteral("Processing response..."));
  // A blank reply is never handed on. True here means that a worker took the operations, so the
  // success message below can appear before they have run. A reply cut short by the stop event
  // also passes through this step.
  const bool operations = !common::py_strip(reply).isEmpty() && _execute_atomic_operations(reply);
  // A stopped request stays "Cancelled by user", whatever its partial
  // reply held.
  if (reporter && !reporter->is_cancelled()) {
    reporter->complete(true, operations ? QStringLiteral("Response processed successfully")
                                        : QStringLiteral("No operations to execute"));
  }
  return reply;
}

// Starts a named worker that runs the work once the turn lock is held, so that it does not overlap
// a turn using the same lock. Returns false when the turn services or workers are absent. The
// callers capture their turn pointer without testing it and depend on that check to keep the work
// from running with a null one.
bool ChatController::run_under_turn_lock(const std::string& name, std::function<void()> work) {
  const ControllerHost::AgentRoads roads = main_window_.agent_roads();
  if (!roads.turn || !roads.workers) return false;
  agent::TurnEngine* turn = &roads.turn->turn();
  // The worker's shutdown event goes along to the turn engine, which takes the lock on the job's
  // behalf. The work is moved into the job because this call returns before the job has
  // necessarily run.
  return roads.workers->start(name, [turn, name, work = std::move(work)](const common::StopEvent& shutdown) {
    turn->run_under_turn_lock(shutdown, name, work);
  });
}

// The reply is copied into the job, as the caller's string may be gone when the worker gets the
// lock. File operations and questions share one job, so both run within a single hold of the lock.
bool ChatController::_execute_atomic_operations(const QString& full_response) {
  if (common::py_strip(full_response).isEmpty()) return false;
  agent::TurnServices* turn = main_window_.agent_roads().turn;
  // The executor's completion stage runs after the reply's files are
  // written; the questions follow, as they follow a turn's reply.
  return run_under_turn_lock("chat_reply_operations", [turn, full_response] {
    agent::ReplyExecutor& executor = turn->executor();
    executor.begin_reply();
    executor.execute_atomic_file_operations(full_response, /*truncated=*/false);
    turn->turn()._parse_and_execute_interactive_calls(full_response);
  });
}

bool ChatController::_check_completion_after_operation() {
  agent::TurnServices* turn = main_window_.agent_roads().turn;
  return run_under_turn_lock("chat_completion_check", [turn] {
    turn::CompletionServices& completion = turn->completion();
    try {
      completion.sync_effectively_ready_todo_tasks();
    } catch (const std::exception& e) {
      // A failed sync is logged and does not end the job; the announcement below still runs on the
      // state as it stands.
      spdlog::error("Completion check error: {}", e.what());
    }
    completion.announce_completed_todo_state();
  });
}

// Runs the question step alone, without the file operations, for a reply whose tool calls are not
// to be executed here.
bool ChatController::_parse_and_execute_interactive_calls(const QString& reply) {
  if (common::py_strip(reply).isEmpty()) return false;
  agent::TurnServices* turn = main_window_.agent_roads().turn;
  return run_under_turn_lock("chat_interactive_calls",
                             [turn, reply] { turn->turn()._parse_and_execute_interactive_calls(reply); });
}

bool ChatController::_process_todo_list(const QString& text) {
  if (common::py_strip(text).isEmpty()) return false;
  agent::TurnServices* turn = main_window_.agent_roads().turn;
  return run_under_turn_lock("chat_todo_list", [turn, text] { turn->completion().process_todo_lists_from_ai({text}); });
}

// The is_continuation flag sends this down the follow-up road, so the result is false when the
// slot is already taken.
bool ChatController::continue_generation(const QString& last_response_tail) {
  return send_message(ai_engine_._build_continuation_base_prompt(),
                      {{"is_continuation", true}, {"last_response_tail", last_response_tail.toStdString()}});
}

namespace {

// Whether questions may be put to the user. A setting that cannot be read
// does not stop them: the model's question would otherwise vanish unseen.
// `kind` names the question in the log ("question", "confirm").
bool chat_questions_enabled(const char* kind) {
  const common::Result<bool> enabled = config::read_setting_bool("interactive_options_enabled", true);
  if (!enabled) {
    spdlog::warn("[SECURITY] Could not check interactive_options setting: {}", enabled.error());
    return true;
  }
  if (!*enabled) spdlog::info("[SECURITY] Interactive options disabled in settings, skipping {}", kind);
  return *enabled;
}

// A question blocks until the UI thread delivers its answer; asked there,
// it could only time out with the window frozen.
void refuse_question_on_ui_thread() {
  const QCoreApplication* app = QCoreApplication::instance();
  // Without an application object there is no UI thread to compare with, and the question is let
  // through.
  if (app && QThread::currentThread() == app->thread())
    throw std::logic_error("a question cannot wait on the UI thread, which delivers its answer");
}

}  // namespace

std::optional<QString> ChatController::ask_user_option(const QString& question, const nlohmann::ordered_json& options,
                                                       int timeout) {
  // The setting is checked before the thread, so with questions turned off a call from the UI
  // thread returns nothing and logs no error.
  if (!chat_questions_enabled("question")) return std::nullopt;
  try {
    // The refusal is thrown inside the try block, so it is logged and turned into an empty answer
    // instead of reaching the caller.
    refuse_question_on_ui_thread();
    const auto answer = tracking::get_interactive_manager().ask_single_choice(question, options, timeout);
    if (!answer) return std::nullopt;
    // A string answer is returned without JSON quotes; another kind of value is written as JSON
    // text, so the number 2 becomes "2".
    return answer->is_string() ? QString::fromStdString(answer->get<std::string>())
                               : QString::fromStdString(common::dump_json(*answer, -1, false));
  } catch (const std::exception& e) {
    spdlog::error("[SECURITY] Interactive question error: {}", e.what());
    return std::nullopt;
  }
}

// An empty result means that no answer was obtained, which callers must keep apart from false, an
// answer other than yes. A plain truth test on the optional would confuse the two.
std::optional<bool> ChatController::ask_user_confirm(const QString& question, int timeout) {
  if (!chat_questions_enabled("confirm")) return std::nullopt;
  try {
    refuse_question_on_ui_thread();
    return tracking::get_interactive_manager().ask_confirm(question, timeout);
  } catch (const std::exception& e) {
    spdlog::error("[SECURITY] Confirm question error: {}", e.what());
    return std::nullopt;
  }
}

void ChatController::set_ui_callback_for_interactive(std::function<void(const tracking::QuestionRequest&)> callback) {
  ai_engine_.set_interactive_ui_callback(std::move(callback));
}

QString ChatController::_auto_encode_to_base64(const QString& reply) {
  return protocol::encode_parameter_values_base64(reply);
}

// ---------------------------------------------------------------------------
// The request road that reports its progress

tracking::ProgressReporter::Callback ChatController::_chat_progress_callback(std::function<void(const QString&)> write) {
  // The reporter calls it under its own lock, one state at a time, so the
  // last line needs no lock of its own.
  auto last = std::make_shared<QString>();
  return [write = std::move(write), last](const tracking::ProgressState& state) {
    // The bounds are exclusive, so states at 0 and 100 percent write no line. The negated form
    // also drops a percent that is not a number, since both comparisons are then false.
    if (!(state.percent > 0.0 && state.percent < 100.0)) return;
    const QString line =
        QStringLiteral("⏳ %1 (%2%)\n").arg(state.message, QString::asprintf("%.0f", state.percent));
    // The comparison is made on the rounded line. With the same message, 12.2 and 12.4 percent
    // both read "(12%)", and the second one is dropped.
    if (line == *last) return;
    *last = line;
    write(line);
  };
}

bool ChatController::send_message_with_progress(const QString& prompt, const nlohmann::ordered_json& context) {
  const auto epoch_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::system_clock::now().time_since_epoch())
                            .count();
  const QString operation_id = QStringLiteral("chat_%1").arg(epoch_ms);
  // Recorded before anything can fail, so it also names a request that never left.
  current_operation_id = operation_id;
  const ControllerHost::AgentRoads roads = main_window_.agent_roads();
  turn::AgentUiPort* ui = roads.ui;
  // Declared outside the try block so that the handler below can fail the operation. It is still
  // null there when start_operation itself throws.
  std::shared_ptr<tracking::ProgressReporter> reporter;
  try {
    reporter = progress_tracker.start_operation(operation_id, 100, ProgressStage::INITIALIZING,
                                                QStringLiteral("Initializing AI chat..."));
    // The lines go through the agent port: the worker's states and the
    // stream's text reach the transcript in the order they were made.
    reporter->set_callback(_chat_progress_callback([ui](const QString& line) {
      if (ui) ui->update_chat(line, QStringLiteral("progress"), std::nullopt);
    }));
    reporter->start_stage(ProgressStage::ANALYZING, QStringLiteral("Building context..."));
    // The messages are built on the calling thread and moved into the worker, which then needs
    // neither the prompt nor the caller's context.
    engine::ModelMessages messages = engine::messages_from_json(_build_context(prompt, context));
    reporter->update_progress(ProgressStage::PLANNING, 50, QStringLiteral("Sending to AI..."));
    // Thrown rather than returned, so that this case also fails the operation and writes an error
    // line through the handler below.
    if (!roads.workers || !ui) throw std::runtime_error("the window's workers are not built yet");
    const bool started = roads.workers->start(
        "chat_send_with_progress",
        [this, reporter, ui, messages = std::move(messages)](const common::StopEvent&) {
          // The worker needs its own handler because an exception on its thread cannot reach the
          // one around start(). By then the function may already have returned true, so a late
          // failure shows in the tracker and the transcript alone.
          try {
            reporter->start_stage(ProgressStage::EXECUTING, QStringLiteral("AI processing..."));
            std::unique_ptr<engine::ChatStream> stream = ai_engine_.chat_stream(messages);
            // When the engine gives no stream, an empty one takes its place. The reply is then
            // blank, no operations start, and the request completes with "No operations to
            // execute" unless it was cancelled.
            engine::ChunkListStream nothing(std::vector<engine::ChatStreamChunk>{});
            _process_stream(stream ? *stream : nothing, reporter.get());
          } catch (const std::exception& e) {
            const QString error = QString::fromUtf8(e.what());
            spdlog::error("Chat request error: {}", e.what());
            reporter->complete(false, QStringLiteral("Error: %1").arg(error));
            ui->update_chat(QStringLiteral("\n[Error]: %1\n").arg(error), turn::chat_tags::kError, std::nullopt);
          }
        });
    if (!started) throw std::runtime_error("the request's worker did not start (the window is closing)");
    return true;
  } catch (const std::exception& e) {
    const QString error = QString::fromUtf8(e.what());
    spdlog::error("Send message error: {}", e.what());
    if (reporter) reporter->complete(false, QStringLiteral("Error: %1").arg(error));
    // This line goes straight to the window, since the agent port may be the very thing that was
    // absent.
    main_window_.update_chat(QStringLiteral("\n[Error]: %1\n").arg(error), turn::chat_tags::kError);
    return false;
  }
}

}  // namespace zelo::ui::controllers
