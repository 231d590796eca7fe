#include "ui/controllers/window_agent_ui_port.h"

#include "core/common/ui_poster.h"
#include "core/common/ui_scheduler.h"

namespace zelo::ui::controllers {

WindowAgentUiPort::WindowAgentUiPort(QObject* window, turn::AgentUiPort& ui_thread_target,
                                     std::shared_ptr<common::UiScheduler> scheduler)
    : window_(window), target_(ui_thread_target), scheduler_(std::move(scheduler)) {}

void WindowAgentUiPort::detach() { attached_->store(false); }

bool WindowAgentUiPort::attached() const { return attached_->load(); }

template <class Call>
void WindowAgentUiPort::post(Call call, int delay_ms) {
  if (!attached_->load()) return;
  // The QPointer is copied here and read on the UI thread only.
  auto run = [window = window_, target = &target_, attached = attached_, call = std::move(call)]() mutable {
    if (!attached->load() || window.isNull()) return;
    call(*target);
  };
  if (delay_ms > 0 && scheduler_) {
    scheduler_->call_later(delay_ms, std::move(run));
  } else {
    common::post_to_ui(std::move(run));
  }
}

void WindowAgentUiPort::update_chat(const QString& text, const QString& tag,
                                    const std::optional<QString>& message_key) {
  post([text, tag, message_key](turn::AgentUiPort& ui) { ui.update_chat(text, tag, message_key); });
}

void WindowAgentUiPort::append_to_chat(const QString& text, const QString& tag) {
  post([text, tag](turn::AgentUiPort& ui) { ui.append_to_chat(text, tag); });
}

void WindowAgentUiPort::show_thinking_line() {
  post([](turn::AgentUiPort& ui) { ui.show_thinking_line(); });
}

void WindowAgentUiPort::remove_thinking_line() {
  post([](turn::AgentUiPort& ui) { ui.remove_thinking_line(); });
}

void WindowAgentUiPort::enable_chat_input() {
  post([](turn::AgentUiPort& ui) { ui.enable_chat_input(); });
}

void WindowAgentUiPort::refresh_chat_input_footer() {
  post([](turn::AgentUiPort& ui) { ui.refresh_chat_input_footer(); });
}

void WindowAgentUiPort::set_stop_button_visible(bool visible) {
  post([visible](turn::AgentUiPort& ui) { ui.set_stop_button_visible(visible); });
}

void WindowAgentUiPort::play_notification_sound() {
  post([](turn::AgentUiPort& ui) { ui.play_notification_sound(); });
}

void WindowAgentUiPort::show_message(const QString& text, turn::MessageType type) {
  post([text, type](turn::AgentUiPort& ui) { ui.show_message(text, type); });
}

void WindowAgentUiPort::save_session() {
  post([](turn::AgentUiPort& ui) { ui.save_session(); });
}

void WindowAgentUiPort::ensure_terminal_running() {
  post([](turn::AgentUiPort& ui) { ui.ensure_terminal_running(); });
}

void WindowAgentUiPort::refresh_diagnostics_after_ai(int delay_ms) {
  post([](turn::AgentUiPort& ui) { ui.refresh_diagnostics_after_ai(0); }, delay_ms);
}

void WindowAgentUiPort::refresh_sidebar() {
  post([](turn::AgentUiPort& ui) { ui.refresh_sidebar(); });
}

void WindowAgentUiPort::open_last_modified_file(const QString& path, int delay_ms) {
  post([path](turn::AgentUiPort& ui) { ui.open_last_modified_file(path, 0); }, delay_ms);
}

void WindowAgentUiPort::handle_ai_question(const tracking::QuestionRequest& question) {
  post([question](turn::AgentUiPort& ui) { ui.handle_ai_question(question); });
}

void WindowAgentUiPort::display_interactive_question(const QString& question,
                                                     const std::vector<tracking::UserOption>& options) {
  post([question, options](turn::AgentUiPort& ui) { ui.display_interactive_question(question, options); });
}

void WindowAgentUiPort::add_output_message(const QString& text, const QString& tag) {
  post([text, tag](turn::AgentUiPort& ui) { ui.add_output_message(text, tag); });
}

}  // namespace zelo::ui::controllers
