#pragma once
// The transcript as a stored chat shown again sees it
// (agent::TranscriptRefill::Sink): lines, masked already, arrive in slices,
// at the end or above the window's first entry. UI thread. Included by the
// window's own sources.
#include "core/agent/transcript_refill.h"
#include "ui/chat/chat_transcript.h"
#include "ui/window/main_window.h"

namespace zelo::ui::window {

// A stored chat shown again reaches the transcript through this, in slices.
class MainWindow::RefillTarget final : public agent::TranscriptRefill::Sink {
 public:
  explicit RefillTarget(MainWindow& window) : w_(window) {}
  void write_line(const QString& text, const QString& tag, const std::optional<QString>& restore_key,
                  const QString& entry_key, At at) override {
    if (w_.chat_history) w_.chat_history->write_masked_line(text, tag, restore_key, entry_key, place(at));
  }
  void continue_line(const QString& text, const QString& tag, At at) override {
    if (w_.chat_history) w_.chat_history->continue_masked_line(text, tag, place(at));
  }
  void window_starts_at(const std::optional<QString>& first_key) override {
    if (w_.chat_history) w_.chat_history->set_window_start(first_key);
  }
  bool begin_earlier(const QString& before_key) override {
    return w_.chat_history && w_.chat_history->begin_earlier(before_key);
  }
  void end_earlier(const std::optional<QString>& first_key) override {
    if (w_.chat_history) w_.chat_history->end_earlier(first_key);
  }

 private:
  static chat::ChatTranscript::Place place(At at) {
    return at == At::Earlier ? chat::ChatTranscript::Place::Earlier : chat::ChatTranscript::Place::End;
  }
  MainWindow& w_;
};

}  // namespace zelo::ui::window
