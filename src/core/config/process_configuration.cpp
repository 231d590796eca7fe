/*
 * Installs the process-wide configuration in a fixed order: fallback and adaptive source come
 * before the settings manager is first fetched, and the mode applier is registered last, once the
 * optional hook has returned.
 */
#include "core/config/process_configuration.h"

#include "core/config/adaptive_config.h"
#include "core/config/adaptive_config_source.h"
#include "core/config/settings_manager.h"

namespace zelo::config {

void install_process_configuration(const std::function<void()>& before_mode_sync) {
  install_default_settings_fallback();
  install_adaptive_config_source();
  get_settings_manager();
  if (before_mode_sync) before_mode_sync();
  set_performance_mode_applier(apply_adaptive_mode);
}

void probe_machine_for_adaptive_configuration() {
  // Any value will do: the first read computes every value.
  if (auto config = get_adaptive_config()) config->get_all();
}

}  // namespace zelo::config
