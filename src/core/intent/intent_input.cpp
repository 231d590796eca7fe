/*
 * Builds the typed record from a plain value.
 */
#include "core/intent/intent_input.h"

#include <nlohmann/json.hpp>

#include "core/protocol/plain_value.h"

namespace zelo::intent {

IntentInput::IntentInput(const nlohmann::ordered_json& value) {
  const nlohmann::ordered_json state = _coerce_intent_state(value);
  empty_ = state.empty();
  intent_ = _intent_from_state(state);
  // The record holds CHAT when the name is missing or unknown, so the name is parsed again here to
  // tell that case from a real "chat".
  has_primary_ = primary_intent_from_value(protocol::plain_text(protocol::plain_get(state, "primary_intent"))).has_value();
}

std::optional<PrimaryIntent> IntentInput::primary() const {
  if (!has_primary_) return std::nullopt;
  return intent_.primary_intent;
}

double IntentInput::confidence_or(double fallback) const {
  return intent_.confidence == 0.0 ? fallback : intent_.confidence;
}

}  // namespace zelo::intent
