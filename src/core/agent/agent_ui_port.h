#pragma once
// What worker threads (the agent turn, snapshots, terminal readers) may ask
// of the main window.
//
// Every operation may be called from any thread and returns at once: the
// window's implementation posts the call, with its arguments copied, to the
// UI thread (post_to_ui), where calls run in the order they were made. Once
// the window is gone the calls do nothing. Nothing here reads a widget; what
// workers need to read of the window sits in WindowMirror.
//
// The agent turn adds the operations it needs as it lands.
#include <QString>
#include <optional>

#include "core/agent/message_type.h"
#include "core/tracking/question_request.h"

namespace zelo::agent {

class AgentUiPort {
 public:
  virtual ~AgentUiPort() = default;

  // --- transcript ---
  // Appends a line with a display tag (user, ai, thought, system, error,
  // warning, success, or any other name for the default look); a user line
  // given the key of its history entry gets its restore button.
  virtual void update_chat(const QString& text, const QString& tag,
                           const std::optional<QString>& message_key = std::nullopt) = 0;
  // Appends text as it is, thought sections styled as thoughts.
  virtual void append_to_chat(const QString& text, const QString& tag = QStringLiteral("ai")) = 0;
  // Deletes the transcript's last line.
  virtual void remove_last_line() = 0;

  // --- chat input ---
  // Unlocks the input, the send and "+" buttons, shows the placeholder when
  // the input is empty and focuses it.
  virtual void enable_chat_input() = 0;
  // Refreshes the role and model texts under the input.
  virtual void refresh_chat_input_footer() = 0;
  // Shows or hides the Stop button of the chat header.
  virtual void set_stop_button_visible(bool visible) = 0;

  // --- feedback ---
  virtual void play_notification_sound() = 0;
  // The status line (4 seconds), or the transcript without one.
  virtual void show_message(const QString& text, MessageType type = MessageType::Info) = 0;

  // --- workspace ---
  // Refreshes the explorer.
  virtual void refresh_sidebar() = 0;
  // Opens the file the agent changed last, after `delay_ms` on the UI
  // thread, without taking the focus.
  virtual void open_last_modified_file(const QString& path, int delay_ms = 0) = 0;

  // --- questions and output ---
  // Shows a question of the model with its option buttons.
  virtual void handle_ai_question(const tracking::QuestionRequest& question) = 0;
  // A terminal output line (tag "output", or "ERROR" for the error stream)
  // for the window's output fan-out.
  virtual void add_output_message(const QString& text, const QString& tag = QStringLiteral("output")) = 0;
};

}  // namespace zelo::agent
