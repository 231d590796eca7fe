#pragma once
// What the system knows per model provider and per model: persistent API
// keys (kept in the protected store by the settings manager), keys lent for
// this run, discovered model lists, advanced provider records, and the
// context length and maximum output tokens of each model.
//
// Provider ids are trimmed and lower-cased before use; an empty id makes a
// setter do nothing and a getter give nothing. Persistent changes are
// copy-and-swap edits of the live settings record followed by a save.
#include <QString>
#include <optional>

#include "core/common/result.h"
#include "core/config/model_limits.h"
#include "core/config/settings_access.h"

namespace zelo::config {

class SettingsManager;

class ProviderSettings {
 public:
  explicit ProviderSettings(SettingsManager &manager) : _manager(manager) {}

  // Keys. Saving (an empty key removes the saved one) succeeds only when
  // the protected store confirmed it; otherwise nothing changed and the
  // reason says why (an empty provider id is refused).
  common::Result<void> set_provider_api_key(const QString &provider, const QString &api_key);
  // Whether saved keys outlive this run (false: kept in memory only).
  bool saved_keys_persist() const;
  // The persistent key (an empty text means no key), or nullopt.
  std::optional<QString> get_provider_api_key(const QString &provider) const;
  // The runtime key when one is set and non-empty, else the persistent key.
  std::optional<QString> get_effective_provider_api_key(const QString &provider) const;
  void set_runtime_provider_api_key(const QString &provider, const QString &api_key,
                                    const std::optional<SettingValue> &api_key_id = std::nullopt);
  std::optional<int64_t> get_runtime_provider_api_key_id(const QString &provider) const;
  void clear_runtime_provider_api_keys(const std::optional<QString> &provider = std::nullopt);

  // Model lists and provider records.
  // A value that is not a list is ignored (false). False also when the
  // settings file could not be written (the live record has the list).
  bool set_provider_models(const QString &provider, const SettingValue &models);
  // A copy of the stored list, or an empty list.
  SettingValue get_provider_models(const QString &provider) const;
  // A value that is not an object is ignored (false); the record replaces
  // the old one whole. False also when the settings file could not be
  // written.
  bool set_provider_config(const QString &provider, const SettingValue &config);
  // A copy of the stored record, or an empty object.
  SettingValue get_provider_config(const QString &provider) const;

  // Model limits. The name is trimmed (case kept); an empty name, a value
  // that is no whole number, or one of 0 or less is ignored.
  void set_model_context_length(const QString &model_name, const SettingValue &ctx_tokens);
  void set_model_max_tokens(const QString &model_name, const SettingValue &max_tokens);
  // Each half separately: the model's own stored positive value, else the
  // recommendation for the name. The recommendation answers every name, so
  // the defaults and the "Auto Model" entry never decide; they are accepted
  // for the callers that pass them.
  ModelLimits get_effective_model_limits(const QString &model_name,
                                         const std::optional<int64_t> &default_context = std::nullopt,
                                         const std::optional<int64_t> &default_max_tokens = std::nullopt,
                                         bool include_auto_model_fallback = true) const;
  int64_t get_model_context_length(const QString &model_name,
                                   const std::optional<int64_t> &default_value = std::nullopt) const;
  int64_t get_model_max_tokens(const QString &model_name,
                               const std::optional<int64_t> &default_value = std::nullopt) const;

 private:
  SettingsManager &_manager;
};

// The same operations on the process-wide settings manager.
common::Result<void> set_provider_api_key(const QString &provider, const QString &api_key);
bool saved_provider_keys_persist();
std::optional<QString> get_provider_api_key(const QString &provider);
std::optional<QString> get_effective_provider_api_key(const QString &provider);
void set_runtime_provider_api_key(const QString &provider, const QString &api_key,
                                  const std::optional<SettingValue> &api_key_id = std::nullopt);
std::optional<int64_t> get_runtime_provider_api_key_id(const QString &provider);
void clear_runtime_provider_api_keys(const std::optional<QString> &provider = std::nullopt);
bool set_provider_models(const QString &provider, const SettingValue &models);
SettingValue get_provider_models(const QString &provider);
bool set_provider_config(const QString &provider, const SettingValue &config);
SettingValue get_provider_config(const QString &provider);
void set_model_context_length(const QString &model_name, const SettingValue &ctx_tokens);
void set_model_max_tokens(const QString &model_name, const SettingValue &max_tokens);
ModelLimits get_effective_model_limits(const QString &model_name,
                                       const std::optional<int64_t> &default_context = std::nullopt,
                                       const std::optional<int64_t> &default_max_tokens = std::nullopt,
                                       bool include_auto_model_fallback = true);
int64_t get_model_context_length(const QString &model_name,
                                 const std::optional<int64_t> &default_value = std::nullopt);
int64_t get_model_max_tokens(const QString &model_name, const std::optional<int64_t> &default_value = std::nullopt);

}  // namespace zelo::config
