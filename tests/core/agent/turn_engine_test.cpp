// The agent turn against a scripted model on virtual time: what reaches the
// transcript and in which order, the end lines, the pause and resume words,
// failures, both cut-offs and their continuations, the guards of system
// follow-ups, live writes, the history kept whole, questions and the
// post-turn snapshot, and Stop's line under the reply.
#include <gtest/gtest.h>

#include "core/agent/turn_quality.h"
#include "recording_agent_ui.h"
#include "support/fake_clock.h"
#include "support/fake_ui.h"
#include "support/turn_harness.h"

namespace zelo::agent {
namespace {

using engine::ChatStreamChunk;
using test::ScriptedTurn;
using namespace std::chrono_literals;

QString idle_report() {
  return QStringLiteral(
      "update|📊 Turn Quality | değişiklik=0 | no-op=0 | placeholder-skip=0 | system-blocked=0 | model-stall=1 | "
      "css-fix=0 | ignored-completion=0 | unfilled=0→0|system");
}

QString write_call(const QString& file, const QString& content = QStringLiteral("x")) {
  return QStringLiteral(
             "<call name=\"WRITE_FILE\"><parameter name=\"file_path\">%1</parameter>"
             "<parameter name=\"content\">%2</parameter></call>")
      .arg(file, content);
}

class TurnEngineTest : public ::testing::Test {
 protected:
  ~TurnEngineTest() override { h->workers.stop_all(); }

  // Each chunk arrives 40 ms after the one before.
  ScriptedTurn paced(ScriptedTurn turn) {
    turn.before_chunk = [this](size_t) { clock.advance(40ms); };
    return turn;
  }

  test::FakeClock clock;
  test::FakeScheduler scheduler{clock};
  test::RecordingAgentUi ui;
  std::unique_ptr<test::TurnHarness> h = std::make_unique<test::TurnHarness>(ui, scheduler, clock);
};

TEST_F(TurnEngineTest, AReplyStreamsInBatchesAtMostEveryTenthOfASecondAndIsKeptWithoutThoughts) {
  ScriptedTurn turn = ScriptedTurn::reply({"<thought>plan", " more", "</thought>Hel", "lo"});
  turn.chunks.insert(turn.chunks.begin(), ScriptedTurn::thinking("ponder"));
  h->engine.script(paced(std::move(turn)));
  h->send(QStringLiteral("say hello"));
  EXPECT_EQ(ui.lines(), (QStringList{
                            "stop|1",
                            "update|AI is thinking...\n|system",
                            "footer",
                            "append|(Thinking: ponder)|thought",
                            "remove_thinking_line",
                            "update|AI: |ai",
                            "append|<thought>plan</thought>|ai",  // at once
                            // 40 and 80 ms later: held; at 120 ms: the batch
                            "append|<thought> more</thought>Hello|ai",
                            "enable",
                            "stop|0",
                            idle_report(),
                            "append|\n\n|ai",
                            "footer",
                            "save",
                            "sound",
                            "diagnostics|500",
                        }));
  const auto all = h->history.snapshot();
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[1].content, QStringLiteral("Hello"));
  EXPECT_EQ(all[1].id, 1);
  ASSERT_EQ(h->executor.executed.size(), 1u);
  EXPECT_EQ(h->executor.executed[0], std::make_pair(QStringLiteral("<thought>plan more</thought>Hello"), false))
      << "the executor gets the reply as it came";
  EXPECT_FALSE(h->engine.stop_event().is_set()) << "cleared by the turn";
  const auto call = h->engine.calls().at(0);
  ASSERT_EQ(call.messages.size(), 1u);
  EXPECT_EQ(call.messages[0].content, QStringLiteral("say hello"));
}

TEST_F(TurnEngineTest, EndLinesOfRepliesWithoutText) {
  const QString no_data =
      QStringLiteral("update|\n[System: AI model returned no data. Check if Ollama is running.]\n|error");
  const QString no_response = QStringLiteral("update|AI: (No response from model)\n|system");
  struct Case {
    const char* name;
    std::function<ScriptedTurn(common::StopEvent&)> turn;
    bool shows_no_data;
    bool shows_no_response;
  };
  const std::vector<Case> cases = {
      {"a stream that yields nothing", [](common::StopEvent&) { return ScriptedTurn{}; }, true, false},
      {"stopped before the first chunk is counted",
       [](common::StopEvent& stop) {
         ScriptedTurn t = ScriptedTurn::reply({"never"});
         t.before_chunk = [&stop](size_t) { stop.set(); };
         return t;
       },
       true, false},
      {"only a final record", [](common::StopEvent&) { return ScriptedTurn::reply({}); }, false, true},
      {"stopped after thinking, before any text",
       [](common::StopEvent& stop) {
         ScriptedTurn t = ScriptedTurn::reply({"late"});
         t.chunks.insert(t.chunks.begin(), ScriptedTurn::thinking("hmm"));
         t.before_chunk = [&stop](size_t i) {
           if (i == 1) stop.set();
         };
         return t;
       },
       false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ui.clear();
    test::TurnHarness harness(ui, scheduler, clock);
    harness.engine.script(c.turn(harness.engine.stop_event()));
    harness.send(QStringLiteral("hello"));
    const QStringList lines = ui.lines();
    EXPECT_EQ(lines.contains(no_data), c.shows_no_data);
    EXPECT_EQ(lines.contains(no_response), c.shows_no_response);
    EXPECT_TRUE(lines.contains("enable"));
    EXPECT_EQ(harness.history.size(), 1u) << "no reply is stored";
    EXPECT_TRUE(harness.executor.executed.empty());
  }
}

TEST_F(TurnEngineTest, PauseAndResumeWordsAnswerWithoutTheModel) {
  struct Case {
    const char* prompt;
    const char* line;
    bool stop_after;
  };
  for (const Case& c : {Case{"  dur ", "update|AI: Program paused. ⏸️\n|ai", true},
                        Case{"Pause", "update|AI: Program paused. ⏸️\n|ai", true},
                        Case{"başlat", "update|AI: Resuming. ▶️\n|ai", false},
                        Case{"START", "update|AI: Resuming. ▶️\n|ai", false}}) {
    SCOPED_TRACE(c.prompt);
    ui.clear();
    h->send(QString::fromUtf8(c.prompt));
    const QStringList lines = ui.lines();
    const qsizetype thinking = lines.indexOf("update|AI is thinking...\n|system");
    const qsizetype answer = lines.indexOf(QString::fromUtf8(c.line));
    ASSERT_GE(thinking, 0);
    EXPECT_GT(answer, thinking) << "the thinking line comes first";
    // ...and goes when the turn ends.
    EXPECT_EQ(lines.mid(lines.size() - 2), (QStringList{"enable", "remove_thinking_line"}));
    EXPECT_EQ(lines.contains("terminal"), !c.stop_after) << "the resume word starts the terminal";
    EXPECT_EQ(h->engine.stop_event().is_set(), c.stop_after);
  }
  EXPECT_TRUE(h->engine.calls().empty());
}

TEST_F(TurnEngineTest, AFailureMidStreamShowsTheErrorGivesTheInputBackAndClearsTheFlags) {
  ScriptedTurn turn;
  turn.chunks = {ChatStreamChunk::text("partial")};
  turn.end = ScriptedTurn::End::Throw;
  h->engine.script(std::move(turn));
  h->prepare(QStringLiteral("make a page"));
  (void)h->state.try_claim_continuation_slot();
  h->state.on_stop();
  h->run(QStringLiteral("make a page"));
  const QStringList lines = ui.lines();
  EXPECT_TRUE(lines.contains("append|partial|ai"));
  const qsizetype error = lines.indexOf("update|\n[Error]: connection reset by peer\n\n|error");
  ASSERT_GE(error, 0);
  EXPECT_EQ(lines.mid(error - 1), (QStringList{"stop|0", lines[error], "enable"}));
  EXPECT_FALSE(h->state.continuation_spawned());
  EXPECT_FALSE(h->state.continuation_stop_requested());
  EXPECT_FALSE(h->state.manual_stop_latched());
  EXPECT_FALSE(h->engine.stop_event().is_set());
  EXPECT_FALSE(tracking::ensure_followup_state(h->state.turn_state()).is_system);
  EXPECT_EQ(h->history.size(), 1u);
  // The lock is free for the next turn.
  h->engine.script(ScriptedTurn::reply({"ok"}));
  h->send(QStringLiteral("again"));
  EXPECT_EQ(h->history.last_assistant_response_text(), QStringLiteral("ok"));
}

// A stream that pauses after 42 characters: what was held back shows on the
// display's timer within 0.2 s, though no further chunk comes; the stop
// that follows leaves nothing more to show.
TEST_F(TurnEngineTest, APausedStreamShowsWhatHasArrivedWithinTwoTenthsOfASecond) {
  ScriptedTurn turn;
  const QStringList pieces = {"STALL-", "the mo", "del wai", "ts here", " for tw", "o secs..."};
  for (const QString& p : pieces) turn.chunks.push_back(ChatStreamChunk::text(p));
  turn.before_chunk = [this](size_t) { clock.advance(10ms); };
  turn.end = ScriptedTurn::End::Stall;
  common::StopEvent stalled;
  turn.on_stall = [&stalled] { stalled.set(); };
  h->engine.script(std::move(turn));
  // However the test ends, the stalled stream ends with it.
  struct StopAtEnd {
    common::StopEvent& stop;
    ~StopAtEnd() { stop.set(); }
  } stop_at_end{h->engine.stop_event()};
  h->prepare(QStringLiteral("stall"));
  h->turn->start_turn(ChatTurnRequest{QStringLiteral("stall")});
  ASSERT_TRUE(stalled.wait(test::kHangGuard)) << "every chunk was handled";
  ASSERT_EQ(pieces.join(QString()).size(), 42);
  EXPECT_EQ(ui.matching("append|").join(','), QStringLiteral("append|STALL-|ai")) << "the rest is held";

  EXPECT_EQ(scheduler.advance(100ms), 1u) << "one release, at the end of the interval";
  EXPECT_EQ(ui.matching("append|"), (QStringList{"append|STALL-|ai", "append|the model waits here for two secs...|ai"}));
  EXPECT_EQ(scheduler.pending(), 0u) << "nothing left to release";

  h->engine.stop_event().set();
  ASSERT_TRUE(ui.wait_for("diagnostics|500"));
  h->workers.stop_all();
  EXPECT_EQ(ui.matching("append|").count("append|the model waits here for two secs...|ai"), 1) << "shown once";
  EXPECT_EQ(h->history.last_assistant_response_text(), pieces.join(QString()));
}

// The engine's record of a stream that broke after part of the reply: the
// reply keeps what came and is executed as cut; the failure is a line of
// its own that names who was answering, and is not stored.
TEST_F(TurnEngineTest, AStreamBrokenAfterPartOfTheReplyIsItsOwnLineNamingTheProvider) {
  ScriptedTurn turn;
  turn.chunks = {ChatStreamChunk::text("Here is the plan, "), ChatStreamChunk::text("step one"),
                 ChatStreamChunk::broken_stream_record(
                     QStringLiteral("transfer closed with outstanding read data remaining"), QStringLiteral("Kimi"))};
  turn.before_chunk = [this](size_t) { clock.advance(30ms); };
  h->engine.script(std::move(turn));
  h->send(QStringLiteral("plan it"));
  const QStringList lines = ui.lines();
  const QString broken = QStringLiteral(
      "update|\n[System: The Kimi reply broke off: transfer closed with outstanding read data remaining]\n|error");
  ASSERT_EQ(lines.count(broken), 1) << lines.join("\n").toStdString();
  const qsizetype at = lines.indexOf(broken);
  EXPECT_EQ(lines.mid(at - 2, 2), (QStringList{"append|Here is the plan, |ai", "append|step one|ai"}))
      << "the reply's text, all of it, comes first";
  for (const QString& line : lines) EXPECT_FALSE(line.startsWith("append|") && line.contains("Error")) << line.toStdString();
  EXPECT_EQ(h->history.last_assistant_response_text(), QStringLiteral("Here is the plan, step one"));
  ASSERT_EQ(h->executor.executed.size(), 1u);
  EXPECT_EQ(h->executor.executed[0], std::make_pair(QStringLiteral("Here is the plan, step one"), true));
}

// A turn that ends before any text of the reply (the stream fails, or Stop
// ends it) takes its thinking line away all the same, once.
TEST_F(TurnEngineTest, TheThinkingLineGoesWhenATurnEndsWithoutText) {
  ScriptedTurn failing;
  failing.end = ScriptedTurn::End::Throw;
  h->engine.script(std::move(failing));
  h->send(QStringLiteral("make a page"));
  EXPECT_EQ(ui.lines().count("update|AI is thinking...\n|system"), 1);
  EXPECT_EQ(ui.lines().count("remove_thinking_line"), 1);
  EXPECT_EQ(ui.lines().last(), "remove_thinking_line");
}

// Stop pressed while the reply streams: the text held in the batcher is
// still shown, and Stop's line comes after everything the turn shows.
TEST_F(TurnEngineTest, StopsLineComesAfterTheLastBatchOfTheReply) {
  EXPECT_FALSE(h->state.defer_stop_line()) << "no turn: Stop writes the line itself";
  ScriptedTurn turn = ScriptedTurn::reply({"one ", "two ", "three ", "four"});
  turn.before_chunk = [this](size_t i) {
    clock.advance(40ms);
    if (i != 2) return;
    // The user's Stop on the UI thread, as the chat controller does it.
    h->engine.stop_event().set();
    h->state.on_stop();
    EXPECT_TRUE(h->state.defer_stop_line());
  };
  h->engine.script(std::move(turn));
  h->send(QStringLiteral("count slowly"));
  const QStringList lines = ui.lines();
  const QString stopped = QStringLiteral("update|\n[System: Generation stopped by user.]\n|system");
  ASSERT_EQ(lines.count(stopped), 1) << lines.join("\n").toStdString();
  EXPECT_EQ(lines.back(), stopped);
  EXPECT_GT(lines.indexOf(stopped), lines.indexOf("append|two |ai")) << "the held batch is shown first";
  EXPECT_FALSE(h->state.defer_stop_line()) << "the turn is over";
  // The turn's last call comes after Stop's line; until the window has run
  // it the turn is settling (its last messages may still be landing).
  EXPECT_EQ(ui.turns_over(), 1);
  EXPECT_EQ(ui.lines_before_turn_over(), lines.size()) << "nothing the turn posts comes after it";
  EXPECT_TRUE(h->state.turn_settling());
  h->state.on_turn_settled();
  EXPECT_FALSE(h->state.turn_settling());
}

// A flood of reply text (600 pieces of 4 KiB, one a millisecond): the
// transcript gets it in batches of at most 16 KiB, shows its first 2 MiB and
// then one line saying how much more arrived; the history keeps the reply
// whole. Stopped midway, the backlog the transcript has not shown yet is not
// written after the stop (one batch at most), and the line counts it.
TEST_F(TurnEngineTest, AFloodOfReplyTextShowsInBoundedBatchesUpToItsLimitAndIsKeptWhole) {
  constexpr int kPieces = 600;
  // A line break inside each piece, none at the reply's ends (the history
  // keeps a reply without the blank space around it).
  const QString piece = QString(2047, QLatin1Char('x')) + QLatin1Char('\n') + QString(2048, QLatin1Char('x'));
  struct Case {
    const char* why;
    std::optional<int> stop_at;  // the user's Stop before this piece
    qsizetype received;          // what the model sent before the turn ended
  };
  const Case cases[] = {
      {"the reply ends", std::nullopt, kPieces * piece.size()},
      {"the user stops it", 300, 300 * piece.size()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    ui.clear();
    QStringList pieces;
    for (int i = 0; i < kPieces; ++i) pieces << piece;
    ScriptedTurn turn = ScriptedTurn::reply(pieces);
    turn.before_chunk = [this, &c](size_t i) {
      clock.advance(1ms);
      if (c.stop_at && static_cast<int>(i) == *c.stop_at) {
        h->engine.stop_event().set();
        h->state.on_stop();
        h->state.defer_stop_line();
      }
    };
    h->engine.script(std::move(turn));
    h->send(QStringLiteral("write everything"));

    const QStringList lines = ui.lines();
    qsizetype shown = 0;
    qsizetype longest = 0;
    for (const QString& line : lines) {
      if (!line.startsWith(QLatin1String("append|")) || !line.endsWith(QLatin1String("|ai"))) continue;
      const qsizetype size = line.size() - 10;
      if (size == 2) continue;  // the blank line after the reply
      shown += size;
      longest = std::max(longest, size);
    }
    EXPECT_LE(longest, kReplyBatchChars);
    const qsizetype want_shown = c.stop_at ? shown : kShownReplyChars;
    EXPECT_EQ(shown, want_shown);
    if (c.stop_at) {
      EXPECT_LT(shown, c.received / 2) << "the backlog is not written after the stop";
    }
    const QString line = QStringLiteral("update|") + withheld_reply_line(shown, c.received - shown) + "|system";
    ASSERT_EQ(lines.count(line), 1) << lines.filter("System").join("\n").toStdString();
    EXPECT_LT(lines.indexOf(line), lines.indexOf("enable")) << "under the reply, before the turn's end";
    const auto stored = h->history.snapshot();
    ASSERT_FALSE(stored.empty());
    EXPECT_EQ(stored.back().content.size(), c.received) << "the history keeps the reply whole";
  }
}

TEST_F(TurnEngineTest, AReplyCutByTheOutputLimitIsContinuedAfter1500Milliseconds) {
  h->engine.script(ScriptedTurn::reply({"Here is ", write_call("a.html"), " and then"}, "length"));
  h->engine.script(ScriptedTurn::reply({"the rest"}));
  h->send(QStringLiteral("make a page"));
  ASSERT_EQ(h->executor.executed.size(), 1u);
  EXPECT_TRUE(h->executor.executed[0].second) << "executed as cut";
  EXPECT_FALSE(ui.lines().contains("sound"));
  EXPECT_TRUE(h->engine.stop_event().is_set()) << "kept while the continuation holds the slot";
  EXPECT_TRUE(h->state.continuation_spawned());
  EXPECT_EQ(h->state.request().continuation_count, 1);

  scheduler.advance(1499ms);
  EXPECT_EQ(h->engine.calls().size(), 1u);
  scheduler.advance(1ms);
  ASSERT_TRUE(ui.wait_for("diagnostics|500", 2));
  h->workers.stop_all();
  const auto calls = h->engine.calls();
  ASSERT_EQ(calls.size(), 2u);
  const QString prompt = calls[1].messages.back().content;
  EXPECT_TRUE(prompt.startsWith(
      QStringLiteral("Your previous response was cut off due to length limit. Here is the END of your last output:\n\n"
                     "---LAST_OUTPUT_TAIL---\nand then\n---END_TAIL---\n\n")))
      << "the text after the last complete call is quoted";
  EXPECT_TRUE(
      prompt.contains(QStringLiteral("⚠️ FILES ALREADY WRITTEN (WRITE_FILE ile tekrar yazma, güncellemek "
                                     "için SEARCH_REPLACE kullan): a.html")));
  const auto all = h->history.snapshot();
  ASSERT_EQ(all.size(), 4u) << "request, cut reply, continuation prompt, reply";
  EXPECT_EQ(all[2].content, prompt);
  EXPECT_EQ(all[3].content, QStringLiteral("the rest"));
  EXPECT_EQ(h->state.consecutive_followups(), 1);
  EXPECT_FALSE(h->state.continuation_spawned()) << "the follow-up's turn freed the slot";
}

// A reply of at least 25,000 characters whose last piece ends `tail`
// characters after its third closed call (a fourth left open when asked).
QStringList smart_cut_reply(int tail, bool fourth_open) {
  const QString calls = write_call("a.html") + write_call("b.css") + write_call("c.js");
  const QString open =
      fourth_open ? QStringLiteral("<call name=\"WRITE_FILE\"><parameter name=\"file_path\">d.js") : QString();
  const QString filler(25000 - calls.size() - open.size() - tail, QLatin1Char('w'));
  return {filler + calls + open, QString(tail, QLatin1Char('t')), QStringLiteral(" after the cut")};
}

TEST_F(TurnEngineTest, TheSmartCutOffEndsABalancedReplyWithAShortTail) {
  struct Case {
    const char* name;
    int tail;
    bool fourth_open;
    bool cut;
  };
  for (const Case& c : {Case{"tail 100", 100, false, true}, Case{"tail 121", 121, false, false},
                        Case{"a fourth call open", 100, true, false}}) {
    SCOPED_TRACE(c.name);
    test::FakeScheduler timers(clock);
    test::TurnHarness harness(ui, timers, clock);
    const QStringList pieces = smart_cut_reply(c.tail, c.fourth_open);
    harness.engine.script(ScriptedTurn::reply(pieces));
    harness.send(QStringLiteral("make three files"));
    ASSERT_EQ(harness.executor.executed.size(), 1u);
    const auto& [reply, truncated] = harness.executor.executed[0];
    EXPECT_EQ(truncated, c.cut);
    EXPECT_EQ(reply.endsWith(QStringLiteral(" after the cut")), !c.cut) << "the cut reply ends at its piece";
    EXPECT_EQ(timers.pending(), c.cut ? 1u : 0u) << "the smart cut-off continuation is scheduled";
  }
}

TEST_F(TurnEngineTest, ACutReplyThatFinishesTheWorkSchedulesNothing) {
  h->engine.script(ScriptedTurn::reply({"All written. <ALL_TASKS_COMPLETED>"}, "length"));
  h->send(QStringLiteral("make a page"));
  EXPECT_TRUE(ui.lines().contains("update|\n✅ Tüm görevler tamamlandı.\n|system"));
  EXPECT_EQ(scheduler.pending(), 0u);
  ASSERT_EQ(h->executor.executed.size(), 1u);
  EXPECT_TRUE(h->executor.executed[0].second) << "still executed as cut";
  EXPECT_FALSE(h->engine.stop_event().is_set()) << "no follow-up holds the slot";

  // An open todo item keeps the marker from being accepted.
  ui.clear();
  h->completion.todo_items = std::vector<tracking::TodoItem>{{"1", "style the page", false, "", std::nullopt}};
  h->engine.script(ScriptedTurn::reply({"All written. <ALL_TASKS_COMPLETED>"}, "length"));
  h->send(QStringLiteral("make a page"));
  EXPECT_EQ(scheduler.pending(), 1u);
}

TEST_F(TurnEngineTest, TheThirtyFirstCutOffOfARequestStops) {
  h->engine.script(ScriptedTurn::reply({"more"}, "length"));
  h->prepare(QStringLiteral("make a page"));
  h->state.update_request([](turn::RequestScope& r) { r.continuation_count = 30; });
  h->run(QStringLiteral("make a page"));
  EXPECT_TRUE(ui.lines().contains("update|\n🛑 Maksimum devam sayısına ulaşıldı. Durduruluyor.\n|system"));
  EXPECT_EQ(scheduler.pending(), 0u);
}

TEST_F(TurnEngineTest, TheFiftyFirstSystemFollowUpStopsUnlessTheGuardsAreOff) {
  for (bool unblocked : {false, true}) {
    SCOPED_TRACE(unblocked ? "unblocked" : "guarded");
    ui.clear();
    test::TurnHarness harness(ui, scheduler, clock);
    harness.completion.unblocked = unblocked;
    for (int i = 0; i < 50; ++i) harness.state.count_followup_turn(true);
    harness.engine.script(ScriptedTurn::reply({"next step"}));
    harness.run(QStringLiteral("Continue."));
    const bool stopped =
        ui.lines().contains("update|\n🔄 Auto-continuation loop detected (51 consecutive). Stopping.\n|system");
    EXPECT_EQ(stopped, !unblocked);
    EXPECT_EQ(harness.engine.calls().size(), unblocked ? 1u : 0u);
    EXPECT_EQ(harness.state.consecutive_followups(), unblocked ? 51 : 0);
  }
}

TEST_F(TurnEngineTest, SystemFollowUpsEndEarlyOnAStopRequestOrAfterAcceptedCompletion) {
  // A stop request: nothing is shown, the input comes back.
  h->state.set_continuation_stop_requested(true);
  h->run(QStringLiteral("Proceed to the next task."));
  EXPECT_EQ(ui.lines(), (QStringList{"stop|1", "stop|0", "enable"}));
  EXPECT_TRUE(h->engine.stop_event().is_set());

  // The last reply's completion was accepted: the follow-up is refused.
  ui.clear();
  h->state.set_continuation_stop_requested(false);
  h->history.append_numbered(session::ChatMessage::assistant_reply("Done. <ALL_TASKS_COMPLETED>", 1));
  h->run(QStringLiteral("Proceed to the next task."));
  EXPECT_TRUE(ui.lines().contains("update|\n🛑 All tasks completed. AI stopped.\n|system"));
  EXPECT_TRUE(h->engine.calls().empty());

  // A user prompt that is a follow-up opening counts as one, and is not
  // stored twice.
  h->history.clear();
  h->engine.script(ScriptedTurn::reply({"going on"}));
  h->send(QStringLiteral("Continue."));
  EXPECT_EQ(h->history.size(), 2u);
  EXPECT_EQ(h->state.consecutive_followups(), 1);
}

// A follow-up whose prompt is built at its turn's entry: the deferred
// completion claims are judged first (under the turn lock), then the
// prompt is built from what is left; with nothing left it is dropped and
// frees the slot without a model call.
TEST_F(TurnEngineTest, ABuiltFollowUpIsJudgedAtItsEntryAndDroppedWhenNothingIsLeft) {
  std::vector<std::string> order;
  h->completion.on_recheck = [&] {
    order.push_back("recheck");
    return 1;
  };
  const auto claim = h->state.try_claim_continuation_slot();
  ASSERT_TRUE(claim);
  const turn::FollowupTicket ticket{turn::ContinuationSource::remaining_tasks, h->state.request_generation(), *claim};
  h->turn->enter_built_followup_turn(
      [&]() -> std::optional<QString> {
        order.push_back("build");
        return std::nullopt;
      },
      ticket, h->shutdown);
  EXPECT_EQ(order, (std::vector<std::string>{"recheck", "build"}));
  EXPECT_TRUE(h->engine.calls().empty());
  EXPECT_FALSE(h->state.continuation_spawned()) << "the dropped follow-up's claim is released";
  EXPECT_TRUE(ui.lines().isEmpty()) << "nothing shown for a follow-up that had nothing to do";

  h->engine.script(ScriptedTurn::reply({"on it"}));
  const auto second = h->state.try_claim_continuation_slot();
  ASSERT_TRUE(second);
  h->turn->enter_built_followup_turn(
      [] { return std::optional<QString>(QStringLiteral("Proceed to the next task.")); },
      {turn::ContinuationSource::remaining_tasks, h->state.request_generation(), *second}, h->shutdown);
  ASSERT_EQ(h->engine.calls().size(), 1u);
  EXPECT_EQ(h->engine.calls()[0].messages.back().content, "Proceed to the next task.");
  EXPECT_EQ(h->completion.rechecks.load(), 2);
}

TEST_F(TurnEngineTest, ALiveWriteWaitsForAPieceThatHoldsAWholeClosingTag) {
  const QString a = write_call("a.txt", "hi");
  std::vector<size_t> written_before;
  ScriptedTurn turn = ScriptedTurn::reply({a.left(a.size() - 3), a.right(3) + " then ", write_call("b.txt")});
  turn.before_chunk = [&](size_t) { written_before.push_back(h->executor.streamed.size()); };
  h->engine.script(std::move(turn));
  h->send(QStringLiteral("write two files"));
  EXPECT_EQ(written_before, (std::vector<size_t>{0, 0, 0, 2})) << "split \"</call>\" tags wait for the next one";
  ASSERT_EQ(h->executor.streamed.size(), 2u);
  EXPECT_EQ(h->executor.streamed[0].params.value("file_path"), QStringLiteral("a.txt"));
  EXPECT_EQ(h->executor.streamed[1].params.value("file_path"), QStringLiteral("b.txt"));
}

TEST_F(TurnEngineTest, TheTextBeforeALiveWriteShowsBeforeTheWriteWhileTheBatchIsHeld) {
  // The call closes 40 ms after the text, inside the batch interval.
  ScriptedTurn turn = paced(ScriptedTurn::reply({"Start. ", "Writing a.txt now.\n", write_call("a.txt", "hi")}));
  QStringList shown_at_write;
  h->executor.on_streamed = [&](const protocol::StreamedToolCall&) { shown_at_write = ui.lines(); };
  h->engine.script(std::move(turn));
  h->send(QStringLiteral("write a file"));
  ASSERT_EQ(h->executor.streamed.size(), 1u);
  EXPECT_TRUE(shown_at_write.join('\n').contains(QStringLiteral("Writing a.txt now.")))
      << "the file's own line would otherwise come first:\n" << shown_at_write.join('\n').toStdString();
}

// The stored chat is never cut (older conversations, their snapshots and
// the new-chat markers stay); only what the model is sent is.
TEST_F(TurnEngineTest, ALongHistoryIsKeptWholeAndOnlyTheCopySentIsCut) {
  for (int i = 0; i < 30; ++i)
    h->history.append_numbered(session::ChatMessage::assistant_reply(QStringLiteral("m%1").arg(i), i));
  const QString first_key = h->history.snapshot().front().message_key;
  h->engine.script(ScriptedTurn::reply({"ok"}));
  h->run(QStringLiteral("m29"));
  const auto all = h->history.snapshot();
  ASSERT_EQ(all.size(), 31u) << "every entry stays, then the reply";
  EXPECT_EQ(all.front().message_key, first_key);
  EXPECT_EQ(all[5].content, QStringLiteral("m5"));
  const auto calls = h->engine.calls();
  ASSERT_EQ(calls.size(), 1u);
  QStringList sent;
  for (const auto& m : calls[0].messages) sent << m.content;
  EXPECT_FALSE(sent.contains(QStringLiteral("m5"))) << sent.join(", ").toStdString();
  EXPECT_EQ(sent.back(), QStringLiteral("m29"));
}

TEST_F(TurnEngineTest, QuestionsOfACompleteReplyAreShownAndThoseOfACutReplyAreNot) {
  const QString ask = QStringLiteral(
      "<call name=\"ASK_USER_OPTION\"><parameter name=\"question\"> Which? </parameter>"
      "<parameter name=\"options\">[{\"id\": \"a\", \"label\": \"A\", \"emoji\": \"🅰️\"}]</parameter></call>");
  h->engine.script(ScriptedTurn::reply({ask}));
  h->send(QStringLiteral("ask me"));
  EXPECT_EQ(ui.matching("question|"), QStringList{"question|Which?|a=🅰️ A"});
  ui.clear();
  h->engine.script(ScriptedTurn::reply({ask}, "length"));
  h->send(QStringLiteral("ask me"));
  EXPECT_TRUE(ui.matching("question|").isEmpty());
}

TEST_F(TurnEngineTest, AReplyThatChangedFilesGetsAPostTurnSnapshot) {
  h->executor.on_reply = [this](const QString&) {
    h->state.add_actual_changes();
    h->quality->_bump_turn_quality_metric(QualityMetric::actual_changes);
  };
  h->engine.script(ScriptedTurn::reply({"wrote it"}));
  h->send(QStringLiteral("write it"));
  const auto all = h->history.snapshot();
  EXPECT_EQ(all.back().post_snapshot_id, QStringLiteral("snap-1"));
  EXPECT_EQ(h->state.window().consecutive_stall_turns, 0);
  EXPECT_FALSE(ui.lines().contains(idle_report()));
}

TEST_F(TurnEngineTest, CarriedReadMemoryGoesToASystemFollowUpOnly) {
  const auto carry = [this] {
    tracking::update_followup_state(h->state.turn_state(), [](tracking::FollowupState& f) {
      f.carried_read_files = QStringList{"a.js"};
      f.carried_read_ranges = {{{"file_path", "b.js"}, {"start_line", 1}, {"end_line", 9}}, {{"file_path", " "}}};
    });
  };
  carry();
  h->engine.script(ScriptedTurn::reply({"ok"}));
  h->run(QStringLiteral("File read completed. Continue."));
  EXPECT_EQ(h->state.read_memory().read_files_this_turn(), (std::set<QString>{"a.js", "b.js"}));
  auto ranges = h->state.read_memory().read_ranges_this_turn();
  ASSERT_EQ(ranges.count("b.js"), 1u);
  EXPECT_EQ(ranges["b.js"].size(), 1u) << "an entry without a file is dropped";
  EXPECT_TRUE(tracking::ensure_followup_state(h->state.turn_state()).carried_read_files.isEmpty()) << "taken";

  h->prepare(QStringLiteral("what does a.js do?"));
  carry();
  h->engine.script(ScriptedTurn::reply({"ok"}));
  h->run(QStringLiteral("what does a.js do?"));
  EXPECT_TRUE(h->state.read_memory().read_files_this_turn().empty());
  EXPECT_TRUE(tracking::ensure_followup_state(h->state.turn_state()).carried_read_files.isEmpty()) << "discarded";
}

}  // namespace
}  // namespace zelo::agent

namespace zelo::agent {
namespace {

// The remote Auto Model configuration is refreshed before each turn while
// the selector shows exactly "Auto Model", and for no other model.
TEST_F(TurnEngineTest, AutoModelIsRefreshedBeforeEachTurnThatUsesIt) {
  const struct {
    const char* model;
    int refreshes;
  } cases[] = {{"Auto Model", 1}, {" Auto Model ", 1}, {"qwen3.5:2b", 0}, {"openai:gpt-4o", 0}};
  for (const auto& c : cases) {
    h->context.auto_model_refreshes = 0;
    h->mirror.set_model(QString::fromUtf8(c.model));
    h->engine.script(ScriptedTurn::reply({"ok"}));
    h->send(QStringLiteral("hi"));
    EXPECT_EQ(h->context.auto_model_refreshes, c.refreshes) << c.model;
  }
}

TEST(StandardTurnContextTest, TheRefreshItIsGivenRunsAndNoneIsNoRefresh) {
  int calls = 0;
  StandardTurnContext with(nullptr, [&] { ++calls; });
  with.refresh_auto_model_runtime();
  EXPECT_EQ(calls, 1);
  StandardTurnContext without(nullptr);
  EXPECT_NO_THROW(without.refresh_auto_model_runtime());
}

}  // namespace
}  // namespace zelo::agent
