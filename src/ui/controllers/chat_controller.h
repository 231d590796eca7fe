#pragma once
// The chat commands that the window's buttons and the terminal's output
// reach through the controller facade: clear the chat, stop a reply, start
// a new chat, and fan output and problem messages out to the terminal
// panel, the bottom panels and the transcript.
//
// Built by the facade once the window has its engine and file manager.
// UI thread only. No operation raises: a panel, the todo list or a cache
// that fails is skipped (todo failures logged where asked), and a session
// save that fails is logged at debug level.
#include <QString>

namespace zelo::engine {
class AIEngine;
}
namespace zelo::workspace {
class FileManager;
}

namespace zelo::ui::controllers {

class ControllerHost;

class ChatController {
 public:
  ChatController(engine::AIEngine& ai_engine, workspace::FileManager& file_manager, ControllerHost& main_window)
      : ai_engine_(ai_engine), file_manager_(file_manager), main_window_(main_window) {}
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

  engine::AIEngine& ai_engine() const { return ai_engine_; }
  workspace::FileManager& file_manager() const { return file_manager_; }

 private:
  void _clear_chat_auxiliary_surfaces(bool log_todo_errors = false);

  engine::AIEngine& ai_engine_;
  workspace::FileManager& file_manager_;
  ControllerHost& main_window_;
};

}  // namespace zelo::ui::controllers
