#include "core/config/runtime_provider_keys.h"

#include "core/common/text_utils.h"
#include "core/config/editor_settings.h"

namespace zelo::config {

std::string normalize_provider_id(const std::string &provider) {
  return common::to_utf8(common::py_lower(common::py_strip(common::from_utf8(provider))));
}

void RuntimeProviderKeys::set(const std::string &provider, const std::string &api_key,
                              const std::optional<SettingValue> &api_key_id) {
  const std::string id = normalize_provider_id(provider);
  const std::string key = common::to_utf8(common::py_strip(common::from_utf8(api_key)));
  if (id.empty() || key.empty()) return;
  std::optional<int64_t> pool_id;
  if (api_key_id && !api_key_id->is_null()) pool_id = to_whole_number(*api_key_id);
  std::lock_guard lock(_mutex);
  _runtime_provider_api_keys[id] = key;
  if (pool_id) {
    _runtime_provider_api_key_ids[id] = *pool_id;
  } else {
    _runtime_provider_api_key_ids.erase(id);
  }
}

std::optional<std::string> RuntimeProviderKeys::get(const std::string &provider) const {
  const std::string id = normalize_provider_id(provider);
  if (id.empty()) return std::nullopt;
  std::lock_guard lock(_mutex);
  const auto it = _runtime_provider_api_keys.find(id);
  if (it == _runtime_provider_api_keys.end()) return std::nullopt;
  return it->second;
}

std::optional<int64_t> RuntimeProviderKeys::get_id(const std::string &provider) const {
  const std::string id = normalize_provider_id(provider);
  if (id.empty()) return std::nullopt;
  std::lock_guard lock(_mutex);
  const auto it = _runtime_provider_api_key_ids.find(id);
  if (it == _runtime_provider_api_key_ids.end()) return std::nullopt;
  return it->second;
}

void RuntimeProviderKeys::clear(const std::optional<std::string> &provider) {
  const std::string id = provider ? normalize_provider_id(*provider) : std::string();
  std::lock_guard lock(_mutex);
  if (!id.empty()) {
    _runtime_provider_api_keys.erase(id);
    _runtime_provider_api_key_ids.erase(id);
  } else {
    _runtime_provider_api_keys.clear();
    _runtime_provider_api_key_ids.clear();
  }
}

}  // namespace zelo::config
