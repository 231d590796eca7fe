#pragma once
// An AgentUiPort that records every call as one line ("update|text|tag",
// "append|text|tag", "enable", "stop|0", ...), from any thread, and lets a
// test wait for a line.
#include <QStringList>
#include <condition_variable>
#include <mutex>

#include "core/turn/agent_ui_port.h"
#include "support/hang_guard.h"

namespace zelo::test {

class RecordingAgentUi final : public turn::AgentUiPort {
 public:
  void update_chat(const QString& text, const QString& tag, const std::optional<QString>&) override {
    add(QStringLiteral("update|%1|%2").arg(text, tag));
  }
  void append_to_chat(const QString& text, const QString& tag) override {
    add(QStringLiteral("append|%1|%2").arg(text, tag));
  }
  // Recorded as the transcript write it stands for.
  void show_thinking_line() override {
    add(QStringLiteral("update|%1|system").arg(QString::fromUtf8(turn::kThinkingLine)));
  }
  void remove_thinking_line() override { add("remove_thinking_line"); }
  void enable_chat_input() override { add("enable"); }
  void refresh_chat_input_footer() override { add("footer"); }
  void set_stop_button_visible(bool visible) override { add(QStringLiteral("stop|%1").arg(visible)); }
  void play_notification_sound() override { add("sound"); }
  void show_message(const QString& text, turn::MessageType) override { add("message|" + text); }
  void save_session() override { add("save"); }
  // Counted, not recorded as a line (the turn's end is no transcript
  // write); how many lines came before the last one is kept.
  void turn_over() override {
    std::lock_guard lock(mutex_);
    ++turns_over_;
    lines_before_turn_over_ = lines_.size();
  }
  int turns_over() const {
    std::lock_guard lock(mutex_);
    return turns_over_;
  }
  qsizetype lines_before_turn_over() const {
    std::lock_guard lock(mutex_);
    return lines_before_turn_over_;
  }
  void refresh_sidebar() override { add("sidebar"); }
  void ensure_terminal_running() override { add("terminal"); }
  void refresh_diagnostics_after_ai(int delay_ms) override { add(QStringLiteral("diagnostics|%1").arg(delay_ms)); }
  void open_last_modified_file(const QString& path, int delay_ms) override {
    add(QStringLiteral("open|%1|%2").arg(path).arg(delay_ms));
  }
  void focus_chat_input(int delay_ms) override { add(QStringLiteral("focus_input|%1").arg(delay_ms)); }
  void handle_ai_question(const tracking::QuestionRequest& q) override { add("manager_question|" + q.question); }
  void display_interactive_question(const QString& question,
                                    const std::vector<tracking::UserOption>& options) override {
    QStringList ids;
    for (const auto& o : options) ids << o.id + "=" + o.label;
    add(QStringLiteral("question|%1|%2").arg(question, ids.join(',')));
  }
  void add_output_message(const QString& text, const QString& tag) override { add("output|" + text + "|" + tag); }

  QStringList lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    lines_.clear();
  }
  // The lines that start with `prefix`.
  QStringList matching(const QString& prefix) const {
    QStringList out;
    for (const QString& l : lines()) {
      if (l.startsWith(prefix)) out << l;
    }
    return out;
  }
  // Waits until at least `count` lines equal `line`.
  bool wait_for(const QString& line, int count = 1,
                std::chrono::milliseconds timeout = test::kHangGuard) {
    std::unique_lock lock(mutex_);
    return added_.wait_for(lock, timeout, [&] { return lines_.count(line) >= count; });
  }

 private:
  void add(const QString& line) {
    {
      std::lock_guard lock(mutex_);
      lines_ << line;
    }
    added_.notify_all();
  }
  int turns_over_ = 0;
  qsizetype lines_before_turn_over_ = -1;
  mutable std::mutex mutex_;
  std::condition_variable added_;
  QStringList lines_;
};

}  // namespace zelo::test
