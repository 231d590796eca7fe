#include "core/terminal/shared_terminal.h"

#include <memory>
#include <mutex>

namespace zelo::terminal {

Terminal& get_terminal(const std::optional<QString>& root_path) {
  static std::mutex mutex;
  static std::unique_ptr<Terminal> terminal;
  const bool has_root = root_path && !root_path->isEmpty();
  std::lock_guard lock(mutex);
  if (!terminal) {
    terminal = std::make_unique<Terminal>(has_root ? root_path : std::nullopt);
  } else if (has_root && *root_path != terminal->root_path()) {
    terminal->set_working_directory(*root_path);
  }
  return *terminal;
}

}  // namespace zelo::terminal
