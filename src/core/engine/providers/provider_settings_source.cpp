/*
 * Forwards the providers' questions about keys and settings to the config functions. The class
 * holds no state and caches nothing, so one shared instance can serve every provider.
 */
#include "core/engine/providers/provider_settings_source.h"

#include "core/config/provider_settings.h"
#include "core/config/settings_access.h"

namespace zelo::engine::providers {

std::optional<QString> SettingsProviderSource::effective_api_key(const QString& provider) const {
  return config::get_effective_provider_api_key(provider);
}

std::optional<QString> SettingsProviderSource::saved_api_key(const QString& provider) const {
  return config::get_provider_api_key(provider);
}

std::optional<int64_t> SettingsProviderSource::runtime_key_id(const QString& provider) const {
  return config::get_runtime_provider_api_key_id(provider);
}

nlohmann::ordered_json SettingsProviderSource::provider_config(const QString& provider) const {
  return config::get_provider_config(provider);
}

nlohmann::ordered_json SettingsProviderSource::setting(const QString& key) const {
  return config::get_setting(key.toStdString());
}

std::shared_ptr<ProviderSettingsSource> settings_provider_source() {
  // Built once, on the first call; the language makes this initialization safe when several
  // threads arrive together. Callers share ownership of the instance.
  static const auto source = std::make_shared<SettingsProviderSource>();
  return source;
}

}  // namespace zelo::engine::providers
