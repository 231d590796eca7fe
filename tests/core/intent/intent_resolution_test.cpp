/*
 * Checks how a chat turn's final intent is settled and what is then derived from it.
 * resolve_chat_turn_intent classifies the text, weighs it against the role the user picked and the
 * previous turn's intent, and records both the outcome and what was detected on its own. The
 * helper rules behind this are tested directly at their limits. The remaining tests feed intent
 * states as JSON into the tool policy, the prompt hints and the clarification message, each of
 * which must cope with missing or untidy fields.
 */
#include <gtest/gtest.h>

#include "core/intent/intent_policy.h"
#include "core/intent/request_manager.h"
#include "core/intent/turn_intent.h"

#include <nlohmann/json.hpp>
#include "support/qt_text.h"

using namespace zelo::intent;
using zelo::common::name_of;
using nlohmann::ordered_json;

namespace {

using zelo::test::u;

const QStringList kResolutionFiles{QStringLiteral("src/app.js"), QStringLiteral("index.html")};

// The previous turn: edit, secondary debug_fix, target src/app.js.
ordered_json previous_edit() {
  // Fields not set here keep their defaults. The result is returned in its JSON form, which is how
  // most tests pass the previous turn.
  RequestIntent p;
  p.raw_text = QStringLiteral("app.js dosyasını güncelle");
  p.primary_intent = PrimaryIntent::EDIT;
  p.secondary_intents = {PrimaryIntent::DEBUG_FIX};
  p.target = QStringLiteral("src/app.js");
  p.mode = IntentMode::BUILDER;
  p.confidence = 0.9;
  return p.to_dict();
}

}  // namespace

TEST(TurnIntentResolution, AgainstThePreviousIntent) {
  // source and carried say why the primary intent was chosen, while auto_detected is what the
  // classifier found before any role or carry replaced it.
  struct Case {
    const char* text;
    const char* role;
    const char* primary;
    const char* source;
    bool carried;
    double confidence;
    QStringList secondary;
    std::optional<const char*> target;
    const char* mode;
    const char* auto_detected;
  };
  // The secondary lists read as the detected secondaries, then the detected primary if it was
  // replaced, then those of the previous turn. For "kodumu incele" that is chat, analyze_explain,
  // debug_fix. The previous primary is not added when it loses, so "run it" lists just debug_fix.
  // A carried turn keeps its own confidence, 0.45 for "teşekkürler", rather than the 0.9 of the
  // previous turn.
  const Case cases[] = {
      {"teşekkürler", "auto", "edit", "thread_followup", true, 0.45, {"chat", "debug_fix"}, "src/app.js", "builder",
       "chat"},
      // Explain-only short texts are carried at any confidence.
      {"kodumu incele", "auto", "edit", "thread_followup", true, 0.98, {"chat", "analyze_explain", "debug_fix"},
       "src/app.js", "builder", "analyze_explain"},
      // A confident test run stands, but the short text still inherits the target.
      {"run it", "auto", "test_run", "auto_detected", false, 0.80, {"debug_fix"}, "src/app.js", "builder",
       "test_run"},
      {"sıfırdan başla", "auto", "create", "auto_detected", false, 0.98, {"debug_fix"}, "src/app.js", "builder",
       "create"},
      // A manual role wins over the carry.
      {"teşekkürler", "Analyze", "analyze_explain", "manual_role", false, 0.91, {"chat", "debug_fix"}, "src/app.js",
       "builder", "chat"},
      {"teşekkürler", "builder", "chat", "manual_builder_mode", false, 0.45, {"debug_fix"}, "src/app.js", "builder",
       "chat"},
  };
  RequestManager manager;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.text) + " / " + c.role);
    const auto r = manager.resolve_chat_turn_intent(u(c.text), kResolutionFiles, u(c.role), previous_edit());
    EXPECT_EQ(name_of(r.primary_intent), c.primary);
    EXPECT_EQ(name_of(r.resolution_source), c.source);
    EXPECT_EQ(r.carried_intent_from_history, c.carried);
    EXPECT_NEAR(r.confidence, c.confidence, 5e-4);
    EXPECT_EQ(intent_names(r.secondary_intents), c.secondary);
    // The conditional needs std::optional<QString> spelled out, because a QString and std::nullopt
    // have no common type.
    EXPECT_EQ(r.target, c.target ? std::optional<QString>(u(*c.target)) : std::nullopt);
    EXPECT_EQ(name_of(r.mode), c.mode);
    // Stops the test before the dereference below. The detected intent must be recorded even when
    // a manual role decides the turn.
    ASSERT_TRUE(r.auto_detected_intent.has_value());
    EXPECT_EQ(name_of(*r.auto_detected_intent), c.auto_detected);
  }

  // "run it" as test_run with debug_fix from the previous turn must change files.
  const auto run = manager.resolve_chat_turn_intent(QStringLiteral("run it"), kResolutionFiles, QStringLiteral("auto"),
                                                    previous_edit());
  // In this turn debug_fix comes from the previous turn and not from the words "run it", so the
  // execution flags have to be worked out after the secondary intents are merged.
  EXPECT_TRUE(run.should_modify_files);
  EXPECT_TRUE(run.needs_terminal);
  EXPECT_EQ(run.action, IntentAction::TEST);
  // The auto fields keep the classifier's own result beside the final one. Here they agree,
  // because neither a role nor a carry replaced it.
  EXPECT_NEAR(run.auto_confidence, 0.80, 5e-4);
  EXPECT_EQ(run.auto_detected_mode, IntentMode::BUILDER);
  EXPECT_EQ(run.role_selection_mode, RoleSelectionMode::AUTO);

  // The record form of the previous intent works the same as the plain form.
  EXPECT_EQ(manager.resolve_chat_turn_intent(u("teşekkürler"), kResolutionFiles, QStringLiteral("auto"),
                                             _intent_from_state(previous_edit())),
            manager.resolve_chat_turn_intent(u("teşekkürler"), kResolutionFiles, QStringLiteral("auto"), previous_edit()));
}

TEST(TurnIntentResolution, LongTextsAreNeverCarried) {
  RequestManager manager;
  const QString long_text = QStringLiteral(
      "please look at the whole login page layout and tell me what you think about the colors and spacing used here");
  // Guards the premise of the test: if someone shortened the text, it could count as a follow-up
  // and the checks below would no longer test the long case.
  ASSERT_GT(long_text.size(), 80);
  const auto r = manager.resolve_chat_turn_intent(long_text, kResolutionFiles, QStringLiteral("auto"), previous_edit());
  EXPECT_EQ(r.primary_intent, PrimaryIntent::CHAT);
  EXPECT_FALSE(r.carried_intent_from_history);
  // Unlike the short "run it", a long text does not inherit the previous target and has to name
  // its own.
  EXPECT_FALSE(r.target.has_value());
  EXPECT_EQ(r.secondary_intents, IntentList{PrimaryIntent::DEBUG_FIX});  // previous secondaries always merge
}

TEST(TurnIntentResolution, ManualRoles) {
  RequestManager manager;
  // The words alone point to debug_fix, so this shows a manual role overriding a detection that
  // disagrees with it.
  const auto chat = manager.resolve_chat_turn_intent(QStringLiteral("fix the login"), {}, QStringLiteral("Chat"));
  EXPECT_EQ(chat.primary_intent, PrimaryIntent::CHAT);
  EXPECT_NEAR(chat.confidence, 0.91, 1e-9);
  EXPECT_FALSE(chat.needs_clarification);
  EXPECT_EQ(chat.mode, IntentMode::CHAT);
  // read_only and requires_tools follow the chosen chat role, even though the modify, validate and
  // plan flags below stay set from the detected intent. Code that reads should_modify_files alone
  // would therefore miss that the turn is read-only.
  EXPECT_TRUE(chat.read_only);
  EXPECT_FALSE(chat.requires_tools);
  // The detected debug_fix's flags survive the narrower role.
  EXPECT_TRUE(chat.should_modify_files);
  EXPECT_TRUE(chat.should_validate);
  EXPECT_TRUE(chat.should_plan);
  EXPECT_EQ(chat.role_selection, ChatRole::CHAT);
  EXPECT_EQ(chat.role_selection_mode, RoleSelectionMode::MANUAL);
  EXPECT_EQ(chat.resolution_source, ResolutionSource::MANUAL_ROLE);

  // Builder sets the mode and not the intent: the detected chat and its confidence of 0.45 stay as
  // they are, while the tools are switched on and read_only is cleared.
  const auto builder = manager.resolve_chat_turn_intent(QStringLiteral("merhaba"), {}, QStringLiteral("Builder"));
  EXPECT_EQ(builder.primary_intent, PrimaryIntent::CHAT);
  EXPECT_EQ(builder.resolution_source, ResolutionSource::MANUAL_BUILDER_MODE);
  EXPECT_EQ(builder.mode, IntentMode::BUILDER);
  EXPECT_TRUE(builder.requires_tools);
  EXPECT_FALSE(builder.read_only);
  EXPECT_NEAR(builder.confidence, 0.45, 1e-9);
  EXPECT_EQ(builder.role_selection_mode, RoleSelectionMode::MANUAL);

  const auto debug = manager.resolve_chat_turn_intent(QStringLiteral("merhaba"), {}, QStringLiteral("Debug/Fix"));
  EXPECT_EQ(debug.primary_intent, PrimaryIntent::DEBUG_FIX);
  // A manual role raises the confidence to at least 0.91: the detected 0.45 becomes 0.91.
  EXPECT_NEAR(debug.confidence, 0.91, 1e-9);
  // The detected intent is kept as a secondary one when the role replaces it, so what the text
  // itself suggested is not lost.
  EXPECT_EQ(debug.secondary_intents, IntentList{PrimaryIntent::CHAT});
  EXPECT_TRUE(debug.should_plan);
  EXPECT_EQ(debug.mode, IntentMode::BUILDER);
  EXPECT_FALSE(debug.read_only);

  // A confident classification keeps its own confidence above 0.91.
  const auto test = manager.resolve_chat_turn_intent(QStringLiteral("unit test yaz"), {}, QStringLiteral("Test/Run"));
  EXPECT_NEAR(test.confidence, 0.98, 1e-9);
}

TEST(TurnIntentResolution, HelperRules) {
  struct Followup {
    QString text;
    bool expected;
  };
  // Fifty one-letter words make 100 characters. That is too long to pass as short by itself, so
  // only a recognised opening phrase can make such a text a follow-up.
  const QString long_words = QStringLiteral("a ").repeated(50);
  // Empty and blank texts are not follow-ups. "devam et" counts at any length, but "devam etsene"
  // does not match it, because the phrase has to end where a word ends.
  const Followup followups[] = {
      {QString(), false},
      {QStringLiteral("   "), false},
      {QStringLiteral("devam et"), true},
      {long_words, false},
      {QStringLiteral("devam et ") + long_words, true},
      {u("şimdi ") + long_words, true},
      {QStringLiteral("devam etsene ") + long_words, false},  // the start must end on a word boundary
      {QString(100, QLatin1Char('x')), true},                  // one long word: at most 8 words
  };
  for (const auto& f : followups) EXPECT_EQ(_looks_like_short_followup(f.text), f.expected) << f.text.left(30).toStdString();

  using P = PrimaryIntent;
  // Keeps the first occurrence of each intent in its original order and leaves out the second
  // argument, the primary. EDIT, EDIT, CHAT, DEBUG_FIX, CHAT with DEBUG_FIX as primary leaves
  // EDIT, CHAT.
  EXPECT_EQ(_dedupe_intents({P::EDIT, P::EDIT, P::CHAT, P::DEBUG_FIX, P::CHAT}, P::DEBUG_FIX),
            (IntentList{P::EDIT, P::CHAT}));

  const ordered_json previous = previous_edit();
  // Builds just the three fields that vary between the checks below, so each line differs from its
  // neighbours in little more than the value being tested.
  auto detected = [](const char* primary, double confidence, bool from_scratch = false) {
    return ordered_json{{"primary_intent", primary}, {"confidence", confidence}, {"from_scratch", from_scratch}};
  };
  // A detected chat gives way to the previous intent even at 0.98, since a short "ok" says little
  // about the task.
  EXPECT_TRUE(_should_carry_forward_previous_intent(QStringLiteral("ok"), detected("chat", 0.98), previous));
  // Starting from scratch blocks the carry even for a weak chat detection, because the user has
  // left the earlier task.
  EXPECT_FALSE(_should_carry_forward_previous_intent(QStringLiteral("ok"), detected("chat", 0.5, true), previous));
  // For edit the limit lies between 0.53 and 0.55. In the classifier's examples 0.53 is the
  // confidence of a score of 1.0, so a single weak cue does not break the thread.
  EXPECT_FALSE(_should_carry_forward_previous_intent(QStringLiteral("ok"), detected("edit", 0.55), previous));
  EXPECT_TRUE(_should_carry_forward_previous_intent(QStringLiteral("ok"), detected("edit", 0.53), previous));
  // Create takes a higher confidence to stand than edit does: 0.71 is still carried and 0.72 is
  // not.
  EXPECT_TRUE(_should_carry_forward_previous_intent(QStringLiteral("ok"), detected("create", 0.71), previous));
  EXPECT_FALSE(_should_carry_forward_previous_intent(QStringLiteral("ok"), detected("create", 0.72), previous));
  // Without a previous intent there is nothing to carry, so null gives false even for a weak chat.
  EXPECT_FALSE(_should_carry_forward_previous_intent(QStringLiteral("ok"), detected("chat", 0.45), nullptr));

  // The given state contradicts itself on purpose: it repeats test_run as its own secondary and
  // claims read_only. The repeat is removed, and read_only is worked out anew as false because a
  // test run with debug_fix changes files.
  const auto state = _derive_intent_execution_state(
      P::TEST_RUN, ordered_json{{"secondary_intents", {"debug_fix", "test_run"}}, {"read_only", true}});
  EXPECT_EQ(state.primary_intent, P::TEST_RUN);
  EXPECT_EQ(state.secondary_intents, IntentList{P::DEBUG_FIX});
  EXPECT_TRUE(state.should_modify_files);
  EXPECT_FALSE(state.should_validate);
  EXPECT_FALSE(state.read_only);
  EXPECT_EQ(state.mode, IntentMode::BUILDER);
}

TEST(IntentPolicyTest, TerminalIsGatedByIntent) {
  // Chat and analyze_explain are the two intents that close the terminal. The name is trimmed and
  // lowered first, and an unknown name such as "something" leaves the terminal open.
  const std::pair<const char*, bool> cases[] = {
      {"chat", false}, {"analyze_explain", false}, {" Analyze_Explain ", false}, {"create", true},
      {"edit", true},  {"debug_fix", true},        {"test_run", true},           {"something", true},
  };
  for (const auto& [intent, terminal] : cases) {
    const auto policy = build_intent_policy(ordered_json{{"primary_intent", intent}, {"confidence", 0.8}});
    EXPECT_EQ(policy.allow_terminal, terminal) << intent;
    // The file permissions do not depend on the intent: even chat may read, write and
    // search-replace under this policy, so the terminal is the one gate tested here.
    EXPECT_TRUE(policy.allow_read && policy.allow_write && policy.allow_search_replace) << intent;
  }

  const auto empty = build_intent_policy(ordered_json::object());
  // A policy falls back to edit when no intent is given, while the record reader falls back to
  // chat.
  EXPECT_EQ(empty.intent, PrimaryIntent::EDIT);
  EXPECT_EQ(empty.confidence, 0.5);
  EXPECT_TRUE(empty.allow_terminal);
  // An explicit 0.0 is treated like a missing confidence and becomes 0.5, so a caller cannot pass
  // zero through this function.
  EXPECT_EQ(build_intent_policy(ordered_json{{"confidence", 0.0}}).confidence, 0.5);

  // Untidy input on purpose: mixed case, outer spaces, an empty secondary name and 1 in place of
  // true. The checks below expect the cleaned values.
  const auto full = build_intent_policy(ordered_json{{"primary_intent", "Debug_Fix"},
                                                     {"confidence", 0.7},
                                                     {"secondary_intents", {" Test_Run", ""}},
                                                     {"target", "  src/app.js "},
                                                     {"should_plan", true},
                                                     {"needs_clarification", 1}});
  const auto plain = full.to_dict();
  std::vector<std::string> keys;
  for (const auto& item : plain.items()) keys.push_back(item.key());
  // The order of the keys is part of the expectation, and should_validate must appear although the
  // input did not contain it.
  EXPECT_EQ(keys, (std::vector<std::string>{"intent", "confidence", "secondary_intents", "target", "should_plan",
                                            "should_validate", "needs_clarification", "allow_read", "allow_write",
                                            "allow_search_replace", "allow_terminal"}));
  EXPECT_EQ(plain["intent"], "debug_fix");
  EXPECT_EQ(plain["secondary_intents"], ordered_json::array({"test_run"}));
  EXPECT_EQ(plain["target"], "src/app.js");
  EXPECT_EQ(plain["should_plan"], true);
  EXPECT_EQ(plain["should_validate"], false);
  EXPECT_EQ(plain["needs_clarification"], true);

  // Not the same as the policy for an empty object: both use edit, but this one has confidence 0.0
  // and keeps the terminal closed while still allowing writes.
  const auto fallback = fallback_intent_policy();
  EXPECT_EQ(fallback.intent, PrimaryIntent::EDIT);
  EXPECT_EQ(fallback.confidence, 0.0);
  EXPECT_FALSE(fallback.allow_terminal);
  EXPECT_TRUE(fallback.allow_write);
}

TEST(IntentPromptHints, ExactLines) {
  // An empty object and a null state both give an empty string, so a caller can test the result
  // for emptiness before adding it to a prompt.
  EXPECT_EQ(build_intent_prompt_hints(ordered_json::object()), "");
  EXPECT_EQ(build_intent_prompt_hints(nullptr), "");

  // debug_fix with test_run as secondary gets no EXECUTION ORDER line, unlike the reverse pairing
  // below. The null target adds no ACTIVE TARGET line, and the text ends without a newline.
  EXPECT_EQ(build_intent_prompt_hints(ordered_json{{"primary_intent", "debug_fix"},
                                                   {"secondary_intents", {"test_run"}},
                                                   {"should_plan", true},
                                                   {"should_validate", true},
                                                   {"target", nullptr}}),
            "SECONDARY INTENTS: test_run\n"
            "EXECUTION HINT: Briefly plan the work before making multi-step changes.\n"
            "EXECUTION HINT: Validate edits or results before claiming completion.");

  // The order and completion rules appear here, where test_run leads and debug_fix is secondary.
  // Names and target are trimmed, and the empty secondary is skipped instead of leaving a stray
  // comma.
  EXPECT_EQ(build_intent_prompt_hints(ordered_json{{"primary_intent", "Test_Run"},
                                                   {"secondary_intents", {" Debug_Fix ", "", "edit"}},
                                                   {"target", " src/app.js "}}),
            "ACTIVE TARGET: src/app.js\n"
            "SECONDARY INTENTS: debug_fix, edit\n"
            "EXECUTION ORDER: Run or inspect failing tests first, then apply the smallest necessary fix.\n"
            "COMPLETION RULE: After any fix, rerun a verification command before claiming completion.");

  // A record with nothing to say gives empty text.
  EXPECT_EQ(build_intent_prompt_hints(ordered_json{{"primary_intent", "chat"}}), "");
}

TEST(IntentClarificationMessage, LinesByIntent) {
  // The message is put together from fixed lines. Every part except tail carries its own newline,
  // so the optional lines can be left out without leaving a gap.
  const QString head = u("İsteğini uygulayabilirim ama önce yönü netleştirmem gerekiyor.\n"
                         "Lütfen aşağıdakilerden en az birini belirt:\n"
                         "- Hangi dosya, fonksiyon veya ekran üzerinde çalışmamı istiyorsun?\n");
  const QString review = u("- Sadece inceleme mi yapayım, yoksa doğrudan değişiklik de uygulayayım?\n");
  const QString tests =
      u("- Sadece testleri çalıştırmamı mı istiyorsun, yoksa failing sonucu da düzeltmemi ister misin?\n");
  const QString tail = u("- İstersen hedef dosya adını veya hatayı tek cümleyle yazman yeterli.");

  EXPECT_EQ(build_intent_clarification_message(ordered_json{{"primary_intent", "chat"}}), head + tail);
  // With no primary intent the message is the same as for chat: the opening question and the
  // closing line, with no choice offered between them.
  EXPECT_EQ(build_intent_clarification_message(ordered_json::object()), head + tail);
  EXPECT_EQ(build_intent_clarification_message(ordered_json{{"primary_intent", "Edit"}}), head + review + tail);
  EXPECT_EQ(build_intent_clarification_message(ordered_json{{"primary_intent", "test_run"}}), head + tests + tail);
  // The lines add up. debug_fix brings the review question, as edit does, and test_run brings the
  // test question even as a secondary intent, with review placed first.
  EXPECT_EQ(build_intent_clarification_message(
                ordered_json{{"primary_intent", "debug_fix"}, {"secondary_intents", {"test_run"}}}),
            head + review + tests + tail);
}
