// The terminal's output sink and the results of its runs, fed with run
// events directly and driven on virtual time.
#include <gtest/gtest.h>

#include <random>

#include "core/agent/terminal_result_collector.h"
#include "core/common/held_secrets.h"
#include "core/common/text_utils.h"
#include "core/session/chat_history.h"
#include "core/tracking/turn_state_host.h"
#include "support/fake_clock.h"
#include "support/fake_ui.h"

namespace zelo::agent {
namespace {

using namespace std::chrono_literals;
using terminal::CommandCompletion;
using terminal::TerminalRunEvent;
using Kind = TerminalRunEvent::Kind;

// Prefixes each line with the place it was sent to, so one list shows both the choice between
// panel and chat and the order of the lines.
class RecordingDisplay final : public TerminalOutputDisplay {
 public:
  void show_command_output(const QString& text, const QString& tag) override { shown << "panel|" + text + "|" + tag; }
  void show_idle_output(const QString& text, const QString& tag) override { shown << "chat|" + text + "|" + tag; }
  QStringList shown;
};

// Writes the three kinds of call into one list, so a test can check their order against each other
// and not only their contents.
class RecordingObserver final : public TerminalRunObserver {
 public:
  void on_run_started(uint64_t run, const QString& command) override {
    calls << QStringLiteral("started|%1|%2").arg(run).arg(command);
  }
  void on_run_output(const QString& command, const QString& text, const QString& tag) override {
    calls << QStringLiteral("output|%1|%2|%3").arg(command, text, tag);
  }
  void on_run_settled(uint64_t run, const QString& reason) override {
    calls << QStringLiteral("settled|%1|%2").arg(run).arg(reason);
  }
  QStringList calls;
};

// The fields are kind, run number, command, text and completion. A start has neither text nor
// completion.
TerminalRunEvent started(uint64_t run, const QString& command) { return {Kind::Started, run, command, {}, {}}; }
TerminalRunEvent out(uint64_t run, const QString& command, const QString& text) {
  return {Kind::Output, run, command, text, {}};
}
TerminalRunEvent err(uint64_t run, const QString& command, const QString& text) {
  return {Kind::Error, run, command, text, {}};
}
// Without a code the completion stays empty, which is different from a completion with code 0. The
// translated command matters only together with a code.
TerminalRunEvent finished(uint64_t run, const QString& command, std::optional<int> code,
                          const QString& translated = {}) {
  TerminalRunEvent e{Kind::Finished, run, command, {}, {}};
  if (code) e.completion = CommandCompletion{*code, translated};
  return e;
}

// Runs the collector on a fake clock and scheduler, so nothing happens between two advances and
// the times in the tests are exact. Events are queued first and take effect at the next poll.
class CollectorTest : public ::testing::Test {
 protected:
  CollectorTest() : scheduler(clock) {
    // The cap is read through a function, so a test can change it between runs without a new
    // collector. The 15ms is the time one poll may spend on the queue. The collector gets pointers
    // to the members declared before it and so is destroyed before them.
    collector = std::make_unique<TerminalResultCollector>(TerminalResultCollectorDeps{
        &scheduler, &history, &turn_state, &display, [this] { return cap; }, 15ms, &clock});
    collector->set_observer(&observer);
    // Nothing takes events from the queue until the poll is armed, so this has to come before the
    // first feed.
    collector->_schedule_terminal_output_queue_poll();
  }

  // Queues events as the reader threads would and lets the next poll take
  // them.
  void feed(std::initializer_list<TerminalRunEvent> events) {
    for (const auto& e : events) collector->add_run_event(e);
    // One poll interval: on return the events have been taken, and the idle time of their runs
    // starts from this moment.
    scheduler.advance(50ms);
  }
  std::vector<session::ChatMessage> results() const { return history.snapshot(); }
  // Gives a text such as "<2 results>" when there is not exactly one, so a comparison fails with
  // the real count in its message instead of reading past the end.
  QString only_result() const {
    const auto all = results();
    return all.size() == 1 ? all[0].content : QStringLiteral("<%1 results>").arg(all.size());
  }

  test::FakeClock clock;
  test::FakeScheduler scheduler;
  session::ChatHistory history;
  tracking::TurnStateHost turn_state;
  RecordingDisplay display;
  RecordingObserver observer;
  // Zero stands for the default of 60000 code points, not for an empty result.
  int64_t cap = 0;
  std::unique_ptr<TerminalResultCollector> collector;
};

TEST_F(CollectorTest, AResultIsWrittenNineHundredMillisecondsAfterTheLastLine) {
  feed({started(1, "make"), out(1, "make", "one")});
  scheduler.advance(300ms);
  feed({err(1, "make", "two")});
  scheduler.advance(250ms);
  feed({out(1, "make", "three"), finished(1, "make", 0)});
  // The lines are taken at 50, 400 and 700 ms. This step ends at 1550, well past 900 ms after the
  // first two but 50 short of 1600, when the result is due.
  scheduler.advance(850ms);
  EXPECT_TRUE(results().empty()) << "each line re-arms the idle timer";
  scheduler.advance(50ms);
  ASSERT_EQ(results().size(), 1u);
  const session::ChatMessage r = results()[0];
  EXPECT_EQ(r.content, "[TERMINAL_RESULT] make\n[status] ok (exit_code=0)\n```\none\nSTDERR: two\nthree\n```");
  EXPECT_EQ(r.role, session::ChatRole::Assistant);
  EXPECT_TRUE(r.is_tool_result());
  // The outer optional says that the message belongs to a terminal run at all, the inner one holds
  // the code and is null while the command still runs.
  EXPECT_EQ(r.terminal_exit_code, std::optional<std::optional<int>>(0));
  EXPECT_FALSE(r.terminal_executed_command.has_value());
  EXPECT_EQ(r.id, 0);
  // Shown in the panels, never in the transcript.
  EXPECT_EQ(display.shown, (QStringList{"panel|one|output", "panel|two|ERROR", "panel|three|output"}));
  // The reason is "idle" for a run that printed something; a run without a single line settles as
  // "silent".
  EXPECT_EQ(observer.calls.last(), "settled|1|idle");
}

// Goes through the frame of a result part by part: the command, the status if the run has
// finished, the translation if it differs, and the output or a sentence in its place.
TEST_F(CollectorTest, ResultTexts) {
  struct Case {
    const char* why;
    std::vector<TerminalRunEvent> events;
    QString content;
    std::optional<std::optional<int>> exit_code;
    std::optional<QString> executed;
  };
  const QString cmd = QStringLiteral("sh -c x");
  // In the exit_code column an empty optional<int> still fills the outer optional, so it means "a
  // terminal result with a null code". In the last column {} means that no translation was
  // recorded.
  const std::vector<Case> cases = {
      {"a failure keeps its code", {out(1, cmd, "boom"), finished(1, cmd, 2)},
       "[TERMINAL_RESULT] sh -c x\n[status] failed (exit_code=2)\n```\nboom\n```", std::optional<int>(2), {}},
      {"still running at the idle time: no status, a null code", {out(1, cmd, "working")},
       "[TERMINAL_RESULT] sh -c x\n```\nworking\n```", std::optional<int>(), {}},
      {"a translation equal to the command is not shown but kept",
       {out(1, cmd, "x"), finished(1, cmd, 0, cmd)},
       "[TERMINAL_RESULT] sh -c x\n[status] ok (exit_code=0)\n```\nx\n```", std::optional<int>(0), cmd},
      {"another translation is shown",
       {out(1, cmd, "x"), finished(1, cmd, 0, "Get-ChildItem")},
       "[TERMINAL_RESULT] sh -c x\n[status] ok (exit_code=0)\n[powershell_command] Get-ChildItem\n```\nx\n```",
       std::optional<int>(0), QStringLiteral("Get-ChildItem")},
      {"only empty lines, failed", {out(1, cmd, ""), out(1, cmd, "  "), finished(1, cmd, 3)},
       "[TERMINAL_RESULT] sh -c x\n[status] failed (exit_code=3)\n```\n[Command failed with exit code 3 and no "
       "captured output]\n```",
       std::optional<int>(3), {}},
      {"only empty lines, ok", {out(1, cmd, ""), finished(1, cmd, 0)},
       "[TERMINAL_RESULT] sh -c x\n[status] ok (exit_code=0)\n```\n[Command executed — no captured output]\n```",
       std::optional<int>(0), {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    history.clear();
    for (const auto& e : c.events) collector->add_run_event(e);
    // The first step lets the poll take the events, the second passes the idle time that starts
    // there.
    scheduler.advance(50ms);
    scheduler.advance(900ms);
    ASSERT_EQ(results().size(), 1u);
    EXPECT_EQ(results()[0].content, c.content);
    EXPECT_EQ(results()[0].terminal_exit_code, c.exit_code);
    EXPECT_EQ(results()[0].terminal_executed_command, c.executed);
    // The cases share run number 1. Without the reset the next case's lines would count as late
    // lines of a settled run and be shown but not collected.
    collector->reset();
  }
}

TEST_F(CollectorTest, TwoRunsOfOneTextGiveTwoResultsEachWithItsOwnCode) {
  // The second run's lines arrive before the first run's idle time: the
  // old rule (keyed by text) gave the second run nothing.
  feed({out(1, "cat notes.txt", "first"), finished(1, "cat notes.txt", 0)});
  scheduler.advance(100ms);
  // Taken at 200 ms, while the first run, whose line came at 50, is still waiting until 950. The
  // last advance ends at 1100, which is when the second run is due.
  feed({out(2, "cat notes.txt", "second"), finished(2, "cat notes.txt", 1)});
  scheduler.advance(900ms);
  ASSERT_EQ(results().size(), 2u);
  EXPECT_EQ(results()[0].content, "[TERMINAL_RESULT] cat notes.txt\n[status] ok (exit_code=0)\n```\nfirst\n```");
  EXPECT_EQ(results()[1].content,
            "[TERMINAL_RESULT] cat notes.txt\n[status] failed (exit_code=1)\n```\nsecond\n```");
}

TEST_F(CollectorTest, LinesWithoutARunGoToTheChatAndAreNotCollected) {
  // Run 0 marks output that belongs to no command. It goes to the chat and starts no idle timer,
  // so even 2 seconds later there is no result.
  feed({out(0, {}, "background job says hi"), err(0, {}, "and complains")});
  scheduler.advance(2000ms);
  EXPECT_TRUE(results().empty());
  EXPECT_EQ(display.shown, (QStringList{"chat|background job says hi|output", "chat|and complains|ERROR"}));
}

TEST_F(CollectorTest, LateLinesOfAFinalisedRunAreShownNotCollectedAgain) {
  feed({started(1, "serve"), out(1, "serve", "listening")});
  // The command has not finished, so its result is written without a status. The run counts as
  // settled from here on, although the program goes on printing.
  scheduler.advance(900ms);
  feed({out(1, "serve", "request 1"), finished(1, "serve", 0)});
  scheduler.advance(2000ms);
  ASSERT_EQ(results().size(), 1u);
  EXPECT_TRUE(display.shown.contains("panel|request 1|output"));
  // A late Started of a run that has settled revives nothing.
  feed({started(1, "serve"), out(5, "quiet", ""), finished(5, "quiet", 0), started(5, "quiet")});
  // One for run 1 and one for run 5. The first line of run 5 announced it, since its Started came
  // last in the queue; neither of the late Started events adds another.
  EXPECT_EQ(observer.calls.filter("started|").size(), 2);
}

// With no line at all no result is written. That differs from a run that printed an empty line,
// which gets a result saying that no output was captured.
TEST_F(CollectorTest, ARunThatPrintsNothingSettlesSilently) {
  feed({started(7, "touch a"), finished(7, "touch a", 0)});
  scheduler.advance(2000ms);
  EXPECT_TRUE(results().empty());
  EXPECT_EQ(observer.calls, (QStringList{"started|7|touch a", "settled|7|silent"}));
}

TEST_F(CollectorTest, CapCutsTheMiddle) {
  // Half of the cap goes to each end: of the 25 letters the first 5 and the last 5 are kept. The
  // marker between them is not counted against the cap.
  cap = 10;
  feed({out(1, "gen", "abcdefghijklmnopqrstuvwxy"), finished(1, "gen", 0)});
  scheduler.advance(900ms);
  EXPECT_EQ(only_result(),
            "[TERMINAL_RESULT] gen\n[status] ok (exit_code=0)\n```\nabcde\n... [ara kısım kesildi] ...\nuvwxy\n```");
  history.clear();
  cap = 0;  // the default cap of 60000
  const QString big(70000, 'z');
  feed({out(2, "gen", big), finished(2, "gen", 0)});
  scheduler.advance(900ms);
  // The frame and the marker contain no z, so the count is the kept output: 30000 from the head
  // and 30000 from the tail.
  EXPECT_EQ(only_result().count('z'), 60000);
}

TEST_F(CollectorTest, TheBoundedBufferGivesWhatCuttingTheWholeTextGives) {
  // Chunks of every size around the cap, with characters outside the
  // basic plane (two UTF-16 units, one code point) and empty chunks.
  std::mt19937 random(7);
  // The emoji takes two UTF-16 units. A buffer that counted units instead of code points would cut
  // at the wrong place or through the middle of the pair.
  const QStringList alphabet = {"a", "é", QString::fromUtf8("😀"), " ", "ş"};
  for (const int64_t max : {1, 2, 7, 64, 1000}) {
    for (int round = 0; round < 20; ++round) {
      cap = max;
      history.clear();
      QStringList chunks;
      const int count = 1 + static_cast<int>(random() % 40);
      for (int i = 0; i < count; ++i) {
        QString chunk;
        // Lengths run from 0 to 3 * max + 1, for a cap of 7 from 0 to 22. That gives empty chunks,
        // chunks that fit and chunks that overflow both windows by themselves.
        const int len = static_cast<int>(random() % (3 * max + 2));
        for (int k = 0; k < len; ++k) chunk += alphabet[static_cast<int>(random() % alphabet.size())];
        chunks << chunk;
      }
      // A settled run takes no more lines, so each round needs a new number. With caps at least 1
      // apart and rounds below 20 the numbers cannot meet: cap 7, round 3 gives 7003, cap 1 ends
      // at 1019.
      const uint64_t run = 1000 * static_cast<uint64_t>(max) + static_cast<uint64_t>(round);
      for (const QString& c : chunks) collector->add_run_event(out(run, "gen", c));
      collector->add_run_event(finished(run, "gen", 0));
      scheduler.advance(50ms);
      scheduler.advance(900ms);
      QStringList stored;
      for (const QString& c : chunks) {
        // The collector drops empty chunks before joining. Keeping them here would add line feeds
        // to the expected text and move the cuts.
        if (!c.isEmpty()) stored << c;
      }
      const QString whole = stored.join('\n');
      // Output of white space alone counts as no output, so an empty text is passed and the result
      // holds the sentence for that case. Other output is cut unstripped.
      const QString expected = format_terminal_result(
          {QStringLiteral("gen"), 0, {}, common::py_strip(whole).isEmpty() ? QString() : cut_terminal_output(whole, max)});
      ASSERT_EQ(only_result(), expected) << "cap " << max << " round " << round;
    }
  }
}

// A flood far past the cap at its default size: the buffer keeps only its
// two windows, each reaching the masking margin past its cut, and a held
// key the head's or the tail's cut runs through is masked whole before the
// cut, as masking and cutting the whole text does.
TEST_F(CollectorTest, AFloodKeepsAKeyTheCutsRunThroughMaskedWhole) {
  const QString key = QStringLiteral("sk-flood/Key+42xyz");
  common::HeldSecretShare held;
  held.publish({key});
  cap = 0;  // 60000: the head cut at 30000, the tail's 30000 before the end
  // 250 lines of 1299 dots: line i starts at code point 1300 * i.
  QStringList lines;
  for (int i = 0; i < 250; ++i) lines << QString(1299, u'.');
  // Each line has 1299 dots and a line feed, except that the last has no line feed: 325000 - 1 =
  // 324999.
  const qsizetype length = 250 * 1300 - 1;
  // 23 * 1300 + 90 = 29990, so the 18 characters of the key cover 29990 to 30007. The replaced
  // part has the key's length, so no later position moves.
  lines[23].replace(90, key.size(), key);  // at 29990, across the head's cut
  const qsizetype tail_cut = length - 30000;
  lines[tail_cut / 1300].replace(tail_cut % 1300 - 8, key.size(), key);  // across the tail's
  for (const QString& line : lines) collector->add_run_event(out(7, "flood", line));
  collector->add_run_event(finished(7, "flood", 0));
  scheduler.advance(50ms);
  scheduler.advance(900ms);
  const QString whole = lines.join('\n');
  // Checks the arithmetic above before the result is looked at. Without this a shifted key would
  // miss the cut and the test would pass without testing it.
  ASSERT_EQ(whole.size(), length);
  ASSERT_EQ(whole.indexOf(key), 29990);
  ASSERT_EQ(whole.lastIndexOf(key), tail_cut - 8);
  EXPECT_EQ(only_result(), format_terminal_result({QStringLiteral("flood"), 0, {}, cut_terminal_output(whole, 60000)}));
  // Cutting before masking would leave "sk-flood/K" at the end of the head and "/Key+42xyz" at the
  // start of the tail, pieces that no longer match the key. The two checks look for one piece
  // each.
  EXPECT_FALSE(only_result().contains(QStringLiteral("sk-flood")));
  EXPECT_FALSE(only_result().contains(QStringLiteral("42xyz")));
  // Ten of each key's characters lie on the kept side of its cut.
  EXPECT_EQ(only_result().count(u'*'), 20);
}

TEST_F(CollectorTest, VerificationStatusFollowsTheOutputOfATestRun) {
  // A generation other than zero, so the check below can tell a value that was taken over from one
  // that was not set.
  turn_state.raise_file_change_generation(4);
  // The status changes as soon as the poll takes the line. No idle time is passed in this test, so
  // it does not depend on a written result.
  feed({out(1, "pytest -q", "collected 3 items")});
  EXPECT_EQ(turn_state._last_verification_status(), "running");
  feed({out(1, "pytest -q", "1 failed, 2 passed")});
  EXPECT_EQ(turn_state._last_verification_status(), "failed");
  EXPECT_EQ(turn_state._last_verification_command(), "pytest -q");
  EXPECT_EQ(turn_state._last_verification_generation(), 4) << "the file-change generation when none was stored";
  feed({out(2, "ls", "a.txt")});
  EXPECT_EQ(turn_state._last_verification_status(), "failed") << "another command keeps the status";
}

TEST_F(CollectorTest, ObserverHearsEveryLineOfARun) {
  feed({err(3, "npm test", "Error: missing script")});
  // No Started was queued. The first line of an unknown run announces the run, so an observer
  // hears of the start before the output even when the events arrive out of order.
  EXPECT_EQ(observer.calls,
            (QStringList{"started|3|npm test", "output|npm test|Error: missing script|ERROR"}));
}

TEST_F(CollectorTest, ShutdownStopsThePollAndDropsQueuedEvents) {
  EXPECT_TRUE(collector->poll_armed());
  // One event waits before the shutdown and one is added after it: the first must be thrown away,
  // the second refused.
  collector->add_run_event(out(1, "ls", "x"));
  collector->shutdown();
  EXPECT_FALSE(collector->poll_armed());
  collector->add_run_event(out(1, "ls", "y"));
  EXPECT_EQ(collector->queued_events(), 0u);
  scheduler.advance(5000ms);
  EXPECT_TRUE(display.shown.isEmpty());
  EXPECT_EQ(scheduler.pending(), 0u);
  // Shutdown is final: asking for the poll again does not arm it.
  collector->_schedule_terminal_output_queue_poll();
  EXPECT_FALSE(collector->poll_armed());
}

TEST_F(CollectorTest, APollThatSpendsItsBudgetComesBackAtOnce) {
  // A budget of 0 ms is spent as soon as it is looked at. The turn state and the cap function are
  // null, since run 0 lines need neither.
  auto quick = std::make_unique<TerminalResultCollector>(
      TerminalResultCollectorDeps{&scheduler, &history, nullptr, &display, nullptr, 0ms, &clock});
  quick->_schedule_terminal_output_queue_poll();
  for (int i = 0; i < 1000; ++i) quick->add_run_event(out(0, {}, QString::number(i)));
  EXPECT_TRUE(quick->_drain_terminal_output_queue()) << "a spent budget leaves events for the next poll";
  // Even a spent budget lets a batch through, so a poll makes progress; the other 937 lines have
  // to wait for the next one.
  EXPECT_EQ(display.shown.size(), 63);
  EXPECT_GT(quick->queued_events(), 0u);
  scheduler.advance(50ms);  // the armed poll, then again at once until none are left
  EXPECT_EQ(quick->queued_events(), 0u);
  EXPECT_EQ(display.shown.size(), 1000);
  EXPECT_EQ(display.shown.last(), "chat|999|output") << "order kept";
}

// A command flooding its output outruns the polls: what waits stays bounded,
// the oldest waiting lines give way, and the run's start and end are kept.
TEST_F(CollectorTest, AFloodKeepsTheWaitingEventsBoundedAndItsStartAndEnd) {
  // This name hides the fixture's cap for the output: here it is the limit on waiting events.
  const size_t cap = TerminalResultCollector::kMaxQueuedEvents;
  collector->add_run_event(started(7, "yes"));
  for (size_t i = 0; i < cap + 500; ++i) collector->add_run_event(out(7, "yes", QString::number(i)));
  collector->add_run_event(finished(7, "yes", 0));
  // The limit may be passed by one event.
  EXPECT_LE(collector->queued_events(), cap + 1);
  while (collector->queued_events() > 0) scheduler.advance(50ms);
  scheduler.advance(1000ms);
  ASSERT_EQ(results().size(), 1u);
  const QString result = only_result();
  EXPECT_TRUE(result.contains(QString::number(cap + 499))) << "the newest line is kept";
  // The line feeds around the 0 are needed, since a bare 0 is part of many of the numbers that are
  // kept.
  EXPECT_FALSE(result.contains(QStringLiteral("\n0\n"))) << "the oldest lines gave way";
  EXPECT_EQ(observer.calls.first(), "started|7|yes");
}

TEST(TerminalFailureTest, Cases) {
  struct Case {
    const char* text;
    const char* tag;
    bool failure;
  };
  // Two ways lead to a failure: a tag for the error stream with text that is not blank, or a known
  // phrase in a line with another tag. Changing one letter of the phrase, as in "päth", is enough
  // to miss it.
  const Case cases[] = {
      {"Traceback (most recent call last):", "output", true},
      {"   ", "ERROR", false},  // blank never counts
      {"anything", "stderr", true},
      {"Get-Item : Cannot find path 'x'", "output", true},
      {"ValueError Exception: bad", "output", true},
      {"all good", "output", false},
      // Not ASCII: matched after lowering the whole line, case and all.
      {"Hata — TRACEBACK (MOST RECENT CALL LAST): ü", "output", true},
      {"ÇALIŞTIRILAMADI: cannot find päth", "output", false},
      // White space beyond ASCII (no-break, ideographic) is blank too.
      {"\u00a0\u3000\t", "stderr", false},
      {"\u00a0x", "stderr", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(looks_like_terminal_failure_output(QString::fromUtf8(c.text), c.tag), c.failure) << c.text;
  }
}

}  // namespace
}  // namespace zelo::agent
