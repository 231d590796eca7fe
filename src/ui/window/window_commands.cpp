/*
 * Runs a command behind a catch-all that turns an exception into a log line.
 */
#include "ui/window/window_commands.h"

#include <spdlog/spdlog.h>

#include "core/logging/qstring_format.h"

namespace zelo::ui::window {

void run_window_command(const QString& what, const std::function<void()>& command) {
  if (!command) return;
  try {
    command();
  } catch (const std::exception& e) {
    spdlog::error("Window command {} failed: {}", what, e.what());
  } catch (...) {
    // Something thrown that is no std::exception carries no readable message, so only the name is
    // logged.
    spdlog::error("Window command {} failed", what);
  }
}

}  // namespace zelo::ui::window
