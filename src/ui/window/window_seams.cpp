#include "ui/window/window_seams.h"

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
  window.scheduler().call_later(350, [w] { w->_show_startup_project_dialog_if_needed(); });
  window._schedule_startup_terminal_on_init();
}

}  // namespace zelo::ui::window
