#include "core/config/process_configuration.h"

#include "core/config/adaptive_config_source.h"
#include "core/config/settings_manager.h"

namespace zelo::config {

void install_process_configuration() {
  install_default_settings_fallback();
  install_adaptive_config_source();
  get_settings_manager();
  set_performance_mode_applier(apply_adaptive_mode);
}

}  // namespace zelo::config
