/*
 * Keeps one terminal in the application services and moves it to the root its callers name,
 * creating it on the first request.
 */
#include "core/terminal/shared_terminal.h"

#include <memory>
#include <mutex>
#include "core/services/app_services.h"

namespace zelo::terminal {

constinit const services::SlotKey<Terminal> kSharedTerminalSlot{"the shared terminal",
                                                                [](Terminal& t) { t.stop_terminal(); }};

Terminal& get_terminal(const std::optional<QString>& root_path) {
  // Serialises the root check and move of concurrent callers.
  static std::mutex follow_mutex;
  const bool has_root = root_path && !root_path->isEmpty();
  std::lock_guard lock(follow_mutex);
  bool created = false;
  const std::shared_ptr<Terminal> terminal = services::current().get(kSharedTerminalSlot, [&] {
    created = true;
    return std::make_unique<Terminal>(has_root ? root_path : std::nullopt);
  });
  // A terminal just created already has this root, so moving it would only restart it. The
  // comparison is by text.
  if (!created && has_root && *root_path != terminal->root_path()) terminal->set_working_directory(*root_path);
  return *terminal;
}

std::optional<QString> run_in_shared_terminal(const QString& command, const std::optional<QString>& working_directory,
                                              double timeout) {
  // execute_command caps its wait at two seconds, so a timeout of 30.0 waits no longer than 2.0
  // does.
  return get_terminal(working_directory).execute_command(command, true, timeout);
}

}  // namespace zelo::terminal
