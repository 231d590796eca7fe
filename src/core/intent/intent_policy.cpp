/*
 * Derives a turn's tool permissions from an intent argument and writes them out as JSON. The
 * builder starts from the struct's defaults, copies the intent's fields over them and then
 * withdraws the terminal where the intent calls for it.
 */
#include "core/intent/intent_policy.h"

#include <nlohmann/json.hpp>

#include "core/common/text_utils.h"
#include "core/protocol/plain_value.h"

namespace zelo::intent {

nlohmann::ordered_json IntentPolicy::to_dict() const {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["intent"] = protocol::json_text(common::name_of(intent));
  out["confidence"] = confidence;
  out["secondary_intents"] = protocol::to_json_list(intent_names(secondary_intents));
  out["target"] = protocol::json_text(target);
  out["should_plan"] = should_plan;
  out["should_validate"] = should_validate;
  out["needs_clarification"] = needs_clarification;
  out["allow_read"] = allow_read;
  out["allow_write"] = allow_write;
  out["allow_search_replace"] = allow_search_replace;
  out["allow_terminal"] = allow_terminal;
  return out;
}

IntentPolicy build_intent_policy(const IntentInput& intent) {
  const RequestIntent& record = intent.intent();
  IntentPolicy policy;
  // Goes through primary(), not record.primary_intent: for a plain form that names no known intent
  // the record says CHAT, which would cost the turn its terminal.
  policy.intent = intent.primary().value_or(PrimaryIntent::EDIT);
  policy.confidence = intent.confidence_or(0.5);
  policy.secondary_intents = record.secondary_intents;
  policy.target = common::py_strip(record.target.value_or(QString()));
  policy.should_plan = record.should_plan;
  policy.should_validate = record.should_validate;
  policy.needs_clarification = record.needs_clarification;
  if (policy.intent == PrimaryIntent::CHAT || policy.intent == PrimaryIntent::ANALYZE_EXPLAIN) {
    policy.allow_terminal = false;
  }
  return policy;
}

IntentPolicy fallback_intent_policy() {
  IntentPolicy policy;
  // The struct's defaults already give EDIT; the two fields set here are where the fallback
  // differs from them.
  policy.confidence = 0.0;
  policy.allow_terminal = false;
  return policy;
}

}  // namespace zelo::intent
