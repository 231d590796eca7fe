/*
 * Holds one key per provider and, beside it, an optional pool id, in two maps that share the same
 * normalised provider id. Writers change both maps under one lock and then publish the full set of
 * held keys before releasing it, so the published set follows the map. Readers take the same lock
 * and return copies.
 */
#include "core/config/runtime_provider_keys.h"

#include "core/common/text_utils.h"
#include "core/config/editor_settings.h"

namespace zelo::config {

// Setting, reading and clearing all pass through here, so " Local-A " and "local-a" reach the same
// entry.
QString normalize_provider_id(const QString &provider) { return common::py_lower(common::py_strip(provider)); }

void RuntimeProviderKeys::set(const QString &provider, const QString &api_key,
                              const std::optional<SettingValue> &api_key_id) {
  const QString id = normalize_provider_id(provider);
  const QString key = common::py_strip(api_key);
  if (id.isEmpty() || key.isEmpty()) return;
  std::optional<int64_t> pool_id;
  // A null id and one that is no whole number both leave pool_id empty.
  if (api_key_id && !api_key_id->is_null()) pool_id = to_whole_number(*api_key_id);
  std::lock_guard lock(_mutex);
  _runtime_provider_api_keys[id] = key;
  if (pool_id) {
    _runtime_provider_api_key_ids[id] = *pool_id;
  } else {
    // Without this the id of the previous key would stay paired with the new one.
    _runtime_provider_api_key_ids.erase(id);
  }
  _publish_locked();
}

// The caller must already hold _mutex; locking it again here would be wrong, as std::mutex is not
// recursive. The list is rebuilt from the map each time, so a replaced or cleared key drops out of
// it.
void RuntimeProviderKeys::_publish_locked() {
  QStringList keys;
  for (const auto &[provider, key] : _runtime_provider_api_keys) keys << key;
  _held.publish(keys);
}

std::optional<QString> RuntimeProviderKeys::get(const QString &provider) const {
  const QString id = normalize_provider_id(provider);
  if (id.isEmpty()) return std::nullopt;
  std::lock_guard lock(_mutex);
  const auto it = _runtime_provider_api_keys.find(id);
  if (it == _runtime_provider_api_keys.end()) return std::nullopt;
  return it->second;
}

std::optional<int64_t> RuntimeProviderKeys::get_id(const QString &provider) const {
  const QString id = normalize_provider_id(provider);
  if (id.isEmpty()) return std::nullopt;
  std::lock_guard lock(_mutex);
  const auto it = _runtime_provider_api_key_ids.find(id);
  if (it == _runtime_provider_api_key_ids.end()) return std::nullopt;
  return it->second;
}

void RuntimeProviderKeys::clear(const std::optional<QString> &provider) {
  const QString id = provider ? normalize_provider_id(*provider) : QString();
  std::lock_guard lock(_mutex);
  if (!id.isEmpty()) {
    _runtime_provider_api_keys.erase(id);
    _runtime_provider_api_key_ids.erase(id);
  } else {
    _runtime_provider_api_keys.clear();
    _runtime_provider_api_key_ids.clear();
  }
  _publish_locked();
}

}  // namespace zelo::config
