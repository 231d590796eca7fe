// What a turn sends: the history window and its anchor, the budgets each
// entry is cut to, the context blocks and who gets them, the last message,
// and the options.
#include "core/agent/turn_prompt.h"

#include <gtest/gtest.h>

#include "core/common/text_utils.h"
#include "core/config/settings_access.h"
#include "core/engine/chat_context_policy.h"

namespace zelo::agent {
namespace {

using session::ChatMessage;
using json = nlohmann::ordered_json;

// The fifth argument stays empty here; the image test calls user_turn directly to fill it.
ChatMessage user(const QString& text) {
  return ChatMessage::user_turn(text, "builder", "", std::nullopt, std::nullopt, 1);
}
ChatMessage assistant(const QString& text) { return ChatMessage::assistant_reply(text, 1); }
// Built as a reply first, then given its role and the tool flag. The role is a parameter because a
// tool result may also be stored under the user role, and the prompt must not take such an entry
// for the user's request.
ChatMessage tool_output(const QString& text, session::ChatRole role = session::ChatRole::Assistant) {
  ChatMessage m = ChatMessage::assistant_reply(text, 1);
  m.role = role;
  m.is_tool_output = true;
  return m;
}

// The prompt is passed apart from the history, so a test can let the two agree, let the history
// end with something else, or leave it empty. The settings keep their defaults, and with them the
// 16000-token context that the window and option tests count on.
TurnPromptInputs inputs(std::vector<ChatMessage> history, const QString& prompt) {
  TurnPromptInputs in;
  in.prompt = prompt;
  in.history = std::move(history);
  in.selected_model = QStringLiteral("qwen3.5:2b");
  return in;
}

// Flattens the messages to "role:content" so that one comparison covers order, role and text.
// Images are not part of it and need their own check.
QStringList contents(const AssembledTurnPrompt& out) {
  QStringList list;
  for (const auto& m : out.messages) list << m.role + ":" + m.content;
  return list;
}

// The entries are one character over their budget, with an X in the exact middle. A right cut
// therefore removes just the X and leaves two equal halves around the marker. The marker comes on
// top of the budget: the user entry keeps 14400 + 14400 = 28800 characters and the marker is added
// to them.
TEST(TurnPrompt, At16000TokensTheWindowsAre23And15AndEachKindOfEntryHasItsBudget) {
  EXPECT_EQ(engine::get_chat_history_window_sizes(16000, "balanced"), (std::pair<int64_t, int64_t>{23, 15}));
  EXPECT_EQ(engine::get_prompt_budget_chars("user_history", 16000), 28800);
  EXPECT_EQ(engine::get_prompt_budget_chars("assistant_tool_output", 16000), 96000);
  EXPECT_EQ(engine::get_prompt_budget_chars("assistant_last_turn", 16000), 38400);
  EXPECT_EQ(engine::get_prompt_budget_chars("assistant_history", 16000), 11200);

  const QString big_user = QString(14400, 'u') + QString(1, 'X') + QString(14400, 'v');  // one over 28800
  const QString big_tool = QString(48000, 't') + QString(1, 'X') + QString(48000, 'o');
  const QString big_old = QString(5600, 'a') + QString(1, 'X') + QString(5600, 'b');
  const QString big_last = QString(19200, 'l') + QString(1, 'X') + QString(19200, 'm');
  // The history ends with a reply, not with the prompt, so the prompt is appended as a fifth
  // message. The same text thus appears twice: cut as a history entry, whole as the prompt.
  const AssembledTurnPrompt out = assemble_turn_prompt(
      inputs({user(big_user), tool_output(big_tool), assistant(big_old), assistant(big_last)}, big_user));
  EXPECT_EQ(out.history_window, 23);
  EXPECT_EQ(out.small_window, 15);
  ASSERT_EQ(out.messages.size(), 5u);
  const QString cut = QStringLiteral("... [ara kısım kesildi] ...");
  // Tool outputs and the last reply get the marker on a line of its own, while user entries and
  // older replies get it inline.
  const QString line_cut = QLatin1Char('\n') + cut + QLatin1Char('\n');
  EXPECT_EQ(out.messages[0].content, QString(14400, 'u') + cut + QString(14400, 'v'));
  EXPECT_EQ(out.messages[1].content, QString(48000, 't') + line_cut + QString(48000, 'o'));
  EXPECT_EQ(out.messages[2].content, QString(5600, 'a') + cut + QString(5600, 'b'));
  EXPECT_EQ(out.messages[3].content, QString(19200, 'l') + line_cut + QString(19200, 'm'))
      << "the last reply has its own budget";
  EXPECT_EQ(out.messages[4].content, big_user) << "the prompt after it is sent whole";
}

// A file read keeps its blank lines on the way to the model: an edit the
// model anchors on two blank lines between functions must find them.
TEST(TurnPrompt, AToolOutputIsSentByteForByteWhileAReplyLosesItsThoughts) {
  // Holds three things the clean-up of a reply would change: a run of blank lines, a thought tag
  // and a newline at the end.
  const QString file_read =
      QStringLiteral("[READ_FILE app.py]\ndef a():\n    pass\n\n\ndef b():\n    pass\n<thought>x</thought>\n");
  // The last history entry is the prompt itself, so it is not appended again: four entries in,
  // four messages out. The reply shows the clean-up: its think block goes, four newlines shrink to
  // two, and the final newline is dropped.
  const AssembledTurnPrompt out = assemble_turn_prompt(
      inputs({user(QStringLiteral("read it")), tool_output(file_read),
              assistant(QStringLiteral("<think>hm</think>one\n\n\n\ntwo\n")), user(QStringLiteral("go"))},
             QStringLiteral("go")));
  ASSERT_EQ(out.messages.size(), 4u);
  EXPECT_EQ(out.messages[1].content, file_read);
  EXPECT_EQ(out.messages[2].content, QStringLiteral("one\n\ntwo"));
}

// With 40 steps the small window of 15 decides the size: the anchor, steps 27 to 39 (13 entries)
// and "go on". A plain tail of 15 would begin at step 26, so the anchor takes the place of the
// oldest entry and does not make the window longer.
TEST(TurnPrompt, TheFirstRequestSurvivesBothTrimsAsAnchor) {
  std::vector<ChatMessage> history{ChatMessage::new_chat_marker(0), user(QStringLiteral("first request"))};
  for (int i = 0; i < 40; ++i) history.push_back(assistant(QStringLiteral("step %1").arg(i)));
  history.push_back(user(QStringLiteral("go on")));
  const AssembledTurnPrompt out = assemble_turn_prompt(inputs(history, QStringLiteral("go on")));
  ASSERT_EQ(out.messages.size(), 15u);
  EXPECT_EQ(out.messages[0].content, QStringLiteral("first request"));
  EXPECT_EQ(out.messages[1].content, QStringLiteral("step 27"));
  EXPECT_EQ(out.messages.back().content, QStringLiteral("go on"));
}

TEST(TurnPrompt, OnlyTheActiveThreadUpToTheRestorePointIsSent) {
  std::vector<ChatMessage> history{user(QStringLiteral("old thread")), ChatMessage::new_chat_marker(1),
                                   user(QStringLiteral("one")), assistant(QStringLiteral("reply one")),
                                   user(QStringLiteral("two"))};
  // Neither the old thread nor the marker that ends it may show up in the messages.
  TurnPromptInputs in = inputs(history, QStringLiteral("two"));
  const QStringList expected{"user:one", "assistant:reply one", "user:two"};
  EXPECT_EQ(contents(assemble_turn_prompt(in)), expected);
  // A restore point before the prompt: the prompt still goes last.
  in.current_chat_index = 2;
  // "reply one" is still expected with index 2. It sits at position 3 of the whole stored list but
  // at position 1 of the active thread, so a count that began at the old thread would lose it.
  EXPECT_EQ(contents(assemble_turn_prompt(in)), expected);
}

// The stored chat keeps every entry; the model is given a long conversation
// as its first 2 and last 20 entries, found after the last new-chat marker
// of the whole list (a window of 48 at 32768 tokens lets the cut show).
TEST(TurnPrompt, ALongConversationIsSentAsItsFirstTwoAndLastTwentyEntries) {
  // Even numbers are user entries and odd ones replies, so an odd count ends with a user entry
  // (e24 for 25, e30 for 31). The cases below rely on this: an even count would end with a reply,
  // and the prompt would then be added as an extra message.
  const auto conversation = [](int count) {
    std::vector<ChatMessage> history{user(QStringLiteral("older conversation")), ChatMessage::new_chat_marker(1)};
    for (int i = 0; i < count; ++i)
      history.push_back(i % 2 == 0 ? user(QStringLiteral("e%1").arg(i)) : assistant(QStringLiteral("e%1").arg(i)));
    return history;
  };
  const auto sent = [](const std::vector<ChatMessage>& history) {
    TurnPromptInputs in = inputs(history, history.back().content);
    // At the default 16000 tokens the small window of 15 would shorten the list first and hide
    // what the cut does.
    in.settings.context_tokens = 32768;
    QStringList out;
    for (const auto& m : assemble_turn_prompt(in).messages) out << m.content;
    return out;
  };
  QStringList whole;
  for (int i = 0; i < 25; ++i) whole << QStringLiteral("e%1").arg(i);
  // 25 is already more than the 22 entries a cut leaves, yet nothing is dropped. The cut has a
  // threshold of its own, above 2 + 20.
  EXPECT_EQ(sent(conversation(25)), whole) << "25 entries go whole";

  const std::vector<ChatMessage> long_one = conversation(31);
  QStringList cut{"e0", "e1"};
  // The last 20 of 31 entries start at 31 - 20 = 11, so the nine entries e2 to e10 are left out.
  for (int i = 11; i < 31; ++i) cut << QStringLiteral("e%1").arg(i);
  EXPECT_EQ(sent(long_one), cut);
  EXPECT_EQ(cut_history_for_model(long_one).size(), 22u);
  // 31 entries plus the older conversation and its marker make 33. The 22 above count neither of
  // these two.
  EXPECT_EQ(long_one.size(), 33u) << "the stored list is a copy the cut never touches";
}

// The result is stored under the user role, so the role alone can't tell which entry is the
// request. Since the request is no longer last, the prompt is sent again at the end, and the
// selection is still found on the earlier entry. The block goes on the repeated prompt, and the
// first message stays bare.
TEST(TurnPrompt, ATerminalResultAfterTheRequestDoesNotHideIt) {
  std::vector<ChatMessage> history{user(QStringLiteral("run the tests")),
                                   tool_output(QStringLiteral("[TERMINAL_RESULT] 3 passed"), session::ChatRole::User)};
  // The spaces at both ends are there to be trimmed: the block holds "def f(): pass" without them.
  history[0].selected_text = QStringLiteral("  def f(): pass ");
  TurnPromptInputs in = inputs(history, QStringLiteral("run the tests"));
  in.open_file_name = QStringLiteral("app.py");
  EXPECT_EQ(contents(assemble_turn_prompt(in)),
            (QStringList{"user:run the tests", "user:[TERMINAL_RESULT] 3 passed",
                         "user:run the tests\n\n[Selected Text from app.py]:\n```\ndef f(): pass\n```"}));
}

TEST(TurnPrompt, ContextBlocksRideOnTheLastMessageOfARequestOnly) {
  // No open file is named, which is why the selection's heading reads "from None".
  TurnPromptInputs in = inputs({user(QStringLiteral("explain"))}, QStringLiteral("explain"));
  in.history[0].selected_text = QStringLiteral("x + y");
  in.problems_text = QStringLiteral("- ERROR [pyflakes] a.py:3 — undefined name");
  // Complexity is left out on purpose and is reported as "unknown"; the rate 0.875 is printed with
  // two decimals as 0.88.
  in.reasoning = json{{"analysis", {{"request_type", "explain"}}},
                      {"reflection", {{"success_rate", 0.875}}},
                      {"final_result", {{"next_steps", {"read", "answer"}}}}};
  // With the settings' own default the problems stay out.
  in.settings.include_problems = false;
  EXPECT_EQ(contents(assemble_turn_prompt(in)),
            QStringList{"user:explain\n\n[Selected Text from None]:\n```\nx + y\n```\n\n[Autonomous Reasoning "
                        "Summary]:\n- Request Type: explain\n- Complexity: unknown\n- Success Rate: 0.88\n- Next "
                        "Steps: read, answer"});
  in.settings.include_problems = true;
  in.pipeline_context = QStringLiteral("def add(x, y):");
  in.reasoning = json{{"error", "Reasoning engine not available"}};
  EXPECT_EQ(contents(assemble_turn_prompt(in)),
            QStringList{"user:explain\n\n[OPTIMIZED CODE CONTEXT by AI Pipeline]:\ndef add(x, y):\n\n[Problems "
                        "(current)]:\n- ERROR [pyflakes] a.py:3 — undefined name"})
      << "the pipeline's context replaces the selection; a failed pre-pass adds nothing";
  // The pipeline context and the problems are still set from the step before, so it is the
  // follow-up flag alone that keeps them out.
  in.is_system_followup = true;
  EXPECT_EQ(contents(assemble_turn_prompt(in)), QStringList{"user:explain"}) << "no blocks for a follow-up";

  // A history that ends with a reply (the prompt never reached it): the
  // reply stays the model's, and the prompt follows with the blocks.
  in.is_system_followup = false;
  in.history.push_back(assistant(QStringLiteral("It adds.")));
  // With the pipeline context gone the selection shows again. The reasoning still holds the error
  // from above and adds no block.
  in.pipeline_context.clear();
  in.settings.include_problems = false;
  EXPECT_EQ(contents(assemble_turn_prompt(in)),
            (QStringList{"user:explain", "assistant:It adds.",
                         "user:explain\n\n[Selected Text from None]:\n```\nx + y\n```"}));
}

TEST(TurnPrompt, ThePromptsImagesGoWithTheLastMessage) {
  TurnPromptInputs in = inputs({ChatMessage::user_turn("look", "builder", "", std::nullopt, QStringLiteral("PNG"), 1)},
                               QStringLiteral("look"));
  EXPECT_EQ(assemble_turn_prompt(in).messages.at(0).images, QStringList{"PNG"});
  // Pushes the request away from the end, so the last message is a new one made from the prompt.
  // The image has to be carried over to it from the history entry.
  in.history.push_back(tool_output(QStringLiteral("[TERMINAL_RESULT] ok"), session::ChatRole::User));
  const AssembledTurnPrompt out = assemble_turn_prompt(in);
  ASSERT_EQ(out.messages.size(), 3u);
  EXPECT_EQ(out.messages[2].images, QStringList{"PNG"});
  // An empty history is valid input: the prompt is then the whole conversation.
  EXPECT_EQ(contents(assemble_turn_prompt(inputs({}, QStringLiteral("hi")))), QStringList{"user:hi"});
}

TEST(TurnPrompt, OptionsFollowTheSelectedModelName) {
  TurnPromptInputs in = inputs({user(QStringLiteral("hi"))}, QStringLiteral("hi"));
  in.mode = QStringLiteral("chat");
  in.intent_profile = QStringLiteral("chat");
  in.intent_state = json{{"primary_intent", "chat"}};
  in.settings.temperature = 0.3;
  in.settings.remote_auto_model_temperature = 0.7;
  // These objects are ordered_json, which compares its members in sequence, so the order of the
  // keys counts as well as their values.
  EXPECT_EQ(assemble_turn_prompt(in).options,
            json::parse(R"({"temperature": 0.3, "num_predict": 4096, "num_ctx": 16000, "mode": "chat",
                            "intent": "chat", "intent_state": {"primary_intent": "chat"}})"));
  in.selected_model = QStringLiteral("Anthropic:claude-x");
  const json anthropic = assemble_turn_prompt(in).options;
  EXPECT_EQ(anthropic["speed"], "standard");
  EXPECT_EQ(anthropic["anthropic_cache_max_user_messages"], 2);
  // The leading space and the capital letter must not keep the name from being recognised.
  in.selected_model = QStringLiteral(" Kimi-k2");
  EXPECT_EQ(assemble_turn_prompt(in).options["kimi_api_flavor"], "openai_chat");
  // "Auto Model" reaching a hosted model gets no provider keys.
  in.selected_model = QStringLiteral("Auto Model");
  // With no profile and an empty state, the "intent" and "intent_state" keys are absent, not sent
  // as null or empty. The temperature now comes from remote_auto_model_temperature, 0.7 in place
  // of 0.3.
  in.intent_profile.reset();
  in.intent_state = json::object();
  EXPECT_EQ(assemble_turn_prompt(in).options,
            json::parse(R"({"temperature": 0.7, "num_predict": 4096, "num_ctx": 16000, "mode": "chat"})"));
  // A candidate that is itself "Auto Model" is passed over for the next one. When no candidate has
  // a name, "Auto Model" is returned unchanged, and a concrete selection wins over the candidates.
  EXPECT_EQ(resolve_effective_model_name("Auto Model", "Auto Model", "llama3"), QStringLiteral("llama3"));
  EXPECT_EQ(resolve_effective_model_name("Auto Model", "", ""), QStringLiteral("Auto Model"));
  EXPECT_EQ(resolve_effective_model_name("qwen", "llama3", ""), QStringLiteral("qwen"));
}

// A model name without settings of its own gets these values. 16000 tokens with "balanced" is the
// pair that gives the windows of 23 and 15 in the first test.
TEST(TurnPrompt, TheSettingsRecordsOwnDefaultsDecide) {
  // The call site reads the problems flag with the fallback true; the
  // record's default (false) wins.
  const TurnPromptSettings s = read_turn_prompt_settings(QStringLiteral("some-unknown-model"));
  EXPECT_FALSE(s.include_problems);
  EXPECT_EQ(s.context_tokens, 16000);
  EXPECT_EQ(s.output_tokens, 4096);
  EXPECT_EQ(s.fidelity_mode, QStringLiteral("balanced"));
  EXPECT_DOUBLE_EQ(s.temperature, 0.1);
}

}  // namespace
}  // namespace zelo::agent
