#include "ui/controllers/window_agent_ui_port.h"

#include <spdlog/spdlog.h>

#include <chrono>
#include <deque>
#include <functional>
#include <mutex>

#include "core/common/ui_poster.h"
#include "core/common/ui_scheduler.h"

namespace zelo::ui::controllers {
namespace {

// How long one turn of the event loop runs queued calls before it lets
// input and painting in (a call already started runs to its end).
constexpr auto kSliceBudget = std::chrono::milliseconds(8);

}  // namespace

struct WindowAgentUiPort::Queue {
  std::mutex mutex;
  std::deque<std::function<void()>> calls;
  // A drain is posted and has not started yet.
  bool drain_posted = false;

  // Under the lock: whether a drain is to be posted (none is on its way);
  // the caller posts it once the lock is released.
  bool claim_drain_locked() { return !std::exchange(drain_posted, true); }
  static void post_drain(const std::shared_ptr<Queue>& self) {
    common::post_to_ui([self] { drain(self); });
  }

  // UI thread: runs queued calls in order until the slice's budget is
  // spent, then goes on in a later turn of the event loop.
  static void drain(const std::shared_ptr<Queue>& self) {
    const auto start = std::chrono::steady_clock::now();
    {
      std::lock_guard lock(self->mutex);
      self->drain_posted = false;
    }
    for (;;) {
      std::function<void()> call;
      bool post_next = false;
      {
        std::lock_guard lock(self->mutex);
        if (self->calls.empty()) return;
        if (std::chrono::steady_clock::now() - start >= kSliceBudget) {
          post_next = self->claim_drain_locked();
        } else {
          call = std::move(self->calls.front());
          self->calls.pop_front();
          // The call may open a dialog: the ones after it then run in the
          // dialog's own loop.
          post_next = !self->calls.empty() && self->claim_drain_locked();
        }
      }
      if (post_next) post_drain(self);
      if (!call) return;
      try {
        call();
      } catch (const std::exception& e) {
        // One failed call ends only itself.
        spdlog::error("Posted window call failed: {}", e.what());
      }
    }
  }
};

WindowAgentUiPort::WindowAgentUiPort(QObject* window, turn::AgentUiPort& ui_thread_target,
                                     std::shared_ptr<common::UiScheduler> scheduler)
    : queue_(std::make_shared<Queue>()), window_(window), target_(ui_thread_target), scheduler_(std::move(scheduler)) {}

void WindowAgentUiPort::detach() {
  attached_->store(false);
  std::deque<std::function<void()>> dropped;
  std::lock_guard lock(queue_->mutex);
  dropped.swap(queue_->calls);
}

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
    return;
  }
  bool post_drain = false;
  {
    std::lock_guard lock(queue_->mutex);
    queue_->calls.emplace_back(std::move(run));
    post_drain = queue_->claim_drain_locked();
  }
  if (post_drain) Queue::post_drain(queue_);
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

void WindowAgentUiPort::turn_over() {
  post([](turn::AgentUiPort& ui) { ui.turn_over(); });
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

void WindowAgentUiPort::focus_chat_input(int delay_ms) {
  post([](turn::AgentUiPort& ui) { ui.focus_chat_input(0); }, delay_ms);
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
