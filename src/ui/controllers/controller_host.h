#pragma once
// What the controller facade and the controllers built by it need of the
// main window beyond WindowServices. The main window implements it; tests
// use a fake. UI thread only.
#include <QString>
#include <memory>

#include "ui/controllers/window_services.h"

namespace zelo::engine {
class AIEngine;
}
namespace zelo::workspace {
class ChatStatusSink;
}
namespace zelo::ui::panels {
class TerminalView;
class BottomPanels;
}

namespace zelo::ui::controllers {

class ControllerHost : public WindowServices {
 public:
  // The chat engine; nullptr before the window built it.
  virtual engine::AIEngine* ai_engine() const = 0;
  // The application folder (sessions/ and other state files live there).
  virtual QString app_dir() const = 0;
  // The transcript writer (`_update_chat`).
  virtual void update_chat(const QString& text, const QString& tag) = 0;
  // The same writer as the sink that file operations report to.
  virtual std::weak_ptr<workspace::ChatStatusSink> chat_status_sink() = 0;
  // The terminal panel and the bottom panels; nullptr when absent.
  virtual panels::TerminalView* terminal_view() = 0;
  virtual panels::BottomPanels* panel_manager() = 0;
  // Shows or hides the chat header's Stop button.
  virtual void set_stop_button_visible(bool visible) = 0;
};

}  // namespace zelo::ui::controllers
