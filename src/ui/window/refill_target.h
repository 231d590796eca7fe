#pragma once
// The transcript as a stored chat shown again sees it
// (agent::TranscriptRefill::Sink): lines arrive in slices. UI thread.
// Included by the window's own sources.
#include "core/agent/transcript_refill.h"
#include "ui/chat/chat_transcript.h"
#include "ui/window/main_window.h"

namespace zelo::ui::window {

// A stored chat shown again reaches the transcript through this, in slices.
class MainWindow::RefillTarget final : public agent::TranscriptRefill::Sink {
 public:
  explicit RefillTarget(MainWindow& window) : w_(window) {}
  void write_line(const QString& text, const QString& tag, const std::optional<QString>& restore_key) override {
    if (w_.chat_history) w_.chat_history->update_chat(text, tag, restore_key);
  }
  void continue_line(const QString& text, const QString& tag) override {
    if (w_.chat_history) w_.chat_history->continue_line(text, tag);
  }

 private:
  MainWindow& w_;
};

}  // namespace zelo::ui::window
