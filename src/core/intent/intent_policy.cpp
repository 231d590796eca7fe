#include "core/intent/intent_policy.h"

#include "core/common/text_utils.h"

namespace zelo::intent {

nlohmann::ordered_json IntentPolicy::to_dict() const {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["intent"] = protocol::json_text(intent);
  out["confidence"] = confidence;
  out["secondary_intents"] = protocol::to_json_list(secondary_intents);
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
  IntentPolicy policy;
  const QString primary = intent.primary();
  policy.intent = primary.isEmpty() ? QStringLiteral("edit") : primary;
  policy.confidence = intent.confidence_or(0.5);
  policy.secondary_intents = intent.secondaries();
  policy.target = zelo::common::py_strip(protocol::plain_text(protocol::plain_get(intent.state(), "target")));
  policy.should_plan = intent.flag("should_plan");
  policy.should_validate = intent.flag("should_validate");
  policy.needs_clarification = intent.flag("needs_clarification");
  if (policy.intent == QLatin1String("chat") || policy.intent == QLatin1String("analyze_explain")) {
    policy.allow_terminal = false;
  }
  return policy;
}

IntentPolicy fallback_intent_policy() {
  IntentPolicy policy;
  policy.confidence = 0.0;
  policy.allow_terminal = false;
  return policy;
}

}  // namespace zelo::intent
