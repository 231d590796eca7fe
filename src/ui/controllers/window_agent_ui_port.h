#pragma once
// The window's side of AgentUiPort: every call is posted, with its
// arguments copied, to the UI thread (post_to_ui, or the UI scheduler for a
// delay), where it runs on the window's own UI-thread implementation.
//
// Calls without a delay wait in one queue and run in the order they were
// made, a few milliseconds' worth per turn of the event loop: a worker that
// posts faster than the window can show (a flood of reply text) never keeps
// the window from input, painting or a stop signal for longer than one
// call. A call that opens a dialog lets the calls after it run in the
// dialog's loop, as posted calls do.
//
// Once the window is gone (its QObject destroyed) or detach() was called
// (the window's shutdown), calls do nothing, also those already posted.
#include <QPointer>
#include <atomic>
#include <memory>

#include "core/turn/agent_ui_port.h"

class QObject;

namespace zelo::common {
class UiScheduler;
}

namespace zelo::ui::controllers {

class WindowAgentUiPort final : public turn::AgentUiPort {
 public:
  // `window` guards `ui_thread_target` (the window's implementation, which
  // lives as long as the window). The scheduler serves delayed calls.
  WindowAgentUiPort(QObject* window, turn::AgentUiPort& ui_thread_target,
                    std::shared_ptr<common::UiScheduler> scheduler);

  // From now on every call, also one already posted, does nothing.
  void detach();
  bool attached() const;

  void update_chat(const QString& text, const QString& tag, const std::optional<QString>& message_key) override;
  void append_to_chat(const QString& text, const QString& tag) override;
  void show_thinking_line() override;
  void remove_thinking_line() override;
  void enable_chat_input() override;
  void refresh_chat_input_footer() override;
  void set_stop_button_visible(bool visible) override;
  void play_notification_sound() override;
  void show_message(const QString& text, turn::MessageType type) override;
  void save_session() override;
  void turn_over() override;
  void refresh_sidebar() override;
  void ensure_terminal_running() override;
  void refresh_diagnostics_after_ai(int delay_ms) override;
  void open_last_modified_file(const QString& path, int delay_ms) override;
  void focus_chat_input(int delay_ms) override;
  void handle_ai_question(const tracking::QuestionRequest& question) override;
  void display_interactive_question(const QString& question,
                                    const std::vector<tracking::UserOption>& options) override;
  void add_output_message(const QString& text, const QString& tag) override;

 private:
  // Posts `call(target)` to the UI thread after `delay_ms`.
  template <class Call>
  void post(Call call, int delay_ms = 0);

  struct Queue;
  std::shared_ptr<Queue> queue_;
  QPointer<QObject> window_;
  turn::AgentUiPort& target_;
  std::shared_ptr<common::UiScheduler> scheduler_;
  std::shared_ptr<std::atomic<bool>> attached_ = std::make_shared<std::atomic<bool>>(true);
};

}  // namespace zelo::ui::controllers
