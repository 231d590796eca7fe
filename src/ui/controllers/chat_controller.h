#pragma once
// The chat commands that the window's buttons and the terminal's output
// reach through the controller facade.
//
// Built by the facade once the window has its engine and file manager.
// This holds the operations the window calls today (stop, output fan-out);
// the chat panel adds clear and new chat. UI thread only.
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

  // Sets the engine's stop event; a streaming reply ends at its next chunk.
  void stop_generation();
  // The user's stop: stop_generation, the Stop button hidden, and the line
  // "\n[System: Generation stopped by user.]\n" (tag system).
  void stop_chat();
  // Terminal output that no command claims: the text and a line break to the
  // terminal panel under `tag`, the text to the Output panel and to the
  // transcript under `tag`. Panel failures are ignored.
  void add_output_message(const QString& text, const QString& tag = QStringLiteral("output"));

  engine::AIEngine& ai_engine() const { return ai_engine_; }
  workspace::FileManager& file_manager() const { return file_manager_; }

 private:
  engine::AIEngine& ai_engine_;
  workspace::FileManager& file_manager_;
  ControllerHost& main_window_;
};

}  // namespace zelo::ui::controllers
