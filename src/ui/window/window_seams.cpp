/*
 * Plays out a start without a stored session as a series of timers on the window's scheduler, and
 * answers a restore request with a log line only.
 */
#include "ui/window/window_seams.h"

#include <spdlog/spdlog.h>

#include "core/logging/qstring_format.h"
#include "ui/window/startup_presentation.h"

namespace zelo::ui::window {

void StandInSessionHooks::load_session(StartupPresentation& window) {
  auto* w = &window;
  window.scheduler().call_later(200, [w] {
    w->_apply_default_divider_positions();
    w->_reveal_main_window();
    w->_apply_default_divider_positions();
    w->scheduler().call_later(0, [w] {
      w->_apply_default_divider_positions();
      w->_dismiss_startup_splash();
    });
  });
  // Due 150 ms after the reveal at 200 ms, so the dialog follows the main window.
  window.scheduler().call_later(350, [w] { w->_show_startup_project_dialog_if_needed(); });
  window._schedule_startup_terminal_on_init();
}

void StandInSessionHooks::restore_to_message(const QString& message_key) {
  spdlog::info("Restore to message {}: snapshots are not available yet", message_key);
}

}  // namespace zelo::ui::window
