#pragma once
// The intent of one user turn: what the request is about, how sure the
// classifier is, and what the turn may and should do. Every consumer
// receives it either as the record below or as its plain key-value form
// (`to_dict`), which holds the 26 fields under their own names in
// declaration order.
#include <QString>
#include <QStringList>
#include <optional>

#include "core/protocol/plain_value.h"

namespace zelo::intent {

// Declaration order is the classifier's tie-break order.
enum class PrimaryIntent { CHAT, CREATE, EDIT, DEBUG_FIX, TEST_RUN, ANALYZE_EXPLAIN };
inline constexpr PrimaryIntent kAllPrimaryIntents[] = {PrimaryIntent::CHAT,     PrimaryIntent::CREATE,
                                                       PrimaryIntent::EDIT,     PrimaryIntent::DEBUG_FIX,
                                                       PrimaryIntent::TEST_RUN, PrimaryIntent::ANALYZE_EXPLAIN};

enum class IntentMode { CHAT, BUILDER };

// Search strategies of the legacy request engine, in the order it tries them.
enum class SearchStrategy { AST_INDEX = 1, REGEX_SEARCH = 2, VECTOR_SEARCH = 3 };

// "chat", "create", "edit", "debug_fix", "test_run", "analyze_explain".
QString primary_intent_value(PrimaryIntent intent);
// The member with this value; nullopt for any other text.
std::optional<PrimaryIntent> primary_intent_from_value(const QString& value);
// "chat" or "builder".
QString intent_mode_value(IntentMode mode);

struct RequestIntent {
  QString raw_text;
  std::optional<QString> target;
  QString action = QStringLiteral("help");
  QString context_level = QStringLiteral("minimal");
  QString primary_intent = QStringLiteral("chat");
  double confidence = 0.5;
  QStringList secondary_intents;
  QString mode = QStringLiteral("chat");
  bool requires_tools = false;
  bool needs_terminal = false;
  bool read_only = true;
  bool from_scratch = false;
  bool existing_project = true;
  bool multi_file = false;
  bool should_plan = false;
  bool should_validate = false;
  bool should_modify_files = false;
  bool should_run_tests = false;
  bool needs_clarification = false;
  QString role_selection = QStringLiteral("auto");
  QString role_selection_mode = QStringLiteral("auto");
  QString resolution_source = QStringLiteral("auto_detected");
  QString auto_detected_intent;
  QString auto_detected_mode;
  double auto_confidence = 0.0;
  bool carried_intent_from_history = false;

  // The plain form: the 26 fields as keys, in declaration order; a missing
  // target is null.
  nlohmann::ordered_json to_dict() const;

  // "Intent(primary=edit, action=refactor, target=src/app.js, context=minimal,
  // mode=builder, confidence=0.69)" for logs.
  QString to_string() const;

  bool operator==(const RequestIntent&) const = default;
};

// Plain form of a record; a shallow copy of a plain record (an object);
// an empty record for anything else (null, a list, a number).
nlohmann::ordered_json _coerce_intent_state(const RequestIntent& intent);
nlohmann::ordered_json _coerce_intent_state(const nlohmann::ordered_json& value);

// A record from a plain form. Missing, empty or false values take their
// fallbacks: confidence 0.0, read_only and existing_project true only when
// the key is absent.
RequestIntent _intent_from_state(const nlohmann::ordered_json& state);

}  // namespace zelo::intent
