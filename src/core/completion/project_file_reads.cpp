/*
 * Reads project files and asks optional callbacks for the validation checks, turning a thrown
 * std::exception into a neutral answer: no text, or false.
 */
#include "core/completion/project_file_reads.h"

#include <spdlog/spdlog.h>

#include "core/config/settings_access.h"
#include "core/workspace/file_manager.h"

namespace zelo::completion {

std::optional<QString> read_project_file(workspace::FileManager* files, const QString& path) {
  if (!files || path.trimmed().isEmpty()) return std::nullopt;
  try {
    // Resolved first, so a path written in another case can still find its file.
    const std::optional<QString> found = files->resolve_case_insensitive(path);
    if (!found) return std::nullopt;
    auto text = files->read_file(*found);
    if (!text) return std::nullopt;
    return std::move(text).value();
  } catch (const std::exception& e) {
    spdlog::debug("Project file read failed for a validation check: {}", e.what());
    return std::nullopt;
  }
}

bool unblocked_mode_on(const std::function<bool()>& given) {
  try {
    // A given callback replaces the setting; if it throws, the setting is not tried and the mode
    // counts as off.
    if (given) return given();
    return config::get_setting_bool("disable_orchestration_blocks", false);
  } catch (const std::exception& e) {
    spdlog::debug("Unblocked mode setting unreadable, taken as off: {}", e.what());
    return false;
  }
}

bool ask_port(const std::function<bool()>& port) {
  try {
    // An empty port counts as no.
    return port && port();
  } catch (const std::exception& e) {
    spdlog::debug("A validation port failed, taken as no: {}", e.what());
    return false;
  }
}

}  // namespace zelo::completion
