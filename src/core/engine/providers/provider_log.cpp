/*
 * Creates the logger on the first call and shares it with later callers.
 */
#include "core/engine/providers/provider_log.h"

#include "core/logging/log.h"

namespace zelo::engine::providers {

std::shared_ptr<spdlog::logger> provider_log() {
  static const auto logger = logging::get_logger("core.providers");
  return logger;
}

}  // namespace zelo::engine::providers
