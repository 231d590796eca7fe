#pragma once
// An intent argument: the operations on intents accept either the record or
// its plain form (the window keeps and passes the plain form). A plain form
// is converted into the record once, here, and the operations read typed
// fields; what the record cannot say on its own is kept beside it: whether
// the plain form was empty, and whether it named a primary intent at all
// (an intent without one reads as "edit" for the tool policy, as "chat" in
// the record).
#include <cstddef>
#include <nlohmann/json_fwd.hpp>
#include <optional>

#include "core/intent/request_intent.h"

namespace zelo::intent {

class IntentInput {
 public:
  IntentInput(const RequestIntent& intent) : intent_(intent), empty_(false), has_primary_(true) {}  // NOLINT
  IntentInput(const nlohmann::ordered_json& value);  // NOLINT(google-explicit-constructor)
  IntentInput(std::nullptr_t) {}                      // NOLINT

  // True for no intent or an empty plain form: every flag operation then
  // answers false.
  bool empty() const { return empty_; }
  // The record (defaults for an empty intent).
  const RequestIntent& intent() const { return intent_; }
  // The primary intent; nothing when the plain form names none.
  std::optional<PrimaryIntent> primary() const;
  const IntentList& secondaries() const { return intent_.secondary_intents; }
  // The confidence; `fallback` when it is missing or zero.
  double confidence_or(double fallback) const;

 private:
  RequestIntent intent_;
  bool empty_ = true;
  bool has_primary_ = false;
};

}  // namespace zelo::intent
