#pragma once
// What the Auto Model refresh needs of the maker's model-configuration
// service: the configuration behind "Auto Model" and a provider key lent
// from the service's pool. The service's client implements it; until that
// client is part of the build, NullAutoModelService answers nothing, so
// Auto Model takes its local fallback.
//
// Calls block their thread (a network request each) and never throw; any
// thread may call. A lent key is held in memory only and never logged.
#include <QString>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>

namespace zelo::engine {

// The configuration record of the service (its `config` object), read once.
// A member that is missing or no number reads as absent; the refresh puts
// its defaults in their place.
struct AutoModelConfig {
  std::optional<QString> default_model;
  std::optional<int64_t> default_context_length;
  std::optional<int64_t> default_max_tokens;
  std::optional<double> default_temperature;
  // The configuration was served for the guest token.
  bool guest_mode = false;
  // The service sent no member at all: a failure for the refresh.
  bool empty = true;

  // Numbers as Python reads them (numeric text too); truth values by
  // Python's truthiness.
  static AutoModelConfig from_json(const nlohmann::ordered_json& config);
};

// A key lent by the service, with its id in the service's pool.
struct LentProviderKey {
  QString api_key;
  nlohmann::ordered_json api_key_id;
};

class AutoModelService {
 public:
  virtual ~AutoModelService() = default;
  // The configuration, or nothing when the service gave none.
  virtual std::optional<AutoModelConfig> get_config() = 0;
  // A key lent for `provider` ("google", "deepseek", ...), or nothing.
  virtual std::optional<LentProviderKey> get_api_key_info(const QString& provider) = 0;
  // Why the service is not asked at all (its address is one the token may
  // not be sent to), for the user; empty when it may be asked. Sends
  // nothing.
  virtual QString address_refusal() const { return {}; }
};

class NullAutoModelService final : public AutoModelService {
 public:
  std::optional<AutoModelConfig> get_config() override { return std::nullopt; }
  std::optional<LentProviderKey> get_api_key_info(const QString&) override { return std::nullopt; }
};

}  // namespace zelo::engine
