// Text rules of the chat that need no widget: written line breaks, thought
// sections, the batches of a streamed reply, the "@" prefix, the context
// command, the stale-completion decision and the footer texts.
#include <gtest/gtest.h>

#include "core/agent/chat_input_footer.h"
#include "core/agent/chat_send_rules.h"
#include "core/agent/reply_batcher.h"
#include "core/agent/transcript_text.h"

namespace zelo::agent {
namespace {

using namespace std::chrono_literals;
using json = nlohmann::ordered_json;

TEST(TranscriptText, ThoughtSectionsSplitWithinOneCallAndTheFlagRestartsEachCall) {
  struct Row {
    const char* why;
    QString text;
    std::vector<TextRun> runs;
  };
  const std::vector<Row> rows = {
      {"no markers: one run", "plain", {{"plain", false}}},
      {"a pair in the middle", "a<thought>b</thought>c", {{"a", false}, {"b", true}, {"c", false}}},
      {"opener only: the rest is thought", "a<thought>b", {{"a", false}, {"b", true}}},
      {"closer only, as in the second of two calls", "b</thought>c", {{"b", false}, {"c", false}}},
      {"markers alone show nothing", "<thought></thought>", {}},
      {"upper case is no marker", "<THOUGHT>x", {{"<THOUGHT>x", false}}},
      {"the local models' think form is a thought", "a<think>b</think>c", {{"a", false}, {"b", true}, {"c", false}}},
      {"a word that only begins like it is text", "<thinking>x", {{"<thinking>x", false}}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.why);
    EXPECT_EQ(split_thought_sections(row.text), row.runs);
  }
  EXPECT_EQ(expand_written_line_breaks(QStringLiteral(R"(a\nb\\nc)")), QStringLiteral("a\nb\\\nc"));
}

TEST(TranscriptText, BatchesThatSplitAThoughtAreBalanced) {
  bool inside = false;
  EXPECT_EQ(balance_thought_batch("A<thought>x", inside), QStringLiteral("A<thought>x</thought>"));
  EXPECT_TRUE(inside);
  EXPECT_EQ(balance_thought_batch("y", inside), QStringLiteral("<thought>y</thought>"));
  EXPECT_EQ(balance_thought_batch("z</thought>B", inside), QStringLiteral("<thought>z</thought>B"));
  EXPECT_FALSE(inside);
  EXPECT_EQ(balance_thought_batch("C", inside), QStringLiteral("C"));
  // A think section split across batches is carried the same way.
  EXPECT_EQ(balance_thought_batch("<think>p", inside), QStringLiteral("<think>p</thought>"));
  EXPECT_EQ(balance_thought_batch("q</think>D", inside), QStringLiteral("<thought>q</think>D"));
  EXPECT_FALSE(inside);
  EXPECT_EQ(partial_marker_tail(QStringLiteral("x</thi")), 5) << "a think closer's beginning waits too";
}

TEST(ReplyBatcher, FirstChunkAtOnceThenAtMostOneBatchPerInterval) {
  ReplyBatcher batcher(100ms);
  const auto t0 = std::chrono::steady_clock::time_point{};
  EXPECT_EQ(batcher.add("a", t0), QStringLiteral("a"));
  EXPECT_EQ(batcher.add("b", t0 + 50ms), std::nullopt);
  EXPECT_EQ(batcher.add("c", t0 + 99ms), std::nullopt);
  EXPECT_EQ(batcher.add("d", t0 + 100ms), QStringLiteral("bcd"));
  EXPECT_EQ(batcher.add("e<th", t0 + 300ms), QStringLiteral("e")) << "a marker's beginning waits";
  EXPECT_EQ(batcher.add("ought>f", t0 + 450ms), QStringLiteral("<thought>f"));
  EXPECT_EQ(batcher.add("</", t0 + 600ms), std::nullopt) << "only a marker's beginning: nothing yet";
  EXPECT_EQ(batcher.flush(), QStringLiteral("</")) << "the end gives everything";
  EXPECT_TRUE(batcher.empty());
}

// Held text is due once the interval has passed, without a further chunk;
// the release keeps the one-batch-per-interval rule.
TEST(ReplyBatcher, HeldTextIsDueOnceTheIntervalHasPassed) {
  ReplyBatcher batcher(100ms);
  const auto t0 = std::chrono::steady_clock::time_point{};
  EXPECT_EQ(batcher.due_in(t0), std::nullopt) << "nothing held";
  EXPECT_EQ(batcher.add("STALL-", t0), QStringLiteral("STALL-"));
  EXPECT_EQ(batcher.add("held", t0 + 30ms), std::nullopt);
  EXPECT_EQ(batcher.due_in(t0 + 30ms), 70ms);
  EXPECT_EQ(batcher.release_due(t0 + 99ms), std::nullopt) << "not before the interval";
  EXPECT_EQ(batcher.due_in(t0 + 99500us), 1ms) << "rounded up: a timer then finds it due";
  EXPECT_EQ(batcher.release_due(t0 + 100ms), QStringLiteral("held"));
  EXPECT_EQ(batcher.add("next", t0 + 150ms), std::nullopt) << "the release counts as the interval's batch";
  EXPECT_EQ(batcher.due_in(t0 + 150ms), 50ms);
  EXPECT_EQ(batcher.release_due(t0 + 200ms), QStringLiteral("next"));
  EXPECT_EQ(batcher.add("<thou", t0 + 400ms), std::nullopt);
  EXPECT_EQ(batcher.due_in(t0 + 400ms), std::nullopt) << "a marker's beginning waits for its end";
  EXPECT_EQ(batcher.flush(), QStringLiteral("<thou"));
}

TEST(ChatSendRules, CommandPrefixTable) {
  struct Row {
    const char* why;
    QString text;
    QString prompt;
  };
  const std::vector<Row> rows = {
      {"a known word goes with its blank", "@b make a page", "make a page"},
      {"any letter case, blanks around the at sign", "  @ CHAT  hello", "hello"},
      {"the rest may start on the next line", "@builder\n\n  do it", "do it"},
      {"alone: nothing left", "@chat", ""},
      {"an unknown word stays", "@foo make a page", "@foo make a page"},
      {"a longer word is not its beginning", "@bx make", "@bx make"},
      {"a Unicode letter continues the word", "@bé make", "@bé make"},
      {"no at sign", "build it", "build it"},
      {"the context command after a prefix", "@chat /context", "/context"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.why);
    EXPECT_EQ(strip_chat_command_prefix(row.text), row.prompt);
  }
  for (const char* command : {"/context", "/CONTEXT", " /bağlam ", "/BAĞLAM", "/baglan"})
    EXPECT_TRUE(is_context_command(QString::fromUtf8(command))) << command;
  for (const char* other : {"/context please", "context", "/contexts"})
    EXPECT_FALSE(is_context_command(QString::fromUtf8(other))) << other;
  EXPECT_EQ(completion_reset_preview(QString("  a\nb ") + QString(200, 'x')).size(), 120);
  EXPECT_TRUE(completion_reset_preview("  a\nb ").startsWith("a b"));
}

TEST(ChatSendRules, ADoneTodoListIsClearedOnlyAfterAStopOrAnAcceptedCompletion) {
  struct Row {
    bool stop, todo, marker;
    bool reset, clear;
  };
  const std::vector<Row> rows = {
      {false, false, false, false, false}, {true, false, false, true, false}, {false, true, false, true, false},
      {false, false, true, true, false},   {true, true, false, true, true},    {false, true, true, true, true},
  };
  for (const auto& r : rows) {
    const StaleCompletionSigns signs{r.stop, r.todo, r.marker};
    SCOPED_TRACE(testing::Message() << r.stop << r.todo << r.marker);
    EXPECT_EQ(signs.any(), r.reset);
    EXPECT_EQ(signs.clear_todo_list(), r.clear);
  }
}

TEST(ChatInputFooter, ModeAndModelTexts) {
  struct ModeRow {
    QString selected;
    json intent;
    QString text;
  };
  const std::vector<ModeRow> modes = {
      {"Debug/Fix", json::object(), "Debug/Fix Mode"},
      {"Chat", {{"primary_intent", "edit"}}, "Chat Mode"},
      {"Auto", json::object(), "Auto Mode"},
      {"", json::object(), "Auto Mode"},
      {"Auto", {{"primary_intent", "analyze_explain"}}, "Auto Mode (Analyze)"},
      {"Auto", {{"primary_intent", ""}, {"auto_detected_intent", "debug_fix"}}, "Auto Mode (Debug/Fix)"},
      {"Auto", {{"primary_intent", "nonsense"}}, "Auto Mode"},
  };
  for (const auto& row : modes) {
    SCOPED_TRACE(row.selected.toStdString() + " " + row.intent.dump());
    EXPECT_EQ(chat_mode_footer_text(row.selected, row.intent), row.text);
  }
  EXPECT_EQ(chat_model_footer_text(" llama3 ", "", "qwen"), QStringLiteral("(llama3)"));
  EXPECT_EQ(chat_model_footer_text("Auto Model", "qwen3:8b", "qwen"), QStringLiteral("(qwen3:8b)"));
  EXPECT_EQ(chat_model_footer_text("Auto Model", "", "qwen"), QStringLiteral("(Auto Model)"));
  EXPECT_EQ(chat_model_footer_text("", "", "qwen"), QStringLiteral("(qwen)"));
  EXPECT_EQ(chat_model_footer_text("", "", ""), QStringLiteral("(No model selected)"));
}

}  // namespace
}  // namespace zelo::agent
