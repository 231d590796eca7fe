#pragma once
// The transcript as the file operations see it (workspace::ChatStatusSink):
// their lines go to the window's chat, while the window lives. UI thread.
// Included by the window's own sources.
#include <QPointer>

#include "core/workspace/chat_status_sink.h"
#include "ui/window/main_window.h"

namespace zelo::ui::window {

// File operations report through this to the transcript.
class MainWindow::TranscriptSink final : public workspace::ChatStatusSink {
 public:
  explicit TranscriptSink(MainWindow* window) : window_(window) {}
  void _update_chat(const QString& text, const QString& tag, const std::optional<QString>&) override {
    if (window_) window_->_update_chat(text, tag);
  }

 private:
  QPointer<MainWindow> window_;
};

}  // namespace zelo::ui::window
