#pragma once
// The logger the editor's completion (engines, manager, keys) writes to.

#include <memory>

#include "core/logging/log.h"

namespace zelo::assist::autocomplete {

inline std::shared_ptr<spdlog::logger> completion_log() {
  static const auto logger = logging::get_logger("core.completion");
  return logger;
}

}  // namespace zelo::assist::autocomplete
