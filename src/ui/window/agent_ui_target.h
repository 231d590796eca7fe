#pragma once
// The window's own, UI-thread side of the agent port (turn::AgentUiPort):
// WindowAgentUiPort posts every worker call here, and each is carried out
// on the window's widgets. Included by the window's own sources.
#include "core/turn/agent_ui_port.h"
#include "ui/chat/chat_transcript.h"
#include "ui/window/main_window.h"

namespace zelo::ui::window {

class MainWindow::AgentUiTarget final : public turn::AgentUiPort {
 public:
  explicit AgentUiTarget(MainWindow& window) : w_(window) {}
  void update_chat(const QString& text, const QString& tag, const std::optional<QString>& message_key) override {
    w_._update_chat(text, tag, message_key);
  }
  void append_to_chat(const QString& text, const QString& tag) override { w_._append_to_chat(text, tag); }
  void show_thinking_line() override {
    if (w_.chat_history) w_.chat_history->show_thinking_line(QString::fromUtf8(turn::kThinkingLine));
  }
  void remove_thinking_line() override {
    if (w_.chat_history) w_.chat_history->remove_thinking_line();
  }
  void enable_chat_input() override { w_._enable_chat_input(); }
  void refresh_chat_input_footer() override { w_._refresh_chat_input_footer(); }
  void set_stop_button_visible(bool visible) override { w_.set_stop_button_visible(visible); }
  void play_notification_sound() override { w_._play_notification_sound(); }
  void show_message(const QString& text, turn::MessageType type) override { w_.show_message(text, type); }
  void save_session() override { w_.save_session(); }
  void turn_over() override { w_.on_turn_over(); }
  void refresh_sidebar() override {
    w_._refresh_sidebar_safe();
    // The turn wrote files: the open one among them is shown as written
    // (also where no watcher runs).
    w_.sync_open_file_with_disk(MainWindow::DiskSyncTrigger::OwnWrite);
  }
  void ensure_terminal_running() override { w_._ensure_terminal_running(); }
  // The port applied the delay already.
  void refresh_diagnostics_after_ai(int) override { w_._refresh_diagnostics_after_ai(); }
  // The port applied the delay already.
  void open_last_modified_file(const QString& path, int) override { w_._open_last_modified_file(path); }
  // The port applied the delay already.
  void focus_chat_input(int) override { w_.focus_chat_input(); }
  void handle_ai_question(const tracking::QuestionRequest& question) override { w_._display_ai_question(question); }
  void display_interactive_question(const QString& question,
                                    const std::vector<tracking::UserOption>& options) override {
    w_._display_interactive_question(question, options);
  }
  void add_output_message(const QString& text, const QString& tag) override { w_.add_output_message(text, tag); }

 private:
  MainWindow& w_;
};

}  // namespace zelo::ui::window
