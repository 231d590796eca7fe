#pragma once
// What the hosted providers read of the settings: keys (the one lent for
// this run by the model-configuration service, the saved one), the id of a
// lent key, the advanced record of a provider (`provider_configs`) and plain
// settings such as `ai_max_tokens`.
//
// SettingsProviderSource answers from the process-wide settings manager and
// is the only place in the providers that calls the settings' provider
// accessors; tests hand the providers a fake. Keys are never logged.
#include <QString>
#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>

namespace zelo::engine::providers {

class ProviderSettingsSource {
 public:
  virtual ~ProviderSettingsSource() = default;
  // The key lent for this run when one is set, else the saved key.
  virtual std::optional<QString> effective_api_key(const QString& provider) const = 0;
  // The saved key only.
  virtual std::optional<QString> saved_api_key(const QString& provider) const = 0;
  // The pool id of the key lent for this run, when there is one.
  virtual std::optional<int64_t> runtime_key_id(const QString& provider) const = 0;
  // The provider's entry of `provider_configs` (an object, possibly empty).
  virtual nlohmann::ordered_json provider_config(const QString& provider) const = 0;
  // A plain setting, or null when there is none.
  virtual nlohmann::ordered_json setting(const QString& key) const = 0;
};

class SettingsProviderSource final : public ProviderSettingsSource {
 public:
  std::optional<QString> effective_api_key(const QString& provider) const override;
  std::optional<QString> saved_api_key(const QString& provider) const override;
  std::optional<int64_t> runtime_key_id(const QString& provider) const override;
  nlohmann::ordered_json provider_config(const QString& provider) const override;
  nlohmann::ordered_json setting(const QString& key) const override;
};

// The source of the running application.
std::shared_ptr<ProviderSettingsSource> settings_provider_source();

}  // namespace zelo::engine::providers
