// The guards of whole local replies: clipping at natural boundaries and
// loop detection.
#include <gtest/gtest.h>

#include <QStringView>
#include <thread>
#include <vector>

#include "core/common/text_utils.h"
#include "core/protocol/engine_reply_texts.h"
#include "core/engine/response_guards.h"

using namespace zelo;
using namespace zelo::engine;
using protocol::kClipNote;
using protocol::kLoopRecoveryMessage;

namespace {

QString rep(const char* piece, int n) { return QString::fromUtf8(piece).repeated(n); }

// The note and the blank line before it come on top of the kept text and are not counted against
// the limit, so a clipped reply may be longer than limit plus headroom.
QString clipped(const QString& kept) { return kept + "\n\n" + QString::fromUtf8(kClipNote); }

// The thought limit is derived from the same reply limit, so a test that raises one raises the
// other too.
ResponseGuards guards_for(int64_t max_response_chars, int64_t history = 10) {
  return ResponseGuards(
      ResponseLimits{history, max_response_chars, ResponseLimits::thought_limit_for(max_response_chars)});
}

}  // namespace

TEST(ResponseGuardsTest, ThoughtLimitFollowsTheReplyLimit) {
  struct Case {
    int64_t reply_limit;
    int64_t thought_limit;
  } cases[] = {{2000, 120}, {16384, 120}, {32768, 218}, {59999, 399}, {60000, 400}, {1000000, 400}};
  // The values agree with one 150th of the reply limit, rounded down and held between 120 and 400.
  // For example, 32768 / 150 is 218.45 and gives 218, while 16384 / 150 is about 109 and is raised
  // to 120.
  for (const auto& c : cases) EXPECT_EQ(ResponseLimits::thought_limit_for(c.reply_limit), c.thought_limit);
}

TEST(ResponseGuardsTest, SoftBoundary) {
  // The full stop is at index 3 and the second blank at index 8. Results are cut positions, so a
  // boundary character is kept (3 gives 4) while a blank is left out (8 stays 8).
  const QString text = "abc. def ghi";
  struct Case {
    QString text;
    qsizetype soft, hard, expected;
  } cases[] = {
      {"", 0, 10, 0},
      {text, 2, 12, 4},     // just after the last boundary character
      {text, 5, 12, 8},     // no boundary character: the last blank, cut off
      {text, 10, 5, 10},    // the window never ends before it starts
      {text, -5, 3, 3},     // neither: the window's end
      {text, 9, 100, 12},   // the window ends with the text
      {"a)b]c", 0, 5, 4},   // brackets close a boundary too
  };
  for (const auto& c : cases) {
    // The search runs inside the window from soft to hard. With 10 and 5 the end is raised to 10,
    // with -5 and 3 the start counts as 0, and with 9 and 100 the end falls back to the text
    // length of 12.
    EXPECT_EQ(ResponseGuards::_find_soft_truncation_boundary(c.text, c.soft, c.hard), c.expected)
        << c.text.toStdString() << " " << c.soft << ".." << c.hard;
  }
}

// The headroom is a fifth of the limit, rounded down, but at least 200: 16384 gives 3276, 60000
// gives 12000, and 500 gives 200 instead of 100. A reply up to the limit is left alone, and a
// longer one is cut somewhere between the limit and the end of the headroom.
TEST(ResponseGuardsTest, ReplyClipping) {
  struct Case {
    const char* why;
    int64_t limit;
    QString reply;
    QString expected;
  } cases[] = {
      {"at the limit", 16384, rep("a", 16384), rep("a", 16384)},
      {"within the headroom, ending a sentence", 16384, rep("a", 16384) + rep("b", 300) + ".",
       rep("a", 16384) + rep("b", 300) + "."},
      {"within the headroom, cut at the line break, which is dropped", 16384,
       rep("a", 16384) + rep("b", 100) + "\n" + rep("c", 200), clipped(rep("a", 16384) + rep("b", 100))},
      // The window ends at 16384 + 3276.
      {"beyond the headroom: the last boundary character", 16384, rep("a", 17000) + ";" + rep("a", 5000),
       clipped(rep("a", 17000) + ";")},
      {"beyond the headroom: else the last blank", 16384, rep("a", 17000) + " " + rep("a", 5000),
       clipped(rep("a", 17000))},
      {"beyond the headroom: else the hard limit", 16384, rep("a", 25000), clipped(rep("a", 19660))},
      {"a boundary before the limit does not count", 16384, rep("a", 100) + "." + rep("a", 25000),
       clipped(rep("a", 100) + "." + rep("a", 19559))},
      {"trailing blanks before the cut go", 16384, rep("a", 17000) + "  \t\n" + rep("a", 5000),
       clipped(rep("a", 17000))},
      {"32768: headroom 6553", 32768, rep("a", 40000), clipped(rep("a", 39321))},
      {"60000: headroom 12000", 60000, rep("a", 60000) + "!" + rep("a", 20000), clipped(rep("a", 60000) + "!")},
      {"a small limit keeps a headroom of 200", 500, rep("a", 800), clipped(rep("a", 700))},
      {"within the headroom without a boundary or a blank: whole", 500, rep("a", 600), rep("a", 600)},
      {"within the headroom, ending with a blank: cut there", 500, rep("a", 600) + " ", clipped(rep("a", 600))},
  };
  for (const auto& c : cases) {
    // The limit is fixed when the guards are made, so a row with its own limit needs its own
    // object.
    ResponseGuards guards = guards_for(c.limit);
    const QString out = guards.enforce_response_limits(c.reply);
    // The lengths are compared first, in characters, because a differing length shows where the
    // cut fell without printing the text.
    EXPECT_EQ(common::cp_length(out), common::cp_length(c.expected)) << c.why;
    // Wrapped in EXPECT_TRUE, a mismatch reports the row's reason and not two strings of tens of
    // thousands of characters.
    EXPECT_TRUE(out == c.expected) << c.why;
  }
}

TEST(ResponseGuardsTest, HostileRepliesAreClippedWithoutBreakingCharacters) {
  ResponseGuards guards = guards_for(16384);
  // Two megabytes without a boundary character or a blank.
  const QString huge = rep("x", 2 * 1024 * 1024);
  // With nothing to cut at, the hard end of the window applies: 16384 + 3276 = 19660.
  EXPECT_TRUE(guards.enforce_response_limits(huge) == clipped(rep("x", 19660)));

  // Emoji are one character each (two UTF-16 units): the cut falls between
  // two of them, never inside one.
  const QString emoji = QString::fromUtf8("😀");
  const QString out = guards.enforce_response_limits(emoji.repeated(30000));
  // 19660 emoji take 39320 UTF-16 units, so this fails if the limit or the headroom is counted in
  // units.
  EXPECT_TRUE(out == clipped(emoji.repeated(19660)));
  // A cut between the two units of an emoji would leave half a pair, which is not valid UTF-16.
  EXPECT_TRUE(QStringView(out).isValidUtf16());
  // An emoji right on the limit with a blank after the window.
  const QString edge = rep("a", 16383) + emoji + rep("b", 4000) + " tail";
  // The 16383 letters and the emoji make exactly 16384 characters. The window then covers 3276 of
  // the 4000 letters "b", so the blank behind them is out of reach and the hard end is used.
  EXPECT_TRUE(guards.enforce_response_limits(edge) == clipped(rep("a", 16383) + emoji + rep("b", 3276)));
}

TEST(ResponseGuardsTest, ThoughtClipping) {
  // The full stop is character 131, past the limit of 120 but before the end of the window at 180,
  // so the cut comes right after it.
  const QString long_thought = rep("a", 130) + "." + rep("b", 19);  // 150 characters
  // The window reaches half a limit further: 120 + 60 = 180, and 218 + 109 = 327. A cut thought
  // ends in three dots, so one cut after a full stop shows four. The tags and the text around a
  // block do not count towards its length.
  struct Case {
    const char* why;
    int64_t reply_limit;
    QString reply;
    QString expected;
  } cases[] = {
      {"cut after the boundary, with the ellipsis", 16384, "<thought>" + long_thought + "</thought>",
       "<thought>" + rep("a", 130) + "....</thought>"},
      {"a short thought stays", 16384, "<thought>" + rep("a", 120) + "</thought>",
       "<thought>" + rep("a", 120) + "</thought>"},
      {"blocks span lines; text outside is kept; each block is clipped", 16384,
       "pre " + rep("z", 300) + "<thought>x\n" + long_thought + "</thought> mid <thought>" + long_thought +
           "</thought>post",
       "pre " + rep("z", 300) + "<thought>x\n" + rep("a", 130) + "....</thought> mid <thought>" + rep("a", 130) +
           "....</thought>post"},
      {"the clipping window ends at 180", 16384, "<thought>" + rep("a", 200) + "</thought>",
       "<thought>" + rep("a", 180) + "...</thought>"},
      {"no boundary and ending inside the window: whole", 16384, "<thought>" + rep("a", 170) + "</thought>",
       "<thought>" + rep("a", 170) + "</thought>"},
      {"32768: limit 218", 32768, "<thought>" + rep("a", 400) + "</thought>",
       "<thought>" + rep("a", 327) + "...</thought>"},
      {"an unclosed block is not a block", 16384, "<thought>" + rep("a", 500), "<thought>" + rep("a", 500)},
      {"a think block is clipped the same way and keeps its tag", 16384, "<think>" + long_thought + "</think>",
       "<think>" + rep("a", 130) + "....</think>"},
      {"mismatched tags are no block", 16384, "<think>" + long_thought + "</thought>",
       "<think>" + long_thought + "</thought>"},
  };
  for (const auto& c : cases) {
    ResponseGuards guards = guards_for(c.reply_limit);
    EXPECT_EQ(guards.enforce_thought_limit(c.reply).toStdString(), c.expected.toStdString()) << c.why;
  }
}

// The measure is the number of shared words divided by the number of different words in both
// texts, after trimming and lower-casing. Repeats and word order do not matter, and an empty text
// gives 0.
TEST(ResponseGuardsTest, Similarity) {
  struct Case {
    const char* a;
    const char* b;
    double expected;
  } cases[] = {
      {"", "x", 0.0},
      {"x", "", 0.0},
      {"Hello World", "  hello world\n", 1.0},
      {"a b", "b c", 1.0 / 3.0},
      {"a a b", "b a", 1.0},  // word sets
      // Lower-casing as Python does: "İ" becomes "i" and a combining dot.
      {"Çay İç", "çay iç", 1.0 / 3.0},
      {"a", "b", 0.0},
  };
  for (const auto& c : cases) {
    // For "a b" and "b c" one word out of three is shared. In the Turkish row the lower-cased "İç"
    // keeps its combining dot and differs from "iç", which again leaves one shared word out of
    // three.
    EXPECT_DOUBLE_EQ(ResponseGuards::_calculate_similarity(QString::fromUtf8(c.a), QString::fromUtf8(c.b)),
                     c.expected)
        << c.a << " / " << c.b;
  }
}

TEST(ResponseGuardsTest, LoopDetection) {
  // replies and loops run in parallel: loops[i] is the answer expected when reply i is added to
  // those before it. The comparison between replies starts with the third, while repeated commands
  // inside one reply count at once.
  struct Case {
    const char* why;
    std::vector<QString> replies;
    std::vector<bool> loops;
  } cases[] = {
      {"three identical replies", {"same", "same", "same"}, {false, false, true}},
      {"two identical replies are not compared yet", {"same", "same"}, {false, false}},
      {"the last two very similar", {"x y", "a b c d e f g h i j", "a b c d e f g h i j k"}, {false, false, true}},
      {"a cyclic pattern", {"a b c d e", "a b c d f", "a b c d g"}, {false, false, true}},
      {"different replies", {"bir", "iki", "üç", "dört"}, {false, false, false, false}},
      {"a command word three times in one reply", {"WRITE_FILE a\nWRITE_FILE b\nWRITE_FILE c"}, {true}},
      {"a longer word counts too", {"RUN_TERMINALX RUN_TERMINAL_2 xRUN_TERMINAL"}, {true}},
      {"twice is fine", {"SEARCH_REPLACE a SEARCH_REPLACE b"}, {false}},
      {"the same file read twice", {"READ_FILE: a.txt\nthen READ_FILE: a.txt"}, {true}},
      {"two different files read", {"READ_FILE: a.txt\nREAD_FILE:: b.txt"}, {false}},
      {"an empty reply", {""}, {false}},
  };
  for (const auto& c : cases) {
    // The guards remember earlier replies, so reusing one object would let a row's replies count
    // in the next row.
    ResponseGuards guards = guards_for(16384);
    for (size_t i = 0; i < c.replies.size(); ++i) {
      // The call both records the reply and judges it. The replies must go in one by one in their
      // order, and asking twice about the same reply would record it twice.
      EXPECT_EQ(guards.detect_loop(c.replies[i]), c.loops[i]) << c.why << " #" << i;
    }
    // A reply is recorded whatever the verdict, the empty one and those judged a loop included.
    EXPECT_EQ(guards.response_history().size(), static_cast<qsizetype>(c.replies.size())) << c.why;
  }
}

TEST(ResponseGuardsTest, HistoryIsBoundedAndReset) {
  ResponseGuards guards = guards_for(16384, 3);
  // Five replies go into a history of three, so the two oldest drop out and the rest keep their
  // order.
  for (const char* r : {"bir", "iki", "üç", "dört", "beş"}) guards.detect_loop(QString::fromUtf8(r));
  EXPECT_EQ(guards.response_history(), (QStringList{QString::fromUtf8("üç"), QString::fromUtf8("dört"),
                                                     QString::fromUtf8("beş")}));
  guards.reset_response_history();
  EXPECT_TRUE(guards.response_history().isEmpty());
  // The recovery text does not depend on the history, so it is the same after the reset.
  EXPECT_EQ(guards.loop_recovery_message(), kLoopRecoveryMessage);
}

TEST(ResponseGuardsTest, ConcurrentRepliesKeepTheHistoryWhole) {
  ResponseGuards guards = guards_for(16384, 10);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    // The thread number is captured by value, because the loop variable goes on changing while the
    // thread runs. The guards are captured by reference so that all threads share one history.
    threads.emplace_back([&guards, t] {
      for (int i = 0; i < 200; ++i) guards.detect_loop(QStringLiteral("thread %1 reply %2").arg(t).arg(i));
    });
  }
  // Joining before the history is read makes sure that no thread is still adding to it and that
  // the guards outlive their users.
  for (auto& t : threads) t.join();
  // After 1600 calls from eight threads the history must hold exactly its limit. Which replies
  // remain depends on scheduling and is not checked.
  EXPECT_EQ(guards.response_history().size(), 10);
}
