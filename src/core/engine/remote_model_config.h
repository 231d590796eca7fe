#pragma once
// What the model-configuration service answers: the configuration behind
// "Auto Model" and a provider key lent from its pool. Read once from the
// service's JSON; members of another type than expected read as absent.
#include <QString>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>

namespace zelo::engine {

struct RemoteModelConfig {
  // "provider:model" for a hosted model, or the name of a local model.
  std::optional<QString> default_model;
  std::optional<int64_t> default_context_length;
  std::optional<int64_t> default_max_tokens;
  std::optional<double> default_temperature;
  // The configuration was served for the guest token.
  std::optional<bool> guest_mode;
  // Length of the `api_keys` list (only counted, never kept).
  size_t api_key_count = 0;
  // The service sent no configuration members at all (a reply without
  // `config`); callers treat this as a failure.
  bool empty = true;

  static RemoteModelConfig from_json(const nlohmann::ordered_json& config);
};

struct RemoteKeyInfo {
  QString api_key;  // never logged
  // The key's id in the service's pool as sent (an integer); usage reports
  // name the key by it.
  nlohmann::ordered_json api_key_id;
  // The provider the service named, else the one asked for.
  QString provider;
};

}  // namespace zelo::engine
