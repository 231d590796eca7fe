#include "core/intent/intent_input.h"

#include "core/common/text_utils.h"

namespace zelo::intent {

QString IntentInput::primary() const { return protocol::plain_key_lower(state_, "primary_intent"); }

QStringList IntentInput::secondaries() const {
  QStringList out;
  for (const auto& value : protocol::plain_text_list(protocol::plain_get(state_, "secondary_intents"))) {
    const QString cleaned = zelo::common::py_lower(zelo::common::py_strip(value));
    if (!cleaned.isEmpty()) out.append(cleaned);
  }
  return out;
}

double IntentInput::confidence_or(double fallback) const {
  const double value = protocol::plain_number(protocol::plain_get(state_, "confidence"), 0.0);
  return value == 0.0 ? fallback : value;
}

}  // namespace zelo::intent
