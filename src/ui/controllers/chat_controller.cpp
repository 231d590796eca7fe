#include "ui/controllers/chat_controller.h"

#include <spdlog/spdlog.h>

#include "core/engine/ai_engine.h"
#include "ui/controllers/controller_host.h"
#include "ui/panels/panel_seams.h"

namespace zelo::ui::controllers {

void ChatController::stop_generation() { ai_engine_.stop_event.set(); }

void ChatController::stop_chat() {
  stop_generation();
  main_window_.set_stop_button_visible(false);
  main_window_.update_chat(QStringLiteral("\n[System: Generation stopped by user.]\n"), QStringLiteral("system"));
}

void ChatController::add_output_message(const QString& text, const QString& tag) {
  try {
    if (auto* terminal = main_window_.terminal_view()) terminal->append_output(text + QLatin1Char('\n'), tag);
  } catch (...) {
    spdlog::debug("Output fan-out: the terminal panel failed");
  }
  try {
    if (auto* panels = main_window_.panel_manager()) panels->add_output(text);
  } catch (...) {
    spdlog::debug("Output fan-out: the output panel failed");
  }
  main_window_.update_chat(text, tag);
}

}  // namespace zelo::ui::controllers
