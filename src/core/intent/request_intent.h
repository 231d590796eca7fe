#pragma once
// The intent of one user turn: what the request is about, how sure the
// classifier is, and what the turn may and should do. Inside core it is this
// record with enum fields; at the edges (the window keeps the last intent,
// options and follow-ups pass it on) it travels as its plain key-value form
// (`to_dict`), which holds the 26 fields under their own names in
// declaration order, the closed sets as their names.
#include <QString>
#include <QStringList>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <vector>

#include "core/common/name_table.h"

namespace zelo::intent {

// Declaration order is the classifier's tie-break order.
enum class PrimaryIntent { CHAT, CREATE, EDIT, DEBUG_FIX, TEST_RUN, ANALYZE_EXPLAIN };
inline constexpr PrimaryIntent kAllPrimaryIntents[] = {PrimaryIntent::CHAT,     PrimaryIntent::CREATE,
                                                       PrimaryIntent::EDIT,     PrimaryIntent::DEBUG_FIX,
                                                       PrimaryIntent::TEST_RUN, PrimaryIntent::ANALYZE_EXPLAIN};
inline constexpr common::NameTable<PrimaryIntent, 6> kPrimaryIntentNames{{
    {PrimaryIntent::CHAT, "chat"},
    {PrimaryIntent::CREATE, "create"},
    {PrimaryIntent::EDIT, "edit"},
    {PrimaryIntent::DEBUG_FIX, "debug_fix"},
    {PrimaryIntent::TEST_RUN, "test_run"},
    {PrimaryIntent::ANALYZE_EXPLAIN, "analyze_explain"},
}};
constexpr const auto& name_table(PrimaryIntent) { return kPrimaryIntentNames; }

// The system prompt of the turn: the conversational one or the agent one.
enum class IntentMode { CHAT, BUILDER };
inline constexpr common::NameTable<IntentMode, 2> kIntentModeNames{{
    {IntentMode::CHAT, "chat"},
    {IntentMode::BUILDER, "builder"},
}};
constexpr const auto& name_table(IntentMode) { return kIntentModeNames; }

// The legacy action word of a request.
enum class IntentAction { HELP, CREATE, REFACTOR, DEBUG, TEST, EXPLAIN };
inline constexpr common::NameTable<IntentAction, 6> kIntentActionNames{{
    {IntentAction::HELP, "help"},
    {IntentAction::CREATE, "create"},
    {IntentAction::REFACTOR, "refactor"},
    {IntentAction::DEBUG, "debug"},
    {IntentAction::TEST, "test"},
    {IntentAction::EXPLAIN, "explain"},
}};
constexpr const auto& name_table(IntentAction) { return kIntentActionNames; }

enum class ContextLevel { MINIMAL, MODERATE, FULL };
inline constexpr common::NameTable<ContextLevel, 3> kContextLevelNames{{
    {ContextLevel::MINIMAL, "minimal"},
    {ContextLevel::MODERATE, "moderate"},
    {ContextLevel::FULL, "full"},
}};
constexpr const auto& name_table(ContextLevel) { return kContextLevelNames; }

// The canonical roles of the chat panel's role selector.
enum class ChatRole { AUTO, CHAT, BUILDER, ANALYZE_EXPLAIN, DEBUG_FIX, TEST_RUN, CREATE, EDIT };
inline constexpr common::NameTable<ChatRole, 8> kChatRoleNames{{
    {ChatRole::AUTO, "auto"},
    {ChatRole::CHAT, "chat"},
    {ChatRole::BUILDER, "builder"},
    {ChatRole::ANALYZE_EXPLAIN, "analyze_explain"},
    {ChatRole::DEBUG_FIX, "debug_fix"},
    {ChatRole::TEST_RUN, "test_run"},
    {ChatRole::CREATE, "create"},
    {ChatRole::EDIT, "edit"},
}};
constexpr const auto& name_table(ChatRole) { return kChatRoleNames; }

enum class RoleSelectionMode { AUTO, MANUAL };
inline constexpr common::NameTable<RoleSelectionMode, 2> kRoleSelectionModeNames{{
    {RoleSelectionMode::AUTO, "auto"},
    {RoleSelectionMode::MANUAL, "manual"},
}};
constexpr const auto& name_table(RoleSelectionMode) { return kRoleSelectionModeNames; }

// Where the resolved primary intent of a turn came from.
enum class ResolutionSource { AUTO_DETECTED, MANUAL_ROLE, MANUAL_BUILDER_MODE, THREAD_FOLLOWUP };
inline constexpr common::NameTable<ResolutionSource, 4> kResolutionSourceNames{{
    {ResolutionSource::AUTO_DETECTED, "auto_detected"},
    {ResolutionSource::MANUAL_ROLE, "manual_role"},
    {ResolutionSource::MANUAL_BUILDER_MODE, "manual_builder_mode"},
    {ResolutionSource::THREAD_FOLLOWUP, "thread_followup"},
}};
constexpr const auto& name_table(ResolutionSource) { return kResolutionSourceNames; }

// Search strategies of the legacy request engine, in the order it tries them.
enum class SearchStrategy { AST_INDEX = 1, REGEX_SEARCH = 2, VECTOR_SEARCH = 3 };

// "chat", "create", "edit", "debug_fix", "test_run", "analyze_explain".
inline QString primary_intent_value(PrimaryIntent intent) { return common::name_of(intent); }
// The member named by a text, trimmed and lower-cased first; nothing for any
// other text.
std::optional<PrimaryIntent> primary_intent_from_value(const QString& value);
// "chat" or "builder".
inline QString intent_mode_value(IntentMode mode) { return common::name_of(mode); }

using IntentList = std::vector<PrimaryIntent>;
// The names of the intents, in order.
QStringList intent_names(const IntentList& intents);

struct RequestIntent {
  QString raw_text;
  std::optional<QString> target;
  IntentAction action = IntentAction::HELP;
  ContextLevel context_level = ContextLevel::MINIMAL;
  PrimaryIntent primary_intent = PrimaryIntent::CHAT;
  double confidence = 0.5;
  IntentList secondary_intents;
  IntentMode mode = IntentMode::CHAT;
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
  ChatRole role_selection = ChatRole::AUTO;
  RoleSelectionMode role_selection_mode = RoleSelectionMode::AUTO;
  ResolutionSource resolution_source = ResolutionSource::AUTO_DETECTED;
  // Empty in the plain form until a turn has been resolved.
  std::optional<PrimaryIntent> auto_detected_intent;
  std::optional<IntentMode> auto_detected_mode;
  double auto_confidence = 0.0;
  bool carried_intent_from_history = false;

  // The plain form: the 26 fields as keys, in declaration order; a missing
  // target is null, missing auto-detected values are empty text.
  nlohmann::ordered_json to_dict() const;

  // "Intent(primary=edit, action=refactor, target=src/app.js, context=minimal,
  // mode=builder, confidence=0.69)" for logs.
  QString to_string() const;

  bool has_secondary(PrimaryIntent intent) const;

  bool operator==(const RequestIntent&) const = default;
};

// Plain form of a record; a shallow copy of a plain record (an object);
// an empty record for anything else (null, a list, a number).
nlohmann::ordered_json _coerce_intent_state(const RequestIntent& intent);
nlohmann::ordered_json _coerce_intent_state(const nlohmann::ordered_json& value);

// A record from a plain form, converted once at the boundary. Missing,
// empty or false values take their fallbacks: confidence 0.0, read_only and
// existing_project true only when the key is absent. Closed-set texts are
// read trimmed and lower-cased; one that names no member takes the fallback
// (and a secondary intent that names none is dropped).
RequestIntent _intent_from_state(const nlohmann::ordered_json& state);

}  // namespace zelo::intent
