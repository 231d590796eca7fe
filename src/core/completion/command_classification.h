#pragma once
// Two text tests of a terminal command the model asked for: whether it
// likely changes the project (an approved one then counts as a change of
// the reply) and whether it only lists or searches (the intent gate lets
// those through while explaining). Bookkeeping heuristics over the text:
// nothing is run or parsed as a shell would, and neither is a safety
// filter (the terminal's command policy is).
//
// The Windows verbs are always recognised; on Linux, where the shell is
// bash, the usual file-changing bash verbs (cp, mv, rm, rmdir, touch, tee,
// ln at a command position, sed -i) count as well. Pure, any thread.
#include <QString>

#include "core/config/host_platform.h"

namespace zelo::completion {

bool _command_likely_mutates_workspace(const QString& command,
                                       config::HostPlatform platform = config::current_host_platform());
bool _command_looks_like_discovery_only(const QString& command);

}  // namespace zelo::completion
