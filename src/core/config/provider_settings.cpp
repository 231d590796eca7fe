/*
 * Reads and changes the provider keys, model lists, provider configurations and model limits held
 * by a settings manager. Provider ids are normalized before they index the saved record, and model
 * names are stripped, so reading and writing agree on the key. Model lists, configurations and
 * limits are changed through edit_record, while saved API keys and run-time keys go through their
 * own manager calls. The free functions at the end run the same methods on the process-wide
 * manager.
 */
#include "core/config/provider_settings.h"

#include "core/common/text_utils.h"
#include "core/config/editor_settings.h"
#include "core/config/settings_manager.h"
#include "core/logging/log.h"

namespace zelo::config {
namespace {

// The member of a map field, or null when the field is no map or lacks it.
const SettingValue *map_member(const SettingMap &map, const QString &key) {
  // The type test comes first because a saved field may hold something other than an object. The
  // returned pointer leads into the map and is valid only while that map lives unchanged.
  if (!map.is_object()) return nullptr;
  const auto it = map.find(key.toStdString());
  return it == map.end() ? nullptr : &*it;
}

// Stores value under key in a map field (a field that holds no map starts
// empty).
void put_member(SettingMap &map, const QString &key, SettingValue value) {
  // Replacing a field of another type discards what it held; without this, operator[] with a text
  // key would throw on an array or a number.
  if (!map.is_object()) map = SettingMap::object();
  map[key.toStdString()] = std::move(value);
}

// Builds a new wrapper for each call, so the free functions keep no state of their own and work on
// whatever get_settings_manager returns.
ProviderSettings process_wide() { return ProviderSettings(get_settings_manager()); }

}  // namespace

common::Result<void> ProviderSettings::set_provider_api_key(const QString &provider, const QString &api_key) {
  // The id is not checked for emptiness here, so the result for an empty one is up to the manager.
  return _manager.set_provider_api_key(normalize_provider_id(provider), api_key);
}

bool ProviderSettings::saved_keys_persist() const { return _manager.secret_store_persistent(); }

std::optional<QString> ProviderSettings::get_provider_api_key(const QString &provider) const {
  const QString id = normalize_provider_id(provider);
  // An id that normalizes to nothing cannot name a provider, so the lookup ends before the manager
  // is asked to settle anything.
  if (id.isEmpty()) return std::nullopt;
  // A key the keyring stored after the save stopped waiting is used too.
  _manager.settle_late_secret_answers();
  // Fetched after the settling above so that a late key is seen. The record is held in a local
  // because `key` points into it until the text is copied out.
  const auto record = _manager.settings();
  const SettingValue *key = map_member(record->provider_api_keys, id);
  // A value that is not a string counts as no key, which also avoids the exception get would
  // throw.
  if (!key || !key->is_string()) return std::nullopt;
  return QString::fromStdString(key->get<std::string>());
}

std::optional<QString> ProviderSettings::get_effective_provider_api_key(const QString &provider) const {
  // A run-time key wins over the saved one, but an empty run-time key is treated as absent and
  // falls through to the saved key.
  if (auto runtime = _manager.runtime_provider_keys().get(provider); runtime && !runtime->isEmpty()) return runtime;
  return get_provider_api_key(provider);
}

void ProviderSettings::set_runtime_provider_api_key(const QString &provider, const QString &api_key,
                                                    const std::optional<SettingValue> &api_key_id) {
  // Goes to the run-time key store and not through edit_record, so the saved settings record is
  // not edited here.
  _manager.runtime_provider_keys().set(provider, api_key, api_key_id);
}

std::optional<int64_t> ProviderSettings::get_runtime_provider_api_key_id(const QString &provider) const {
  return _manager.runtime_provider_keys().get_id(provider);
}

void ProviderSettings::clear_runtime_provider_api_keys(const std::optional<QString> &provider) {
  _manager.runtime_provider_keys().clear(provider);
}

bool ProviderSettings::set_provider_models(const QString &provider, const SettingValue &models) {
  const QString id = normalize_provider_id(provider);
  // Refused input returns false before any edit begins, so the list stored earlier stays as it
  // was.
  if (id.isEmpty() || !models.is_array()) return false;
  // The new list replaces the old one whole; nothing is merged. The entries inside the array are
  // not checked.
  return _manager.edit_record([&](EditorSettings &s) { put_member(s.provider_models, id, models); });
}

// Gives a copy of the saved list, or an empty array when the id is empty, unknown or holds another
// type, so callers can iterate without a type check.
SettingValue ProviderSettings::get_provider_models(const QString &provider) const {
  const QString id = normalize_provider_id(provider);
  if (id.isEmpty()) return SettingValue::array();
  const auto record = _manager.settings();
  const SettingValue *models = map_member(record->provider_models, id);
  return (models && models->is_array()) ? *models : SettingValue::array();
}

bool ProviderSettings::set_provider_config(const QString &provider, const SettingValue &config) {
  const QString id = normalize_provider_id(provider);
  if (id.isEmpty() || !config.is_object()) return false;
  // Members missing from the new object are dropped with the old one, so a caller that changes one
  // member has to pass the others too.
  return _manager.edit_record([&](EditorSettings &s) { put_member(s.provider_configs, id, config); });
}

// The counterpart of get_provider_models for objects: each failed lookup ends in an empty object
// and not in null.
SettingValue ProviderSettings::get_provider_config(const QString &provider) const {
  const QString id = normalize_provider_id(provider);
  if (id.isEmpty()) return SettingValue::object();
  const auto record = _manager.settings();
  const SettingValue *config = map_member(record->provider_configs, id);
  return (config && config->is_object()) ? *config : SettingValue::object();
}

void ProviderSettings::set_model_context_length(const QString &model_name, const SettingValue &ctx_tokens) {
  const QString name = common::py_strip(model_name);
  // The fallback 0 marks unusable input, which the next line turns away. A limit therefore cannot
  // be cleared by passing 0; the earlier value stays.
  const int64_t value = _as_positive_int(ctx_tokens, 0);
  if (name.isEmpty() || value <= 0) return;
  _manager.edit_record([&](EditorSettings &s) { put_member(s.model_context_lengths, name, value); });
}

// Follows the same rules as set_model_context_length but writes to its own map, so either limit
// can be stored without the other.
void ProviderSettings::set_model_max_tokens(const QString &model_name, const SettingValue &max_tokens) {
  const QString name = common::py_strip(model_name);
  const int64_t value = _as_positive_int(max_tokens, 0);
  if (name.isEmpty() || value <= 0) return;
  _manager.edit_record([&](EditorSettings &s) { put_member(s.model_max_tokens, name, value); });
}

ModelLimits ProviderSettings::get_effective_model_limits(const QString &model_name,
                                                         const std::optional<int64_t> & /*default_context*/,
                                                         const std::optional<int64_t> & /*default_max_tokens*/,
                                                         bool /*include_auto_model_fallback*/) const {
  const QString name = common::py_strip(model_name);
  const auto record = _manager.settings();
  const ModelLimits recommended = get_recommended_model_limits(name);
  // Answers 0 for a model without a stored value, which the choice below reads as "not set".
  const auto stored = [&name](const SettingMap &map) -> int64_t {
    const SettingValue *v = map_member(map, name);
    return v ? _as_positive_int(*v, 0) : 0;
  };
  const int64_t ctx = stored(record->model_context_lengths);
  const int64_t out = stored(record->model_max_tokens);
  // Each limit is chosen on its own. With 32000 stored as context and nothing for output, the
  // result is 32000 together with the recommended max_tokens.
  return {ctx > 0 ? ctx : recommended.context_length, out > 0 ? out : recommended.max_tokens};
}

// The default does not replace a missing stored value, since the recommended limit does that. It
// is returned only when the lookup throws, and without it the global setting is used, with the
// constant as its fallback.
int64_t ProviderSettings::get_model_context_length(const QString &model_name,
                                                   const std::optional<int64_t> &default_value) const {
  try {
    return get_effective_model_limits(model_name, default_value).context_length;
  } catch (const std::exception &e) {
    logging::get_logger("core.settings")->debug("Settings parse ignored: {}", e.what());
    if (default_value) return *default_value;
    return _as_positive_int(SettingValue(_manager.settings()->ai_context_length), MODERN_GLOBAL_CONTEXT_LENGTH);
  }
}

int64_t ProviderSettings::get_model_max_tokens(const QString &model_name,
                                               const std::optional<int64_t> &default_value) const {
  try {
    return get_effective_model_limits(model_name, std::nullopt, default_value).max_tokens;
  } catch (const std::exception &e) {
    // Logged at debug level and then answered with a fallback, so an exception from the lookup
    // does not reach the caller.
    logging::get_logger("core.settings")->debug("Settings parse ignored: {}", e.what());
    if (default_value) return *default_value;
    return _as_positive_int(SettingValue(_manager.settings()->ai_max_tokens), MODERN_GLOBAL_MAX_TOKENS);
  }
}

// ---- process-wide forwards -------------------------------------------------

common::Result<void> set_provider_api_key(const QString &provider, const QString &api_key) {
  // Inside the class the same name means the member, so this forward has to call through the
  // wrapper object to reach it.
  return process_wide().set_provider_api_key(provider, api_key);
}
bool saved_provider_keys_persist() { return process_wide().saved_keys_persist(); }
std::optional<QString> get_provider_api_key(const QString &provider) {
  return process_wide().get_provider_api_key(provider);
}
std::optional<QString> get_effective_provider_api_key(const QString &provider) {
  return process_wide().get_effective_provider_api_key(provider);
}
void set_runtime_provider_api_key(const QString &provider, const QString &api_key,
                                  const std::optional<SettingValue> &api_key_id) {
  process_wide().set_runtime_provider_api_key(provider, api_key, api_key_id);
}
std::optional<int64_t> get_runtime_provider_api_key_id(const QString &provider) {
  return process_wide().get_runtime_provider_api_key_id(provider);
}
void clear_runtime_provider_api_keys(const std::optional<QString> &provider) {
  process_wide().clear_runtime_provider_api_keys(provider);
}
bool set_provider_models(const QString &provider, const SettingValue &models) {
  return process_wide().set_provider_models(provider, models);
}
SettingValue get_provider_models(const QString &provider) { return process_wide().get_provider_models(provider); }
bool set_provider_config(const QString &provider, const SettingValue &config) {
  return process_wide().set_provider_config(provider, config);
}
SettingValue get_provider_config(const QString &provider) { return process_wide().get_provider_config(provider); }
void set_model_context_length(const QString &model_name, const SettingValue &ctx_tokens) {
  process_wide().set_model_context_length(model_name, ctx_tokens);
}
void set_model_max_tokens(const QString &model_name, const SettingValue &max_tokens) {
  process_wide().set_model_max_tokens(model_name, max_tokens);
}
ModelLimits get_effective_model_limits(const QString &model_name, const std::optional<int64_t> &default_context,
                                       const std::optional<int64_t> &default_max_tokens,
                                       bool include_auto_model_fallback) {
  // Arguments are passed on unchanged, here as in the other forwards, so checks and normalization
  // stay in the methods.
  return process_wide().get_effective_model_limits(model_name, default_context, default_max_tokens,
                                                   include_auto_model_fallback);
}
int64_t get_model_context_length(const QString &model_name, const std::optional<int64_t> &default_value) {
  return process_wide().get_model_context_length(model_name, default_value);
}
int64_t get_model_max_tokens(const QString &model_name, const std::optional<int64_t> &default_value) {
  return process_wide().get_model_max_tokens(model_name, default_value);
}

}  // namespace zelo::config
