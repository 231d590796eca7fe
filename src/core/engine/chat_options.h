#pragma once
// The per-call options of the chat engine. The caller's options record is
// read once: its engine keys ("mode", "intent", "intent_state") become the
// fields below, and every other key (temperature, num_predict, num_ctx,
// stop, provider-specific keys, and any the caller adds) goes to the backend
// unchanged.
#include <QString>
#include <initializer_list>
#include <nlohmann/json.hpp>
#include <optional>

namespace zelo::engine {

struct ChatOptions {
  static inline const char* const ENGINE_KEYS[] = {"mode", "intent", "intent_state"};

  ChatOptions() = default;
  // The options record; anything but an object gives empty options. "mode"
  // and "intent" are read as text (a missing or null member is absent).
  ChatOptions(const nlohmann::ordered_json& record);  // NOLINT(google-explicit-constructor)
  ChatOptions(std::initializer_list<nlohmann::ordered_json> init) : ChatOptions(nlohmann::ordered_json(init)) {}

  // The system prompt's mode as the caller wrote it ("chat" selects the chat
  // prompt); "builder" when absent.
  QString mode = QStringLiteral("builder");
  // The intent profile key, when given.
  std::optional<QString> intent;
  // The plain intent record, or null.
  nlohmann::ordered_json intent_state;
  // The other keys, in the caller's order.
  nlohmann::ordered_json backend = nlohmann::ordered_json::object();
};

}  // namespace zelo::engine
