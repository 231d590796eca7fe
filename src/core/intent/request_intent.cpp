#include "core/intent/request_intent.h"

#include <array>
#include <utility>

#include "core/common/text_utils.h"

namespace zelo::intent {

namespace {

constexpr std::array<std::pair<PrimaryIntent, const char*>, 6> kIntentValues{{
    {PrimaryIntent::CHAT, "chat"},
    {PrimaryIntent::CREATE, "create"},
    {PrimaryIntent::EDIT, "edit"},
    {PrimaryIntent::DEBUG_FIX, "debug_fix"},
    {PrimaryIntent::TEST_RUN, "test_run"},
    {PrimaryIntent::ANALYZE_EXPLAIN, "analyze_explain"},
}};

// A text field: the value as text, or the fallback when it is missing,
// empty or false.
QString text_or(const nlohmann::ordered_json& state, std::string_view key, const QString& fallback) {
  const auto& value = protocol::plain_get(state, key);
  return protocol::plain_truthy(value) ? protocol::plain_text(value) : fallback;
}

bool flag_or(const nlohmann::ordered_json& state, std::string_view key, bool when_missing) {
  if (!state.is_object() || !state.contains(std::string(key))) return when_missing;
  return protocol::plain_truthy(state.at(std::string(key)));
}

}  // namespace

QString primary_intent_value(PrimaryIntent intent) {
  for (const auto& [member, value] : kIntentValues) {
    if (member == intent) return QString::fromLatin1(value);
  }
  return QStringLiteral("chat");
}

std::optional<PrimaryIntent> primary_intent_from_value(const QString& value) {
  for (const auto& [member, text] : kIntentValues) {
    if (value == QLatin1String(text)) return member;
  }
  return std::nullopt;
}

QString intent_mode_value(IntentMode mode) {
  return mode == IntentMode::BUILDER ? QStringLiteral("builder") : QStringLiteral("chat");
}

nlohmann::ordered_json RequestIntent::to_dict() const {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["raw_text"] = protocol::json_text(raw_text);
  out["target"] = target ? nlohmann::ordered_json(protocol::json_text(*target)) : nlohmann::ordered_json(nullptr);
  out["action"] = protocol::json_text(action);
  out["context_level"] = protocol::json_text(context_level);
  out["primary_intent"] = protocol::json_text(primary_intent);
  out["confidence"] = confidence;
  out["secondary_intents"] = protocol::to_json_list(secondary_intents);
  out["mode"] = protocol::json_text(mode);
  out["requires_tools"] = requires_tools;
  out["needs_terminal"] = needs_terminal;
  out["read_only"] = read_only;
  out["from_scratch"] = from_scratch;
  out["existing_project"] = existing_project;
  out["multi_file"] = multi_file;
  out["should_plan"] = should_plan;
  out["should_validate"] = should_validate;
  out["should_modify_files"] = should_modify_files;
  out["should_run_tests"] = should_run_tests;
  out["needs_clarification"] = needs_clarification;
  out["role_selection"] = protocol::json_text(role_selection);
  out["role_selection_mode"] = protocol::json_text(role_selection_mode);
  out["resolution_source"] = protocol::json_text(resolution_source);
  out["auto_detected_intent"] = protocol::json_text(auto_detected_intent);
  out["auto_detected_mode"] = protocol::json_text(auto_detected_mode);
  out["auto_confidence"] = auto_confidence;
  out["carried_intent_from_history"] = carried_intent_from_history;
  return out;
}

QString RequestIntent::to_string() const {
  return QStringLiteral("Intent(primary=%1, action=%2, target=%3, context=%4, mode=%5, confidence=%6)")
      .arg(primary_intent, action, target ? *target : QStringLiteral("None"), context_level, mode,
           QString::number(confidence, 'f', 2));
}

nlohmann::ordered_json _coerce_intent_state(const RequestIntent& intent) { return intent.to_dict(); }

nlohmann::ordered_json _coerce_intent_state(const nlohmann::ordered_json& value) {
  return value.is_object() ? value : nlohmann::ordered_json::object();
}

RequestIntent _intent_from_state(const nlohmann::ordered_json& state) {
  RequestIntent out;
  out.raw_text = text_or(state, "raw_text", QString());
  const auto& target = protocol::plain_get(state, "target");
  if (target.is_null()) {
    out.target.reset();
  } else {
    out.target = protocol::plain_text(target);
  }
  out.action = text_or(state, "action", QStringLiteral("help"));
  out.context_level = text_or(state, "context_level", QStringLiteral("minimal"));
  out.primary_intent = text_or(state, "primary_intent", QStringLiteral("chat"));
  out.confidence = protocol::plain_number(protocol::plain_get(state, "confidence"), 0.0);
  out.secondary_intents = protocol::plain_text_list(protocol::plain_get(state, "secondary_intents"));
  out.mode = text_or(state, "mode", QStringLiteral("chat"));
  out.requires_tools = flag_or(state, "requires_tools", false);
  out.needs_terminal = flag_or(state, "needs_terminal", false);
  out.read_only = flag_or(state, "read_only", true);
  out.from_scratch = flag_or(state, "from_scratch", false);
  out.existing_project = flag_or(state, "existing_project", true);
  out.multi_file = flag_or(state, "multi_file", false);
  out.should_plan = flag_or(state, "should_plan", false);
  out.should_validate = flag_or(state, "should_validate", false);
  out.should_modify_files = flag_or(state, "should_modify_files", false);
  out.should_run_tests = flag_or(state, "should_run_tests", false);
  out.needs_clarification = flag_or(state, "needs_clarification", false);
  out.role_selection = text_or(state, "role_selection", QStringLiteral("auto"));
  out.role_selection_mode = text_or(state, "role_selection_mode", QStringLiteral("auto"));
  out.resolution_source = text_or(state, "resolution_source", QStringLiteral("auto_detected"));
  out.auto_detected_intent = text_or(state, "auto_detected_intent", QString());
  out.auto_detected_mode = text_or(state, "auto_detected_mode", QString());
  out.auto_confidence = protocol::plain_number(protocol::plain_get(state, "auto_confidence"), 0.0);
  out.carried_intent_from_history = flag_or(state, "carried_intent_from_history", false);
  return out;
}

}  // namespace zelo::intent
