#pragma once
// The tool permissions of a turn, derived from its resolved intent. Reading,
// writing and replacing are never withheld; only the terminal is, for
// conversational and explain-only turns.
#include <QString>
#include <nlohmann/json_fwd.hpp>

#include "core/intent/intent_input.h"

namespace zelo::intent {

struct IntentPolicy {
  PrimaryIntent intent = PrimaryIntent::EDIT;
  double confidence = 0.5;
  IntentList secondary_intents;
  QString target;
  bool should_plan = false;
  bool should_validate = false;
  bool needs_clarification = false;
  bool allow_read = true;
  bool allow_write = true;
  bool allow_search_replace = true;
  bool allow_terminal = true;

  // The plain form, keys in the order above.
  nlohmann::ordered_json to_dict() const;

  bool operator==(const IntentPolicy&) const = default;
};

// The policy of an intent (record or plain form). An intent without a
// primary intent (or with one that names none of the six) reads as "edit";
// a missing or zero confidence as 0.5.
IntentPolicy build_intent_policy(const IntentInput& intent);

// The policy the turn engine falls back to when none can be built: edit,
// confidence 0.0, no terminal.
IntentPolicy fallback_intent_policy();

}  // namespace zelo::intent
