#pragma once
// An intent argument: the operations on intents accept either the record or
// its plain form; both are held here as the plain form.
#include <QString>
#include <QStringList>
#include <cstddef>
#include <string_view>

#include "core/protocol/plain_value.h"
#include "core/intent/request_intent.h"

namespace zelo::intent {

// An intent argument: operations on intents accept either the record or its
// plain form; both are held here as the plain form.
class IntentInput {
 public:
  IntentInput(const RequestIntent& intent) : state_(intent.to_dict()) {}  // NOLINT(google-explicit-constructor)
  IntentInput(const nlohmann::ordered_json& value) : state_(_coerce_intent_state(value)) {}  // NOLINT
  IntentInput(std::nullptr_t) : state_(nlohmann::ordered_json::object()) {}  // NOLINT

  // Always an object, possibly empty.
  const nlohmann::ordered_json& state() const { return state_; }
  bool empty() const { return state_.empty(); }

  // The primary intent trimmed and lower-cased ("" when missing).
  QString primary() const;
  // The secondary intents trimmed and lower-cased, empty ones dropped.
  QStringList secondaries() const;
  bool flag(std::string_view key) const { return protocol::plain_truthy(protocol::plain_get(state_, key)); }
  // The confidence; `fallback` when it is missing or zero.
  double confidence_or(double fallback) const;

 private:
  nlohmann::ordered_json state_;
};

}  // namespace zelo::intent
