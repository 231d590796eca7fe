#pragma once
// The log of the hosted providers ("core.providers"). Request headers, keys
// and bodies are never written to it.
#include <spdlog/spdlog.h>

#include <memory>

#include "core/logging/qstring_format.h"

namespace zelo::engine::providers {

std::shared_ptr<spdlog::logger> provider_log();

}  // namespace zelo::engine::providers
