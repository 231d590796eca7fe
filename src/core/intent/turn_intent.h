#pragma once
// Rules that carry a conversation's intent from turn to turn, and the texts
// derived from a resolved intent: the hint block for the system prompt and
// the clarification message shown instead of starting the model.
#include <QString>
#include <QStringList>

#include "core/intent/intent_input.h"

namespace zelo::intent {

// The intents without repeats and without the primary one; first
// occurrences keep their place.
IntentList _dedupe_intents(const IntentList& values, PrimaryIntent primary_intent);

// The ten execution fields that follow from a primary intent.
struct IntentExecutionState {
  PrimaryIntent primary_intent = PrimaryIntent::CHAT;
  IntentList secondary_intents;
  IntentMode mode = IntentMode::CHAT;
  bool requires_tools = false;
  bool needs_terminal = false;
  bool read_only = true;
  bool should_plan = false;
  bool should_validate = false;
  bool should_modify_files = false;
  bool should_run_tests = false;

  // Overwrites these ten fields of the record.
  void apply_to(RequestIntent& intent) const;
};

// The execution state for `primary_intent`, derived from `base_intent`: the
// base's flags survive ("or"), the rest follow from the primary intent.
IntentExecutionState _derive_intent_execution_state(PrimaryIntent primary_intent, const IntentInput& base_intent);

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
inline constexpr QStringView kClarificationFallbackMessage =
    u"İsteğini uygulayabilmem için önce hedef dosya veya beklenen sonucu netleştirmen gerekiyor.";

}  // namespace zelo::intent
