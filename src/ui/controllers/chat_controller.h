#pragma once
// The chat commands that the window's buttons and the terminal's output
// reach through the controller facade: clear the chat, stop a reply, start
// a new chat, and fan output and problem messages out to the terminal
// panel, the bottom panels and the transcript.
//
// Its own send pipeline (send, stream reading, the reply's operations, a
// todo list, the completion check, continuation, questions) hands each step
// to the live road that does that work for the chat panel: the send road,
// the reply executor and the turn's questions, the todo and completion
// steps, the follow-up slot, the process-wide question manager. Only the
// request's messages with the open file are built here. Beside it stands
// a request road of its own that streams the engine's reply on a worker
// and reports the request's progress through the process-wide operation
// tracker. Nothing in the window calls either.
//
// Built by the facade once the window has its engine and file manager.
// UI thread, except where a member says otherwise. No operation raises: a
// panel, the todo list or a cache that fails is skipped (todo failures
// logged where asked), and a session save that fails is logged at debug
// level.
#include <QString>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "core/tracking/progress_reporter.h"

namespace zelo::engine {
class AIEngine;
class ChatStream;
}
namespace zelo::tracking {
class AIOperationTracker;
struct QuestionRequest;
}
namespace zelo::workspace {
class FileManager;
}

namespace zelo::ui::controllers {

class ControllerHost;

class ChatController {
 public:
  // Takes the process-wide operation tracker (tracking::get_ai_tracker).
  ChatController(engine::AIEngine& ai_engine, workspace::FileManager& file_manager, ControllerHost& main_window);
  ChatController(const ChatController&) = delete;
  ChatController& operator=(const ChatController&) = delete;

  // Empties the chat history and the transcript, forgets the chat index,
  // empties the engine's read caches and the todo list, the terminal
  // output and the Output panel. Writes nothing and saves nothing.
  void clear_chat();
  // Sets the engine's stop event; a streaming reply ends at its next chunk.
  void stop_generation();
  // The user's stop: stop_generation, the Stop button hidden, and the line
  // "\n[System: Generation stopped by user.]\n" (tag system) under the
  // reply: a running turn writes it once its last output is posted, else
  // it is queued behind what the workers posted.
  void stop_chat();
  // A new thread in the same history: saves (with a project open), empties
  // the transcript only, clears the todo list and the output surfaces,
  // writes "System: New chat started.\n", appends the system marker
  // "New chat started.", saves again and focuses the input.
  void start_new_chat();
  // Terminal output that no command claims: the text and a line break to the
  // terminal panel under `tag`, the text to the Output panel and to the
  // transcript under `tag`.
  void add_output_message(const QString& text, const QString& tag = QStringLiteral("output"));
  // A problem: "[{severity}] {text}\n" to the terminal panel (error or
  // warning), a runtime problem to the Problems panel, "[{severity}]: {text}"
  // to the transcript (error for ERROR, else warning).
  void add_problem_message(const QString& text, const QString& severity = QStringLiteral("ERROR"));

  // --- the send pipeline ---
  // The messages a request goes out with: one user message. With the
  // editor's text in `context` ("editor_content", not on a continuation,
  // "is_continuation"), the prompt is followed by a blank line,
  // "[Current Open File: {current_file}]:" ("Unknown" without a name) and
  // the text's first 50 lines numbered "{n}: {line}" between lines of
  // three backticks, with "... (and {m} more lines)" when there are more.
  static nlohmann::ordered_json _build_context(const QString& prompt, const nlohmann::ordered_json& context = nullptr);
  // Sends `prompt` as the user's request through the window's send road
  // (the input takes it unless a turn runs). With "is_continuation" set in
  // `context`, the prompt continues the current request as a follow-up
  // turn instead (false when the follow-up slot is taken). The turn
  // gathers the open file's context itself.
  bool send_message(const QString& prompt, const nlohmann::ordered_json& context = nullptr);
  // Reads a reply stream on the calling thread (a worker): its text reaches
  // the transcript in batches (at most one each 0.1 s), reading ends at the
  // engine's stop event or a final record, and a reply with text goes to
  // _execute_atomic_operations. The reply read; a stream that fails is
  // reported ("[Stream Error]: ...") and gives what was read before.
  // With a `reporter`: every 50 records "Receiving response... ({n}
  // chunks)" (executing, at min(95, n / 10) percent of the stage); the stop
  // event cancels the operation, which then stays cancelled; after the
  // stream "Processing response..." (verifying), then completed with
  // "Response processed successfully" or "No operations to execute", or
  // failed with "Stream error: {error}".
  QString _process_stream(engine::ChatStream& stream, tracking::ProgressReporter* reporter = nullptr);
  // The reply's tool calls through the reply executor, then its questions,
  // as a turn runs them: on a worker that first takes the turn lock. False
  // when there is nothing to run or no worker could start.
  bool _execute_atomic_operations(const QString& full_response);
  // A todo list's text to the turn's todo steps, under the turn lock on a
  // worker. False when none started.
  bool _process_todo_list(const QString& text);
  // After a file operation: the turn's completion steps judge the todo
  // tasks from the files on disk (the last one done stops the reply through
  // the completion gate) and announce a finished list, under the turn lock
  // on a worker. False when none started.
  bool _check_completion_after_operation();
  // The reply's questions (ask_user_option calls) shown as the turn shows
  // them, under the turn lock on a worker. False when there is nothing to
  // read or none started.
  bool _parse_and_execute_interactive_calls(const QString& reply);
  // Continues the current request with the engine's continuation prompt.
  bool continue_generation(const QString& last_response_tail);
  // Questions through the process-wide question manager; each blocks its
  // (worker) thread until the answer or the time-out. With the setting
  // interactive_options_enabled off nothing is asked; a setting that cannot
  // be read is logged and the question asked anyway. On the UI thread,
  // which delivers the answer, and on any failure (logged) the answer is
  // nothing.
  // A single choice: the chosen id, or nothing.
  std::optional<QString> ask_user_option(const QString& question, const nlohmann::ordered_json& options,
                                         int timeout = 300);
  // Yes or no: true for "yes", false for another answer, nothing after the
  // time-out.
  std::optional<bool> ask_user_confirm(const QString& question, int timeout = 300);
  // The question manager's UI callback (the engine sets it).
  void set_ui_callback_for_interactive(std::function<void(const tracking::QuestionRequest&)> callback);
  // The reply with each parameter value a reader could misread written as
  // Base64 (protocol::encode_parameter_values_base64).
  static QString _auto_encode_to_base64(const QString& reply);

  // --- the request road that reports its progress ---
  // Sends `prompt` (with the open file of `context`, see _build_context)
  // as the engine's streamed chat and reports the request through the
  // tracker as the operation "chat_{epoch ms}": "Initializing AI chat...",
  // "Building context..." (analyzing), "Sending to AI..." (planning, 50),
  // then on a worker "AI processing..." (executing) and _process_stream
  // with the reporter. Each state in between 0 and 100 percent shows in
  // the transcript (see _chat_progress_callback) through the window's
  // agent port, the reply streams there, and its operations run as a
  // turn's do. A failure fails the operation with "Error: {error}" and
  // writes "\n[Error]: {error}\n" (error); false when the request never
  // left (no worker could start).
  bool send_message_with_progress(const QString& prompt, const nlohmann::ordered_json& context = nullptr);
  // The road's progress callback: "⏳ {message} ({percent}%)\n" (no
  // decimals) to `write`, for a percent strictly between 0 and 100 and a
  // line that differs from the last one written.
  static tracking::ProgressReporter::Callback _chat_progress_callback(std::function<void(const QString&)> write);

  // The process-wide operation tracker.
  tracking::AIOperationTracker& progress_tracker;
  // The operation of the last request sent with its progress; nothing
  // before the first. UI thread.
  std::optional<QString> current_operation_id;

  engine::AIEngine& ai_engine() const { return ai_engine_; }
  workspace::FileManager& file_manager() const { return file_manager_; }

 private:
  void _clear_chat_auxiliary_surfaces(bool log_todo_errors = false);
  // Runs `work` on a worker of the window once it holds the turn lock.
  bool run_under_turn_lock(const std::string& name, std::function<void()> work);

  engine::AIEngine& ai_engine_;
  workspace::FileManager& file_manager_;
  ControllerHost& main_window_;
};

}  // namespace zelo::ui::controllers
