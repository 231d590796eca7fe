#pragma once
// Rules that carry a conversation's intent from turn to turn, and the texts
// derived from a resolved intent: the hint block for the system prompt and
// the clarification message shown instead of starting the model.
#include <QString>
#include <QStringList>

#include "core/intent/intent_input.h"

namespace zelo::intent {

// Values trimmed and lower-cased; empty ones, the primary intent and
// repeats dropped; first occurrences keep their place.
QStringList _dedupe_intents(const QStringList& values, const QString& primary_intent);

// The ten execution keys for primary intent `primary_intent`, derived from
// `base_intent`: the base's flags survive ("or"), the rest follow from the
// primary intent.
nlohmann::ordered_json _derive_intent_execution_state(const QString& primary_intent, const IntentInput& base_intent);

// A short follow-up such as "devam et" or "run it".
bool _looks_like_short_followup(const QString& text);

// Whether a short follow-up the classifier cannot place with confidence
// inherits the previous turn's primary intent.
bool _should_carry_forward_previous_intent(const QString& user_text, const IntentInput& detected_intent,
                                           const IntentInput& previous_intent);

// Lines for the system prompt ("ACTIVE TARGET: ...", "EXECUTION HINT: ...");
// empty text when there is nothing to say.
QString build_intent_prompt_hints(const IntentInput& intent);

// The Turkish message that asks the user to be more precise.
QString build_intent_clarification_message(const IntentInput& intent);

// Shown instead when the clarification message cannot be built.
inline constexpr const char* kClarificationFallbackMessage =
    "İsteğini uygulayabilmem için önce hedef dosya veya beklenen sonucu netleştirmen gerekiyor.";

}  // namespace zelo::intent
