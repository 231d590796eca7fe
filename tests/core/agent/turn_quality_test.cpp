// The quality report of a reply and the stall circuit: which replies count
// as stalled, the third stall's notice and recovery note, the wording by
// intent, the candidate preview, and the unblocked mode.
#include "core/agent/turn_quality.h"

#include <gtest/gtest.h>

#include "recording_agent_ui.h"
#include "support/turn_harness.h"

namespace zelo::agent {
namespace {

// Drives TurnQuality through whole replies and reads the outcome from the state, the recorded UI
// lines and the history. GoogleTest builds a new fixture for each test, so stall counts and notes
// don't leak from one test to the next.
class TurnQualityTest : public ::testing::Test {
 protected:
  // One reply: a fresh record, the counters the reply raised, the report.
  void reply(const std::map<QualityMetric, int>& counts = {}) {
    // The reset comes first, or the counters of the reply before would add up with these. The
    // stall count lives in the window scope and outlasts the reset, which is what lets stalls
    // build up over several replies.
    quality._reset_turn_quality_metrics();
    for (const auto& [metric, n] : counts) quality._bump_turn_quality_metric(metric, n);
    quality._report_turn_quality_metrics();
  }
  // The recovery note is stored in the history as a tool result, so this filter finds it.
  QStringList notes() const {
    QStringList out;
    for (const auto& m : history.snapshot()) {
      if (m.is_tool_result()) out << m.content;
    }
    return out;
  }

  turn::AgentState state;
  test::FakeCompletionServices completion;
  turn::BasicRequestKeys keys;
  session::ChatHistory history;
  test::RecordingAgentUi ui;
  // Declared last because it keeps pointers to the members above: they are built before it and
  // destroyed after it.
  TurnQuality quality{{&state, &completion, &keys, &history, &ui}};
};

// A stall is a reply without a change, a read or a blocked action. A no-op skip does not count as
// progress: alone it gives model-stall=1, next to one real change it gives 0. A reply that just
// reads is no stall either, and it prints no line.
TEST_F(TurnQualityTest, WhatAReplyDidDecidesTheReportAndTheStallCount) {
  struct Case {
    const char* name;
    std::map<QualityMetric, int> counts;
    QString line;  // empty: no line
    int stalls;
  };
  const std::vector<Case> cases = {
      {"nothing at all", {}, "değişiklik=0 | no-op=0 | placeholder-skip=0 | system-blocked=0 | model-stall=1", 1},
      {"reads only", {{QualityMetric::read_operations, 2}}, QString(), 0},
      {"a streamed write and the executor's duplicate skip",
       {{QualityMetric::actual_changes, 1}, {QualityMetric::no_op_skips, 1}},
       "değişiklik=1 | no-op=1 | placeholder-skip=0 | system-blocked=0 | model-stall=0",
       0},
      {"a refused action",
       {{QualityMetric::system_blocked_progress, 1}},
       "değişiklik=0 | no-op=0 | placeholder-skip=0 | system-blocked=1 | model-stall=0",
       0},
      {"no-op skips alone still stall",
       {{QualityMetric::no_op_skips, 1}},
       "değişiklik=0 | no-op=1 | placeholder-skip=0 | system-blocked=0 | model-stall=1",
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears the count left by the case before, so the expected number belongs to this case alone.
    state.update_window([](turn::WindowScope& w) { w.consecutive_stall_turns = 0; });
    ui.clear();
    // The fake's number stays the same during the reply, so the line shows it on both sides as
    // 2→2.
    completion.unfilled = 2;
    reply(c.counts);
    const QStringList lines = ui.lines();
    if (c.line.isEmpty()) {
      EXPECT_TRUE(lines.isEmpty());
    } else {
      ASSERT_EQ(lines.size(), 1);
      EXPECT_EQ(lines[0], QStringLiteral("update|📊 Turn Quality | %1 | css-fix=0 | ignored-completion=0 | "
                                         "unfilled=2→2|system")
                              .arg(c.line));
    }
    EXPECT_EQ(state.window().consecutive_stall_turns, c.stalls);
  }
}

// The notice fires when the count reaches three, not for every count from three up, so a long
// stall leaves one note. After a change the count is 0, and three more stalls are needed for the
// second note.
TEST_F(TurnQualityTest, TheThirdStallInARowFiresOnceAndProgressStartsTheCountAgain) {
  reply();
  reply();
  EXPECT_TRUE(notes().isEmpty());
  reply();
  EXPECT_EQ(ui.matching("update|\n⚠️").size(), 1);
  ASSERT_EQ(notes().size(), 1);
  EXPECT_TRUE(notes()[0].startsWith(QStringLiteral("[SYSTEM RECOVERY] Son 3 turda dosya ilerlemesi olmadı.")));
  reply();
  EXPECT_EQ(notes().size(), 1) << "the fourth does not fire again";
  reply({{QualityMetric::actual_changes, 1}});
  EXPECT_EQ(state.window().consecutive_stall_turns, 0);
  reply();
  reply();
  reply();
  EXPECT_EQ(notes().size(), 2);
  const auto all = history.snapshot();
  // The note goes in under the user role. The history was empty at the start, and the second note
  // has id 1.
  EXPECT_EQ(all.back().role, session::ChatRole::User);
  EXPECT_EQ(all.back().id, 1);
}

// Five different names are known and four are listed, with "..." for the rest. The list does not
// follow the order of the calls: e.py is remembered before d.md is seeded, yet d.md is the one
// shown. Names are compared without regard to case, so a.html adds nothing to A.html.
TEST_F(TurnQualityTest, TheNoticeNamesFilesAlreadySeenInTheWordingOfTheIntent) {
  state.update_request([](turn::RequestScope& r) {
    r.task_written_files = {QStringLiteral("A.html"), QStringLiteral("b.css")};
  });
  state.read_memory().add_read_backed_search_replace_file(QStringLiteral("c.js"));
  state.read_memory().remember_read(QStringLiteral("e.py"), std::nullopt, 1);
  state.read_memory().seed_turn({QStringLiteral("d.md"), QStringLiteral("a.html")}, {});
  for (int i = 0; i < 3; ++i) reply();
  // Each file once, named as it was first written ("a.html" read later is
  // the same file).
  const QString preview = QStringLiteral("A.html, b.css, c.js, d.md, ...");
  EXPECT_EQ(ui.matching("update|\n⚠️"),
            QStringList{
                QStringLiteral("update|\n⚠️ Model 3 tur üst üste ilerleme sağlamadı; otomatik devam durmadı. "
                               "Muhtemel hedef dosyalar zaten görüldü: %1. Bir sonraki turda TERMINAL "
                               "kullanma; bu dosyalardan en iyi adayı seçip doğrudan SEARCH_REPLACE veya "
                               "WRITE_FILE uygula.\n|system")
                    .arg(preview)});
  // An analysis request gets the analysis wording.
  ui.clear();
  // The count stands at three after the first notice, and a fourth stall stays silent. Without
  // this reset the next three replies would give no note at all.
  state.update_window([](turn::WindowScope& w) { w.consecutive_stall_turns = 0; });
  state.set_last_detected_intent({{"primary_intent", "analyze_explain"}});
  for (int i = 0; i < 3; ++i) reply();
  EXPECT_EQ(notes().back(), QStringLiteral("[SYSTEM RECOVERY] Son 3 turda dosya değişikliği yapılmadı. İncelenen "
                                           "dosyalar: %1. Analiz akışına devam et; gerekiyorsa yeni dosyaları incele "
                                           "veya mevcut bulguları özetle.")
                                .arg(preview));
}

// Two stalls are counted before the mode is switched on, so the next reply would be the third and
// fire. The mode must clear that count as well as keep quiet.
TEST_F(TurnQualityTest, TheUnblockedModeNeverReportsAndResetsTheCount) {
  reply();
  reply();
  completion.unblocked = true;
  // Removes the report lines of the two ordinary replies, so what is checked below comes from the
  // unblocked ones.
  ui.clear();
  for (int i = 0; i < 4; ++i) reply();
  EXPECT_TRUE(ui.lines().isEmpty());
  EXPECT_TRUE(notes().isEmpty());
  EXPECT_EQ(state.window().consecutive_stall_turns, 0);
}

TEST_F(TurnQualityTest, CountersAndTheChangeGeneration) {
  quality._report_turn_quality_metrics();
  EXPECT_TRUE(ui.lines().isEmpty()) << "no record: no report";
  // Called without a number, a bump adds one.
  quality._bump_turn_quality_metric(QualityMetric::read_operations);
  EXPECT_EQ(quality.metrics()->read_operations, 1) << "a bump makes the record";
  state.update_reply([](turn::ReplyScope& r) { r.consecutive_intent_blocked_terminal = 2; });
  quality._reset_turn_quality_metrics();
  // After a reset there is a record with zeros, unlike the start of the test, where there was none
  // and nothing could be reported. The reset also clears the blocked-terminal counter, which is
  // kept in the reply scope and not in the record.
  EXPECT_EQ(quality.metrics(), TurnQualityMetrics{});
  EXPECT_EQ(state.reply().consecutive_intent_blocked_terminal, 0);
  // A call with 0 still moves the generation by one: 1 + 3 = 4. Taken literally, the two calls
  // would give 3.
  quality._mark_file_change(0);
  quality._mark_file_change(3);
  EXPECT_EQ(state.turn_state()._file_change_generation(), 4) << "at least one per call";
}

}  // namespace
}  // namespace zelo::agent
