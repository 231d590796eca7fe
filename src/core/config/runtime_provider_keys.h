#pragma once
// API keys lent for this run by the model-configuration service (one per
// provider, with the id of the key in the service's pool). Held in memory
// only, never saved. The Auto Model refresh writes them while the engine's
// streaming threads read them, so every access takes the lock. The keys
// are held secrets (common/held_secrets.h): every answer is masked with
// them.
#include <cstdint>
#include <map>
#include <mutex>
#include <QString>
#include <optional>

#include "core/common/held_secrets.h"
#include "core/config/settings_access.h"

namespace zelo::config {

// A provider id as every provider operation uses it: trimmed, lower-cased.
QString normalize_provider_id(const QString &provider);

class RuntimeProviderKeys {
 public:
  // The key is trimmed; an empty provider id or key changes nothing. Without
  // an id (or with one that is no whole number) the provider's stored id is
  // removed; otherwise the id is stored as an integer.
  void set(const QString &provider, const QString &api_key,
           const std::optional<SettingValue> &api_key_id = std::nullopt);
  // The provider's runtime key, or nullopt.
  std::optional<QString> get(const QString &provider) const;
  std::optional<int64_t> get_id(const QString &provider) const;
  // With a non-empty provider id removes that provider's key and id;
  // otherwise (no id, or one that is empty after trimming) removes all.
  void clear(const std::optional<QString> &provider = std::nullopt);

 private:
  mutable std::mutex _mutex;
  std::map<QString, QString> _runtime_provider_api_keys;
  std::map<QString, int64_t> _runtime_provider_api_key_ids;
  common::HeldSecretShare _held;
  void _publish_locked();
};

}  // namespace zelo::config
