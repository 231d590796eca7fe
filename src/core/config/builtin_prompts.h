#pragma once
// The fixed set of eight prompt templates the system ships with.
//
// The texts are Qt resources under ":/prompts/". They were written for
// Windows and PowerShell and are kept verbatim for Windows; on other systems
// the shell is bash, so the few texts that name the shell, its commands or
// the path separator come from ":/prompts/linux/" instead (same structure,
// same rules, bash commands and "/" paths).
#include <QString>
#include <utility>
#include <vector>

#include "core/config/host_platform.h"
#include "core/config/prompt_config.h"

namespace zelo::config {

using BuiltinPrompt = std::pair<QString, PromptConfig>;  // (prompt id, record)

// The ids of the set, in its order.
const std::vector<QString>& builtin_prompt_ids();

// Fresh records of the whole set, in order, for the given platform. Every
// call gives new copies; the texts are read from the resources once.
std::vector<BuiltinPrompt> builtin_prompt_set(HostPlatform platform = current_host_platform());

}  // namespace zelo::config
