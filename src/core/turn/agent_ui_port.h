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
// NullAgentUiPort does nothing; tests and benchmarks override what they
// watch.
#include <QString>
#include <optional>
#include <vector>

#include "core/turn/message_type.h"
#include "core/tracking/question_request.h"

namespace zelo::turn {

// The line a turn shows until its reply's first text arrives or it ends.
inline constexpr char kThinkingLine[] = "AI is thinking...\n";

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
  // Shows kThinkingLine (tag system) as the turn's own line.
  virtual void show_thinking_line() = 0;
  // Removes the line show_thinking_line wrote, wherever it stands now
  // (lines written after it stay); nothing when it is gone already.
  virtual void remove_thinking_line() = 0;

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

  // --- session ---
  // Saves the chat session (the window's session files).
  virtual void save_session() = 0;
  // A turn's last call, made after its end (AgentState::on_turn_end): what
  // it changed in the chat and posted before is applied once this runs, so
  // the window marks the turn settled (AgentState::on_turn_settled) and the
  // chat's changes that waited for it go ahead.
  virtual void turn_over() = 0;

  // --- workspace ---
  // Refreshes the explorer.
  virtual void refresh_sidebar() = 0;
  // Starts the terminal when it is not running.
  virtual void ensure_terminal_running() = 0;
  // Refreshes the diagnostics of the open files after `delay_ms`.
  virtual void refresh_diagnostics_after_ai(int delay_ms) = 0;
  // Opens the file the agent changed last, after `delay_ms` on the UI
  // thread, without taking the focus.
  virtual void open_last_modified_file(const QString& path, int delay_ms = 0) = 0;
  // Gives the chat input the focus, after `delay_ms` on the UI thread.
  virtual void focus_chat_input(int delay_ms = 0) = 0;

  // --- questions and output ---
  // Shows a question of the question manager with its option buttons.
  virtual void handle_ai_question(const tracking::QuestionRequest& question) = 0;
  // Shows a question a reply asked ("🤔 {question}" and one button per
  // option, replacing any question on screen); a press sends the option id
  // as the next request.
  virtual void display_interactive_question(const QString& question,
                                            const std::vector<tracking::UserOption>& options) = 0;
  // A terminal output line (tag "output", or "ERROR" for the error stream)
  // for the window's output fan-out.
  virtual void add_output_message(const QString& text, const QString& tag = QStringLiteral("output")) = 0;
};

class NullAgentUiPort : public AgentUiPort {
 public:
  void update_chat(const QString&, const QString&, const std::optional<QString>&) override {}
  void append_to_chat(const QString&, const QString&) override {}
  void show_thinking_line() override {}
  void remove_thinking_line() override {}
  void enable_chat_input() override {}
  void refresh_chat_input_footer() override {}
  void set_stop_button_visible(bool) override {}
  void play_notification_sound() override {}
  void show_message(const QString&, MessageType) override {}
  void save_session() override {}
  void turn_over() override {}
  void refresh_sidebar() override {}
  void ensure_terminal_running() override {}
  void refresh_diagnostics_after_ai(int) override {}
  void open_last_modified_file(const QString&, int) override {}
  void focus_chat_input(int) override {}
  void handle_ai_question(const tracking::QuestionRequest&) override {}
  void display_interactive_question(const QString&, const std::vector<tracking::UserOption>&) override {}
  void add_output_message(const QString&, const QString&) override {}
};

}  // namespace zelo::turn
