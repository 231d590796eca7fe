/*
 * Checks the stored form of an intent and the names a user can pick for a role. A RequestIntent is
 * written with to_dict and read back with _intent_from_state, which has to cope with missing,
 * null, mistyped and unknown values. IntentInput reads the same JSON but still tells an absent
 * intent from a chat one. The last test covers turning typed role names into ChatRole values and
 * back into labels.
 */
#include <gtest/gtest.h>

#include "core/intent/chat_role_selection.h"
#include "core/intent/intent_input.h"
#include "core/intent/request_manager.h"

#include <nlohmann/json.hpp>

using namespace zelo::intent;
using zelo::common::name_of;
using nlohmann::ordered_json;

TEST(RequestIntentRecord, PlainFormHasTheFieldsInOrder) {
  // Just raw_text is set, so everything else in the plain form shows the defaults of the struct.
  const RequestIntent intent{.raw_text = QStringLiteral("x")};
  const auto plain = intent.to_dict();
  std::vector<std::string> keys;
  // ordered_json keeps insertion order, so this list shows the order in which to_dict writes its
  // fields. Adding a field there means adding it here at the same place.
  for (const auto& item : plain.items()) keys.push_back(item.key());
  const std::vector<std::string> expected = {
      "raw_text",           "target",          "action",           "context_level",
      "primary_intent",     "confidence",      "secondary_intents", "mode",
      "requires_tools",     "needs_terminal",  "read_only",        "from_scratch",
      "existing_project",   "multi_file",      "should_plan",      "should_validate",
      "should_modify_files", "should_run_tests", "needs_clarification", "role_selection",
      "role_selection_mode", "resolution_source", "auto_detected_intent", "auto_detected_mode",
      "auto_confidence",    "carried_intent_from_history"};
  EXPECT_EQ(keys, expected);
  // An unset target is written as null instead of being left out, so the set of keys stays the
  // same for every record.
  EXPECT_TRUE(plain["target"].is_null());
  EXPECT_EQ(plain["confidence"], 0.5);
  EXPECT_EQ(plain["read_only"], true);
  EXPECT_EQ(plain["role_selection"], "auto");
}

TEST(RequestIntentRecord, RoundTripAndFallbacks) {
  RequestManager manager;
  const QStringList files{QStringLiteral("src/app.js")};
  for (const char* text : {"app.js içindeki login_user fonksiyonunu güncelle", "merhaba", "unit test yaz"}) {
    // The comparison uses the record's own equality, so a field that to_dict or the reader forgets
    // shows up once a prompt gives it a value other than its fallback.
    const auto intent = manager.classify_intent(QString::fromUtf8(text), files);
    EXPECT_EQ(_intent_from_state(intent.to_dict()), intent) << text;
  }
  // A resolved turn also fills the role selection and auto-detected fields for a manually chosen
  // role, which a bare classification does not exercise.
  const auto resolved = manager.resolve_chat_turn_intent(QStringLiteral("fix it"), files, QStringLiteral("Edit"));
  EXPECT_EQ(_intent_from_state(resolved.to_dict()), resolved);

  const auto empty = _intent_from_state(ordered_json::object());
  // A missing confidence reads as 0.0, not as the 0.5 that a default-built record has, so reading
  // an empty object does not give RequestIntent{}.
  EXPECT_EQ(empty.confidence, 0.0);
  EXPECT_TRUE(empty.read_only);
  EXPECT_TRUE(empty.existing_project);
  EXPECT_EQ(empty.action, IntentAction::HELP);
  EXPECT_EQ(empty.primary_intent, PrimaryIntent::CHAT);
  EXPECT_EQ(empty.resolution_source, ResolutionSource::AUTO_DETECTED);
  EXPECT_FALSE(empty.auto_detected_intent.has_value());
  EXPECT_FALSE(empty.target.has_value());

  // Present-but-false values: flags stay false, closed sets take their
  // fallback, as does a name of no member; names are read trimmed and in
  // any case, and a secondary intent that names none is dropped.
  const auto odd = _intent_from_state(ordered_json{{"read_only", false},
                                                   {"existing_project", nullptr},
                                                   {"action", ""},
                                                   {"mode", nullptr},
                                                   {"context_level", "everything"},
                                                   {"primary_intent", " Debug_Fix "},
                                                   {"confidence", "0.75"},
                                                   {"should_plan", 1},
                                                   {"secondary_intents", {"edit", 3, " TEST_RUN"}},
                                                   {"auto_detected_mode", "Builder"},
                                                   {"target", "src/x.py"}});
  EXPECT_FALSE(odd.read_only);
  // Null is not the same as missing: existing_project is true for the empty object above but false
  // for an explicit null.
  EXPECT_FALSE(odd.existing_project);
  EXPECT_EQ(odd.action, IntentAction::HELP);
  EXPECT_EQ(odd.mode, IntentMode::CHAT);
  EXPECT_EQ(odd.context_level, ContextLevel::MINIMAL);
  EXPECT_EQ(odd.primary_intent, PrimaryIntent::DEBUG_FIX);
  // A number stored as text is still parsed, so "0.75" gives 0.75 and not the fallback 0.0.
  EXPECT_DOUBLE_EQ(odd.confidence, 0.75);
  EXPECT_TRUE(odd.should_plan);
  // The number 3 names no intent and is dropped, while " TEST_RUN" survives because names are
  // trimmed and lowered before the lookup.
  EXPECT_EQ(intent_names(odd.secondary_intents), (QStringList{"edit", "test_run"}));
  EXPECT_EQ(odd.auto_detected_mode, IntentMode::BUILDER);
  EXPECT_EQ(odd.target.value_or(QString()), "src/x.py");

  // An intent input keeps what the record cannot say: no primary intent.
  EXPECT_FALSE(IntentInput(ordered_json{{"confidence", 0.7}}).primary().has_value());
  EXPECT_EQ(IntentInput(ordered_json{{"primary_intent", "Edit"}}).primary(), PrimaryIntent::EDIT);
  // An unknown name counts as no intent here, whereas the record has to hold some member and falls
  // back to chat.
  EXPECT_FALSE(IntentInput(ordered_json{{"primary_intent", "deploy"}}).primary().has_value());
}

TEST(RequestIntentRecord, CoercionAndTextForm) {
  // Null, arrays and plain numbers all become an empty state, so callers need not check that they
  // were given an object.
  EXPECT_TRUE(_coerce_intent_state(ordered_json(nullptr)).empty());
  EXPECT_TRUE(_coerce_intent_state(ordered_json::array({1, 2})).empty());
  EXPECT_TRUE(_coerce_intent_state(ordered_json(5)).empty());
  EXPECT_EQ(_coerce_intent_state(ordered_json{{"primary_intent", "edit"}}).size(), 1u);
  EXPECT_TRUE(IntentInput(nullptr).empty());

  // Designated initialisers must follow the order in which the struct declares its members, so
  // reordering RequestIntent can stop this from compiling.
  const RequestIntent intent{.raw_text = QStringLiteral("x"),
                             .target = QStringLiteral("src/app.js"),
                             .action = IntentAction::REFACTOR,
                             .primary_intent = PrimaryIntent::EDIT,
                             .confidence = 0.692,
                             .mode = IntentMode::BUILDER};
  // The confidence is rounded to two decimals, 0.692 to 0.69, so this text is for display and
  // cannot restore the record.
  EXPECT_EQ(intent.to_string(),
            "Intent(primary=edit, action=refactor, target=src/app.js, context=minimal, mode=builder, confidence=0.69)");
  EXPECT_EQ(RequestIntent{}.to_string(),
            "Intent(primary=chat, action=help, target=None, context=minimal, mode=chat, confidence=0.50)");
}

TEST(ChatRoleSelection, AliasesLabelsAndOptions) {
  // Labels, internal names and aliases are accepted in any case and with outer spaces. Unknown or
  // empty input becomes auto instead of an error.
  const std::pair<const char*, const char*> normalized[] = {
      {"Debug/Fix", "debug_fix"}, {"  REPAIR ", "debug_fix"}, {"analyse", "analyze_explain"}, {"xyz", "auto"},
      {"", "auto"},               {"Builder", "builder"},      {"Test/Run", "test_run"},       {"EDIT", "edit"},
  };
  for (const auto& [input, role] : normalized) {
    EXPECT_EQ(name_of(normalize_chat_role_selection(QString::fromUtf8(input))), role);
  }
  EXPECT_EQ(normalize_chat_role_selection(QString()), ChatRole::AUTO);

  EXPECT_EQ(format_chat_role_selection(QStringLiteral("Test/Run")), "Test/Run");
  EXPECT_EQ(format_chat_role_selection(QStringLiteral("builder")), "Builder");
  EXPECT_EQ(format_chat_role_selection(QStringLiteral("nonsense")), "Auto");

  // Every label reads back as the role it shows.
  for (const auto& [role, label] : ROLE_SELECTION_LABELS) {
    const QString label_text = label.toString();
    EXPECT_EQ(normalize_chat_role_selection(label_text), role);
    EXPECT_EQ(format_chat_role_selection(role), label_text);
  }
  // Builder has a label and can be read from text, but it is not among the options offered.
  EXPECT_EQ(get_chat_role_selector_options(),
            (QStringList{"Auto", "Chat", "Analyze", "Edit", "Debug/Fix", "Test/Run", "Create"}));
  // Builder and auto fix no primary intent, so the one detected from the text has to be used for
  // them.
  EXPECT_FALSE(manual_role_primary_intent(ChatRole::BUILDER).has_value());
  EXPECT_FALSE(manual_role_primary_intent(ChatRole::AUTO).has_value());
  EXPECT_EQ(manual_role_primary_intent(ChatRole::ANALYZE_EXPLAIN), PrimaryIntent::ANALYZE_EXPLAIN);
}
