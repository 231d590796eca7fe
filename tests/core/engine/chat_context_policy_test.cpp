/*
 * Checks the limits that decide how much chat goes into a prompt: a pair of history window sizes,
 * a character budget per kind of text, and the trimming of a message list. The first two tests are
 * tables whose rows each go through one function, with the inputs added to the failure message.
 * The trimming test builds JSON lists and compares returned entries with the originals by index,
 * so it also pins that entries come back unchanged. No state is shared between the tests.
 */
#include "core/engine/chat_context_policy.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using namespace zelo::engine;
using nlohmann::ordered_json;

TEST(ChatContextPolicyTest, HistoryWindowSizes) {
  struct Case {
    int64_t tokens;
    const char* mode;
    // The rows fit tokens x 1.5 / 1024 and tokens / 1024, rounded down, with a floor of 2: 16000
    // gives 23 and 15. At 200000 that would be 292 and 195, so the caps apply: 192 and 128, or 256
    // and 192 in high_fidelity. The mode is matched without regard to case or outer spaces.
    std::pair<int64_t, int64_t> sizes;
  } cases[] = {
      {0, "balanced", {2, 2}},           {1024, "balanced", {2, 2}},         {4096, "balanced", {6, 4}},
      {16000, "balanced", {23, 15}},     {32768, "balanced", {48, 32}},      {128000, "balanced", {187, 125}},
      {200000, "balanced", {192, 128}},  {200000, "high_fidelity", {256, 192}}, {16000, "high_fidelity", {23, 15}},
      {200000, " High_Fidelity ", {256, 192}}, {200000, "", {192, 128}},     {-5, "balanced", {2, 2}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(get_chat_history_window_sizes(c.tokens, c.mode), c.sizes) << c.tokens << " " << c.mode;
  }
}

TEST(ChatContextPolicyTest, PromptBudgetChars) {
  struct Case {
    const char* type;
    int64_t tokens;
    const char* mode;
    // Characters are tokens times a rate per type, held between a floor and a cap. For
    // user_history 16000 x 1.8 = 28800, while 1024 x 1.8 = 1843 is raised to 2200.
    int64_t chars;
  } cases[] = {
      {"user_history", 0, "balanced", 2200},
      // 1024 x 2.6 is above the floor in high_fidelity mode.
      {"user_history", 0, "high_fidelity", 2662},
      {"original_request", 16000, "balanced", 32000},
      {"user_history", 16000, "balanced", 28800},
      {"assistant_tool_output", 16000, "balanced", 96000},
      {"assistant_last_turn", 16000, "balanced", 38400},
      {"assistant_continuation_tail", 16000, "balanced", 16000},
      {"assistant_history", 16000, "balanced", 11200},
      {"something_else", 16000, "balanced", 19200},
      // Every cap at 128000 tokens.
      {"original_request", 128000, "balanced", 96000},
      {"assistant_tool_output", 128000, "balanced", 360000},
      {"something_else", 128000, "balanced", 36000},
      // high_fidelity scales the caps by 1.6.
      {"original_request", 1000000, "high_fidelity", 153600},
      {"assistant_history", 1000000, "high_fidelity", 44800},
      {"assistant_tool_output", 1000000, "high_fidelity", 576000},
      {"user_history", 16000, "high_fidelity", 41600},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(get_prompt_budget_chars(c.type, c.tokens, c.mode), c.chars) << c.type << " " << c.tokens << " " << c.mode;
  }
}

namespace {

ordered_json msg(const char* role, int i) { return {{"role", role}, {"content", "m" + std::to_string(i)}}; }

}  // namespace

TEST(ChatContextPolicyTest, AnchoredTrimming) {
  ordered_json ten = ordered_json::array();
  ten.push_back(msg("user", 0));
  // Odd indexes are assistant messages, so ten[0] is the first user message and ten[9] the newest
  // entry.
  for (int i = 1; i < 10; ++i) ten.push_back(msg(i % 2 ? "assistant" : "user", i));

  // Window 4: the first user message and the last 3.
  const ordered_json four = trim_chat_history_with_anchor(ten, 4);
  ASSERT_EQ(four.size(), 4u);
  EXPECT_EQ(four[0], ten[0]);
  EXPECT_EQ(four[1], ten[7]);
  EXPECT_EQ(four[3], ten[9]);

  // Window 0 counts as 2.
  const ordered_json two = trim_chat_history_with_anchor(ten, 0);
  ASSERT_EQ(two.size(), 2u);
  EXPECT_EQ(two[0], ten[0]);
  EXPECT_EQ(two[1], ten[9]);

  // Short lists come back whole; anything but a list gives an empty list.
  EXPECT_EQ(trim_chat_history_with_anchor(ten, 10), ten);
  EXPECT_EQ(trim_chat_history_with_anchor(ordered_json::object(), 4), ordered_json::array());
  EXPECT_EQ(trim_chat_history_with_anchor("text", 4), ordered_json::array());

  // No user message: the last `limit` messages.
  ordered_json assistants = ordered_json::array();
  for (int i = 0; i < 6; ++i) assistants.push_back(msg("assistant", i));
  const ordered_json tail = trim_chat_history_with_anchor(assistants, 3);
  ASSERT_EQ(tail.size(), 3u);
  EXPECT_EQ(tail[0], assistants[3]);

  // The anchor inside the window is not repeated; the role is trimmed and a
  // non-record entry counts as empty.
  ordered_json late = ordered_json::array({"junk", msg("assistant", 1), msg("assistant", 2),
                                           {{"role", " user "}, {"content", "q"}}, msg("assistant", 4)});
  // The user message at index 3 already lies in the last two entries, so the window is simply
  // indexes 3 and 4.
  const ordered_json kept = trim_chat_history_with_anchor(late, 2);
  ASSERT_EQ(kept.size(), 2u);
  EXPECT_EQ(kept[0], late[3]);
  EXPECT_EQ(kept[1], late[4]);
}
