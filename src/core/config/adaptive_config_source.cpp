/*
 * Connects adaptive reads to the configuration by asking the getter anew on each read.
 */
#include "core/config/adaptive_config_source.h"

#include <stdexcept>

namespace zelo::config {

AdaptiveConfigSource::AdaptiveConfigSource(Getter getter)
    : getter_(getter ? std::move(getter) : Getter(&get_adaptive_config)) {}

double AdaptiveConfigSource::get(const std::string& name) { return getter_()->get(name); }

int64_t AdaptiveConfigSource::get_int(const std::string& name) { return getter_()->get_int(name); }

// Only stores the getter; the configuration is not created until a read needs it.
void install_adaptive_config_source() { install_adaptive_source(std::make_shared<AdaptiveConfigSource>()); }

void apply_adaptive_mode(PerformanceMode mode) {
  auto config = get_adaptive_config();
  // A null result becomes an exception, giving callers one kind of failure to handle.
  if (!config) throw std::runtime_error("adaptive configuration unavailable");
  config->set_mode(mode);
}

}  // namespace zelo::config
