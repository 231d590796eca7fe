#pragma once
// The per-call options of the chat engine: a map whose engine keys ("mode",
// "intent", "intent_state") the engine reads and removes, and whose other
// keys go to the backend unchanged (temperature, num_predict, num_ctx, stop,
// provider-specific keys, and any the caller adds).
#include <QString>
#include <nlohmann/json.hpp>
#include <string>

namespace zelo::engine {

class ChatOptions {
 public:
  ChatOptions() = default;
  // Anything but an object gives empty options.
  ChatOptions(nlohmann::ordered_json values);  // NOLINT(google-explicit-constructor)
  ChatOptions(std::initializer_list<nlohmann::ordered_json> init)
      : ChatOptions(nlohmann::ordered_json(init)) {}

  static inline const char* const ENGINE_KEYS[] = {"mode", "intent", "intent_state"};

  bool contains(const std::string& key) const { return values_.contains(key); }
  const nlohmann::ordered_json& get(const std::string& key) const;
  void set(const std::string& key, nlohmann::ordered_json value) { values_[key] = std::move(value); }
  bool empty() const { return values_.empty(); }
  const nlohmann::ordered_json& values() const { return values_; }

  // "mode" as text ("builder" when missing or not text).
  QString mode() const;
  // "intent" as text; nothing when missing or null.
  std::optional<QString> intent() const;
  // "intent_state", or null.
  const nlohmann::ordered_json& intent_state() const;

  // A copy without the engine keys.
  nlohmann::ordered_json backend_options() const;

 private:
  nlohmann::ordered_json values_ = nlohmann::ordered_json::object();
};

}  // namespace zelo::engine
