/*
 * Converts an intent record to its plain JSON form and back, and renders it as one line of text.
 * Writing stores closed-set values by name; reading looks the names up again and mostly puts a
 * fixed default in place of what is missing or unknown, so a partial state still gives a full
 * record. Before reading, _coerce_intent_state can reduce anything but an object to an empty one.
 */
#include "core/intent/request_intent.h"

#include <algorithm>

#include "core/common/text_utils.h"
#include "core/protocol/plain_value.h"

namespace zelo::intent {

namespace {

using nlohmann::ordered_json;

// A closed-set member named by a field of the plain form (trimmed,
// lower-cased); nothing when the field is missing, empty, false or names
// no member.
template <class E>
std::optional<E> member_of(const ordered_json& state, std::string_view key) {
  const auto& value = protocol::plain_get(state, key);
  // A falsy value stops here, before it is turned into text and looked up as a name. The result is
  // empty rather than a default, so each caller picks its own.
  if (!protocol::plain_truthy(value)) return std::nullopt;
  return common::from_name<E>(common::py_lower(common::py_strip(protocol::plain_text(value))));
}

bool flag_or(const ordered_json& state, std::string_view key, bool when_missing) {
  // at() throws on a missing key or a non-object, so both checks come first. A key that is present
  // is judged by its own value, even null; the default applies just when the key is absent.
  if (!state.is_object() || !state.contains(std::string(key))) return when_missing;
  return protocol::plain_truthy(state.at(std::string(key)));
}

std::string name_text(const QString& name) { return protocol::json_text(name); }

// No value is written as empty text, which member_of reads back as nothing, so the optional
// survives a round trip.
template <class E>
std::string optional_name(const std::optional<E>& value) {
  return value ? name_text(common::name_of(*value)) : std::string();
}

}  // namespace

// Gives nothing for an unknown name instead of a default: _intent_from_state drops such
// secondaries, and IntentInput learns from it whether a primary intent was named.
std::optional<PrimaryIntent> primary_intent_from_value(const QString& value) {
  return common::from_name<PrimaryIntent>(common::py_lower(common::py_strip(value)));
}

QStringList intent_names(const IntentList& intents) {
  QStringList out;
  for (const auto intent : intents) out.append(common::name_of(intent));
  return out;
}

bool RequestIntent::has_secondary(PrimaryIntent intent) const {
  return std::find(secondary_intents.begin(), secondary_intents.end(), intent) != secondary_intents.end();
}

// The keys must match those _intent_from_state reads: a key renamed on one side alone makes the
// field fall back to its default without an error.
ordered_json RequestIntent::to_dict() const {
  ordered_json out = ordered_json::object();
  out["raw_text"] = protocol::json_text(raw_text);
  // Null, not empty text, marks a missing target, because the reader keeps the two apart.
  out["target"] = target ? ordered_json(protocol::json_text(*target)) : ordered_json(nullptr);
  out["action"] = name_text(common::name_of(action));
  out["context_level"] = name_text(common::name_of(context_level));
  out["primary_intent"] = name_text(common::name_of(primary_intent));
  out["confidence"] = confidence;
  out["secondary_intents"] = protocol::to_json_list(intent_names(secondary_intents));
  out["mode"] = name_text(common::name_of(mode));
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
  out["role_selection"] = name_text(common::name_of(role_selection));
  out["role_selection_mode"] = name_text(common::name_of(role_selection_mode));
  out["resolution_source"] = name_text(common::name_of(resolution_source));
  out["auto_detected_intent"] = optional_name(auto_detected_intent);
  out["auto_detected_mode"] = optional_name(auto_detected_mode);
  out["auto_confidence"] = auto_confidence;
  out["carried_intent_from_history"] = carried_intent_from_history;
  return out;
}

QString RequestIntent::to_string() const {
  // The texts go in through a single arg() call, so a "%1" inside the target is not taken for a
  // placeholder. The confidence is rounded to two decimals: 0.456 shows as 0.46.
  return QStringLiteral("Intent(primary=%1, action=%2, target=%3, context=%4, mode=%5, confidence=%6)")
      .arg(common::name_of(primary_intent), common::name_of(action), target ? *target : QStringLiteral("None"),
           common::name_of(context_level), common::name_of(mode), QString::number(confidence, 'f', 2));
}

ordered_json _coerce_intent_state(const RequestIntent& intent) { return intent.to_dict(); }

// An array, text or null becomes an empty object, which IntentInput then reports as an empty
// intent.
ordered_json _coerce_intent_state(const ordered_json& value) {
  return value.is_object() ? value : ordered_json::object();
}

RequestIntent _intent_from_state(const ordered_json& state) {
  RequestIntent out;
  const auto& raw_text = protocol::plain_get(state, "raw_text");
  // A falsy value gives empty text rather than its own text form. The target below is tested for
  // null alone, so an empty target stays set.
  out.raw_text = protocol::plain_truthy(raw_text) ? protocol::plain_text(raw_text) : QString();
  const auto& target = protocol::plain_get(state, "target");
  if (target.is_null()) {
    out.target.reset();
  } else {
    out.target = protocol::plain_text(target);
  }
  out.action = member_of<IntentAction>(state, "action").value_or(IntentAction::HELP);
  out.context_level = member_of<ContextLevel>(state, "context_level").value_or(ContextLevel::MINIMAL);
  out.primary_intent = member_of<PrimaryIntent>(state, "primary_intent").value_or(PrimaryIntent::CHAT);
  out.confidence = protocol::plain_number(protocol::plain_get(state, "confidence"), 0.0);
  for (const auto& value : protocol::plain_text_list(protocol::plain_get(state, "secondary_intents"))) {
    // Unknown names are dropped, so the record may hold fewer secondaries than the state lists.
    if (const auto intent = primary_intent_from_value(value)) out.secondary_intents.push_back(*intent);
  }
  out.mode = member_of<IntentMode>(state, "mode").value_or(IntentMode::CHAT);
  out.requires_tools = flag_or(state, "requires_tools", false);
  out.needs_terminal = flag_or(state, "needs_terminal", false);
  // Unlike the other flags, read_only and existing_project default to true, so an empty state
  // reads as a read-only request on an existing project.
  out.read_only = flag_or(state, "read_only", true);
  out.from_scratch = flag_or(state, "from_scratch", false);
  out.existing_project = flag_or(state, "existing_project", true);
  out.multi_file = flag_or(state, "multi_file", false);
  out.should_plan = flag_or(state, "should_plan", false);
  out.should_validate = flag_or(state, "should_validate", false);
  out.should_modify_files = flag_or(state, "should_modify_files", false);
  out.should_run_tests = flag_or(state, "should_run_tests", false);
  out.needs_clarification = flag_or(state, "needs_clarification", false);
  out.role_selection = member_of<ChatRole>(state, "role_selection").value_or(ChatRole::AUTO);
  out.role_selection_mode = member_of<RoleSelectionMode>(state, "role_selection_mode").value_or(RoleSelectionMode::AUTO);
  out.resolution_source =
      member_of<ResolutionSource>(state, "resolution_source").value_or(ResolutionSource::AUTO_DETECTED);
  // The two detected values get no default, so that "nothing detected" stays distinct from a
  // detected CHAT.
  out.auto_detected_intent = member_of<PrimaryIntent>(state, "auto_detected_intent");
  out.auto_detected_mode = member_of<IntentMode>(state, "auto_detected_mode");
  out.auto_confidence = protocol::plain_number(protocol::plain_get(state, "auto_confidence"), 0.0);
  out.carried_intent_from_history = flag_or(state, "carried_intent_from_history", false);
  return out;
}

}  // namespace zelo::intent
