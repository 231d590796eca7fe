// Text rules of the chat that need no widget: written line breaks, thought
// sections, the batches of a streamed reply and their bounds, the "@" prefix, the context
// command, the stale-completion decision and the footer texts.
#include <gtest/gtest.h>

#include "core/agent/chat_input_footer.h"
#include "core/agent/chat_send_rules.h"
#include "core/agent/reply_batcher.h"
#include "core/agent/reply_display.h"
#include "core/agent/transcript_text.h"
#include "support/fake_clock.h"

namespace zelo::agent {
namespace {

using namespace std::chrono_literals;
using json = nlohmann::ordered_json;

// The row with only a closer shows the restart: "b" comes out as plain text although it may have
// been thought in the call before. The marker is still removed and still splits the runs. A
// streamed reply therefore has to be balanced batch by batch before it gets here.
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
  // In the raw literal, b is followed by two backslashes and an n. The first backslash stays as
  // text and the second forms the line break with the n, so a doubled backslash does not protect
  // the n.
  EXPECT_EQ(expand_written_line_breaks(QStringLiteral(R"(a\nb\\nc)")), QStringLiteral("a\nb\\\nc"));
}

TEST(TranscriptText, BatchesThatSplitAThoughtAreBalanced) {
  // The flag is passed from call to call and tells whether the previous batch ended inside a
  // thought. An open batch gets a closer at its end and the next one an opener at its start, so
  // "A<thought>x" then "y" become "A<thought>x</thought>" and "<thought>y</thought>". Use one flag
  // per reply, and feed the batches in order.
  bool inside = false;
  EXPECT_EQ(balance_thought_batch("A<thought>x", inside), QStringLiteral("A<thought>x</thought>"));
  EXPECT_TRUE(inside);
  EXPECT_EQ(balance_thought_batch("y", inside), QStringLiteral("<thought>y</thought>"));
  EXPECT_EQ(balance_thought_batch("z</thought>B", inside), QStringLiteral("<thought>z</thought>B"));
  EXPECT_FALSE(inside);
  EXPECT_EQ(balance_thought_batch("C", inside), QStringLiteral("C"));
  // A think section split across batches is carried the same way.
  EXPECT_EQ(balance_thought_batch("<think>p", inside), QStringLiteral("<think>p</thought>"));
  // The opener put in front is the thought form even when the section began as think, so a batch
  // may open with one form and close with the other. Both closers must end either form.
  EXPECT_EQ(balance_thought_batch("q</think>D", inside), QStringLiteral("<thought>q</think>D"));
  EXPECT_FALSE(inside);
  // Five of the six characters wait: "</thi" can still grow into the think closer, while "x" can
  // be shown.
  EXPECT_EQ(partial_marker_tail(QStringLiteral("x</thi")), 5) << "a think closer's beginning waits too";
}

TEST(ReplyBatcher, FirstChunkAtOnceThenAtMostOneBatchPerInterval) {
  // Time is passed in with each call, so the test needs no sleeping and can hit the interval's
  // edge exactly.
  ReplyBatcher batcher(100ms);
  const auto t0 = std::chrono::steady_clock::time_point{};
  EXPECT_EQ(batcher.add("a", t0), QStringLiteral("a"));
  EXPECT_EQ(batcher.add("b", t0 + 50ms), std::nullopt);
  EXPECT_EQ(batcher.add("c", t0 + 99ms), std::nullopt);
  // Exactly 100ms after the batch at t0 counts as passed, and everything held since then goes out
  // together.
  EXPECT_EQ(batcher.add("d", t0 + 100ms), QStringLiteral("bcd"));
  // The "<th" held back here is joined with the "ought>f" of the next chunk, so the marker reaches
  // the display in one batch and is never shown as text.
  EXPECT_EQ(batcher.add("e<th", t0 + 300ms), QStringLiteral("e")) << "a marker's beginning waits";
  EXPECT_EQ(batcher.add("ought>f", t0 + 450ms), QStringLiteral("<thought>f"));
  EXPECT_EQ(batcher.add("</", t0 + 600ms), std::nullopt) << "only a marker's beginning: nothing yet";
  EXPECT_EQ(batcher.flush(), QStringList{QStringLiteral("</")}) << "the end gives everything";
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
  // Half a millisecond is left. Rounded down to 0, a timer would fire at once, find the text not
  // yet due and have to be set again.
  EXPECT_EQ(batcher.due_in(t0 + 99500us), 1ms) << "rounded up: a timer then finds it due";
  EXPECT_EQ(batcher.release_due(t0 + 100ms), QStringLiteral("held"));
  EXPECT_EQ(batcher.add("next", t0 + 150ms), std::nullopt) << "the release counts as the interval's batch";
  // The last batch went out at 100ms, so the next is due at 200ms and 50ms remain.
  EXPECT_EQ(batcher.due_in(t0 + 150ms), 50ms);
  EXPECT_EQ(batcher.release_due(t0 + 200ms), QStringLiteral("next"));
  EXPECT_EQ(batcher.add("<thou", t0 + 400ms), std::nullopt);
  // The interval has long passed, yet no due time is given: a timer would wake up with nothing it
  // may release. Only another chunk or the flush can settle what the text is.
  EXPECT_EQ(batcher.due_in(t0 + 400ms), std::nullopt) << "a marker's beginning waits for its end";
  EXPECT_EQ(batcher.flush(), QStringList{QStringLiteral("<thou")});

  // The transcript reads each batch's line breaks on their own: a "\r" the
  // stream ends with waits for the "\n" that may follow it.
  ReplyBatcher crlf(100ms);
  EXPECT_EQ(crlf.add("x\r", t0), QStringLiteral("x"));
  EXPECT_EQ(crlf.due_in(t0 + 100ms), std::nullopt);
  // The "\r" held from the first chunk joins the "\n" that opens this one, and the new "\r" at the
  // end is held in turn. Sent apart, the two halves would be read as two line breaks.
  EXPECT_EQ(crlf.add("\ny\r", t0 + 100ms), QStringLiteral("\r\ny"));
  EXPECT_EQ(crlf.flush(), QStringList{QStringLiteral("\r")}) << "the end gives everything";
}

// A batch is at most its size and is cut where nothing breaks: never inside
// a thought marker, a surrogate pair or a written "\n".
TEST(ReplyBatcher, ALongTextGoesInBatchesCutWhereNothingBreaks) {
  const QString face = QString::fromUtf8("\xF0\x9F\x98\x80");  // two UTF-16 units
  struct Case {
    const char* why;
    QString text;
    QStringList batches;
  };
  // Each text is longer than the batch size of 16, so something is left after the first batch. In
  // the marker row a cut at 16 would fall after "<th", so it moves back to 13, in front of the
  // marker. In the rows with 15 letters the pair would straddle units 16 and 17, so the first
  // batch ends one unit short.
  const Case cases[] = {
      {"plain text in full batches", QString(40, 'a'), {QString(16, 'a'), QString(16, 'a'), QString(8, 'a')}},
      {"a marker across the cut waits whole", "0123456789abc<thought>x", {"0123456789abc", "<thought>x"}},
      {"a closing marker too", "0123456789ab</thought>yz", {"0123456789ab", "</thought>yz"}},
      {"a surrogate pair stays together", QString(15, 'a') + face + "b", {QString(15, 'a'), face + "b"}},
      {"a written line break stays together", QString(15, 'a') + "\\n!", {QString(15, 'a'), "\\n!"}},
      {"a \\r\\n line break too", QString(15, 'a') + "\r\nb", {QString(15, 'a'), "\r\nb"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    ReplyBatcher batcher(100ms, 16);
    const auto t0 = std::chrono::steady_clock::time_point{};
    QStringList out;
    if (auto first = batcher.add(c.text, t0)) out << *first;
    EXPECT_EQ(batcher.due_in(t0), 100ms) << "the rest waits for the interval";
    // Each step moves one interval on, so each may release one batch. The bound of 10 ends the
    // loop if a batcher never empties, and the comparison below then shows what came out.
    for (int i = 1; !batcher.empty() && i < 10; ++i) {
      if (auto next = batcher.release_due(t0 + i * 100ms)) out << *next;
    }
    EXPECT_EQ(out, c.batches);
    // The count is in UTF-16 units, as QString::size() gives it, so the face adds two.
    EXPECT_EQ(batcher.shown(), c.text.size());
    EXPECT_EQ(batcher.withheld(), 0);
  }
}

// A batch reaches the transcript as writes of at most a piece each, cut
// where nothing breaks; the pieces read as the batch.
TEST(ReplyBatcher, TranscriptPiecesAreCutWhereNothingBreaks) {
  const QString face = QString::fromUtf8("\xF0\x9F\x98\x80");  // two UTF-16 units
  struct Case {
    const char* why;
    QString text;
    QList<qsizetype> sizes;
  };
  // The pieces hold up to 4096 units: 10000 gives two full ones and 1808. Where something would
  // break at the edge, the piece ends earlier: after 4095 letters the pair moves on whole and
  // makes a last piece of 2 + 1 = 3 units. After 4090 letters only six units of the nine-unit
  // marker would fit, so all of it moves on.
  const Case cases[] = {
      {"a short text is one piece", "kısa", {4}},
      {"a batch in full pieces", QString(10000, 'a'), {4096, 4096, 1808}},
      {"a surrogate pair at the edge waits for the next piece", QString(4095, 'a') + face + "b", {4095, 3}},
      {"a marker at the edge too", QString(4090, 'a') + "<thought>x", {4090, 10}},
      {"a \\r\\n at the edge too", QString(4095, 'a') + "\r\nb", {4095, 3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    const QStringList pieces = transcript_pieces(c.text);
    QList<qsizetype> sizes;
    for (const QString& piece : pieces) sizes << piece.size();
    EXPECT_EQ(sizes, c.sizes);
    // The sizes alone would not show a character lost, doubled or changed at a cut.
    EXPECT_EQ(pieces.join(QString()), c.text);
  }
}

// One reply shows at most its limit; what comes after is only counted. The
// end hands out what is held in batches, or after a stop one batch and
// drops the rest (counted too).
TEST(ReplyBatcher, AReplyShowsUpToItsLimitAndCountsTheRest) {
  const auto t0 = std::chrono::steady_clock::time_point{};
  {
    ReplyBatcher batcher(100ms, 16, 40);
    EXPECT_EQ(batcher.add(QString(30, 'a'), t0), QString(16, 'a'));
    EXPECT_EQ(batcher.add(QString(30, 'b'), t0 + 10ms), std::nullopt);
    EXPECT_EQ(batcher.add(QStringLiteral("later"), t0 + 20ms), std::nullopt);
    // Of the limit of 40, 16 went out at once and 24 are held: 14 a's and the 10 b's that still
    // fit. The flush cuts these into 16 and 8 and does not wait for the interval.
    EXPECT_EQ(batcher.flush(), QStringList({QString(14, 'a') + QString(2, 'b'), QString(8, 'b')}));
    EXPECT_EQ(batcher.shown(), 40);
    // 20 b's over the limit and the 5 letters of "later".
    EXPECT_EQ(batcher.withheld(), 25);
    EXPECT_EQ(batcher.flush(), QStringList{}) << "nothing more is shown after the limit";
  }
  {
    // The limit falls inside a marker: the marker's beginning is withheld too.
    ReplyBatcher batcher(100ms, 16, 20);
    EXPECT_EQ(batcher.add(QStringLiteral("0123456789012345<thought>"), t0), QStringLiteral("0123456789012345"));
    // After 16 digits the limit leaves room for 4 units, which would be "<tho". A flush normally
    // gives out a marker's beginning, but this one can never be completed, so it counts as
    // withheld with the other 5 units: 9 in all.
    EXPECT_EQ(batcher.flush(), QStringList{});
    EXPECT_EQ(batcher.withheld(), 9);
  }
  {
    ReplyBatcher batcher(100ms, 16);
    EXPECT_EQ(batcher.add(QStringLiteral("go"), t0), QStringLiteral("go"));
    EXPECT_EQ(batcher.add(QString(50, 'c'), t0 + 10ms), std::nullopt);
    EXPECT_EQ(batcher.flush_one_and_drop_rest(), QString(16, 'c'));
    EXPECT_EQ(batcher.shown(), 18);
    // Of the 50 held, one batch of 16 is shown and 34 are dropped; with "go" the shown count is
    // 18.
    EXPECT_EQ(batcher.withheld(), 34);
    EXPECT_EQ(batcher.flush_one_and_drop_rest(), std::nullopt);
  }
}

// The display behind the turn: its flush and its close go out in batches;
// a close after a stop shows one batch and reports what it held back.
TEST(ReplyDisplay, CloseShowsTheBacklogInBatchesOrAfterAStopOneBatch) {
  for (const bool stopped : {false, true}) {
    SCOPED_TRACE(stopped ? "stopped" : "ended");
    // The clock is never moved, so after "start" has gone out at once the interval does not pass,
    // and the rest is still held when close() is called.
    test::FakeClock clock;
    QStringList shown;
    ReplyDisplay display(100ms, clock, nullptr, [&](const QString& batch) { shown << batch; }, 16, 100);
    display.add(QStringLiteral("start"));
    display.add(QString(60, 'x'));
    display.add(QString(60, 'y'));
    // 5 + 60 + 60 = 125 units came in and the limit is 100. A normal end shows 100 and withholds
    // 25. After a stop, "start" and one batch of 16 are shown, which makes 21, and the other 104
    // are withheld.
    const ReplyDisplay::Totals totals = display.close(stopped);
    for (const QString& batch : shown) EXPECT_LE(batch.size(), 16);
    if (stopped) {
      EXPECT_EQ(shown, QStringList({"start", QString(16, 'x')}));
      EXPECT_EQ(totals.shown, 21);
      EXPECT_EQ(totals.withheld, 104);
    } else {
      EXPECT_EQ(shown.join(QString()), "start" + QString(60, 'x') + QString(35, 'y'));
      EXPECT_EQ(totals.shown, 100);
      EXPECT_EQ(totals.withheld, 25);
    }
    display.add(QStringLiteral("after"));
    // Text added after the close must not change the totals, and a second close must be harmless
    // and report the same count.
    EXPECT_EQ(display.close().shown, totals.shown) << "closed: nothing more";
  }
}

TEST(ChatSendRules, CommandPrefixTable) {
  struct Row {
    const char* why;
    QString text;
    QString prompt;
  };
  // The prefix word has to end where a known word ends. If only ASCII letters continued a word,
  // "@bé make" would lose its "@b" and send "é make" to the model. The blanks and line breaks
  // after a known word go with it, so a prefix alone leaves an empty prompt.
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
  // The whole text must be the command, apart from blanks around it. The letter case is ignored
  // for non-ASCII letters too, as "/BAĞLAM" shows, and the spelling "/baglan" is accepted as well.
  for (const char* command : {"/context", "/CONTEXT", " /bağlam ", "/BAĞLAM", "/baglan"})
    EXPECT_TRUE(is_context_command(QString::fromUtf8(command))) << command;
  for (const char* other : {"/context please", "context", "/contexts"})
    EXPECT_FALSE(is_context_command(QString::fromUtf8(other))) << other;
  // Line breaks and outer blanks are tidied to single spaces before the text is cut to 120
  // characters, so the preview stays on one line.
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
  // The intent is used only with the automatic mode: "Chat" with an edit intent stays "Chat Mode",
  // and an empty selection counts as Auto. An empty primary_intent falls back to
  // auto_detected_intent, and an intent without a known label adds no brackets.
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
  // The second argument replaces the automatic choice only when it is not empty. The third is used
  // only when nothing is selected, so "Auto Model" without a resolved name is shown as it is and
  // not as "(qwen)".
  EXPECT_EQ(chat_model_footer_text("Auto Model", "qwen3:8b", "qwen"), QStringLiteral("(qwen3:8b)"));
  EXPECT_EQ(chat_model_footer_text("Auto Model", "", "qwen"), QStringLiteral("(Auto Model)"));
  EXPECT_EQ(chat_model_footer_text("", "", "qwen"), QStringLiteral("(qwen)"));
  EXPECT_EQ(chat_model_footer_text("", "", ""), QStringLiteral("(No model selected)"));
}

}  // namespace
}  // namespace zelo::agent
