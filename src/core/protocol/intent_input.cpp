/*
 * Reads intent fields from a stored JSON record through the plain_value helpers, so a missing or
 * mistyped member gives empty text or the fallback.
 */
#include "core/protocol/intent_input.h"

#include "core/common/text_utils.h"

namespace zelo::protocol {

QString IntentInput::primary() const { return plain_key_lower(state_, "primary_intent"); }

QStringList IntentInput::secondaries() const {
  QStringList out;
  for (const auto& value : plain_text_list(plain_get(state_, "secondary_intents"))) {
    const QString cleaned = zelo::common::py_lower(zelo::common::py_strip(value));
    if (!cleaned.isEmpty()) out.append(cleaned);
  }
  return out;
}

double IntentInput::confidence_or(double fallback) const {
  const double value = plain_number(plain_get(state_, "confidence"), 0.0);
  // A stored 0 counts as not given: confidence_or(0.5) returns 0.5 for it.
  return value == 0.0 ? fallback : value;
}

}  // namespace zelo::protocol
