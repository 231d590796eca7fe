/*
 * Reads the setting disable_orchestration_blocks afresh on each call, with false as its default.
 */
#include "core/turn/completion_services.h"

#include "core/config/settings_access.h"

namespace zelo::turn {

bool NullCompletionServices::is_orchestration_blocking_disabled() const {
  return config::get_setting_bool("disable_orchestration_blocks", false);
}

}  // namespace zelo::turn
