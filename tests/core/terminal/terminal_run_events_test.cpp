// What the terminal reports about each run, against real bash: every line
// with the run it belongs to, decided where the line is read.
#include <gtest/gtest.h>

#include <map>
#include <mutex>

#include "core/terminal/terminal.h"
#include "support/temp_dir.h"
#include "support/wait_until.h"

namespace zelo::terminal {
namespace {

using namespace std::chrono_literals;
using Kind = TerminalRunEvent::Kind;

class EventLog {
 public:
  void attach(Terminal& t) {
    // The callback keeps a bare pointer to this log, so the log must stay in place and outlive the
    // terminal's use of it.
    t.set_run_callback([this](const TerminalRunEvent& e) {
      std::lock_guard lock(mutex_);
      events_.push_back(e);
    });
  }
  // Returns a copy, so callers loop over it without holding the lock while new events keep
  // arriving. finished() and by_run() read through here and take no lock themselves; the mutex is
  // not recursive.
  std::vector<TerminalRunEvent> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }
  int finished() const {
    int n = 0;
    for (const auto& e : events()) n += e.kind == Kind::Finished;
    return n;
  }
  // Per run: "out:line", "err:line", "end:code" (lines in arrival order).
  std::map<uint64_t, QStringList> by_run() const {
    // The map sorts by run id, and the tests take begin() as the earlier run, which relies on ids
    // growing with each command. Started events add no entry.
    std::map<uint64_t, QStringList> out;
    for (const auto& e : events()) {
      if (e.kind == Kind::Output) out[e.run] << "out:" + e.text;
      if (e.kind == Kind::Error) out[e.run] << "err:" + e.text;
      if (e.kind == Kind::Finished) {
        // "end:-" stands for a run that finished without a completion record, and so without an
        // exit code.
        out[e.run] << (e.completion ? QStringLiteral("end:%1").arg(e.completion->exit_code) : QStringLiteral("end:-"));
      }
    }
    return out;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<TerminalRunEvent> events_;
};

class TerminalRunEventsTest : public test::TempProjectTest {
 protected:
  void SetUp() override {
    terminal = std::make_unique<Terminal>(project.path());
    // Attached before any command is sent, so that no run's Started event is missed.
    log.attach(*terminal);
  }
  // Destroys the terminal while the log its callback writes to still exists. Declaring log before
  // terminal gives the same order on destruction.
  void TearDown() override { terminal.reset(); }
  // Counts all finished runs since SetUp, so a second wait in one test passes 2, not 1. On a
  // timeout ASSERT leaves only this helper and the test goes on, which is why the tests check
  // sizes before using the events.
  void wait_finished(int n) { ASSERT_TRUE(test::wait_until([&] { return log.finished() >= n; }, 30s)); }

  EventLog log;
  std::unique_ptr<Terminal> terminal;
};

TEST_F(TerminalRunEventsTest, RunsOfTheSameTextAreKeptApart) {
  project.write("n.txt", "one\n");
  terminal->execute_command("cat n.txt; echo warn >&2", false);
  terminal->execute_command("cat n.txt; echo warn >&2; exit 4", false);
  wait_finished(2);
  const auto runs = log.by_run();
  ASSERT_EQ(runs.size(), 2u);
  const QStringList first = runs.begin()->second;
  const QStringList second = std::next(runs.begin())->second;
  // Each run's lines belong to it alone, and its end comes after them.
  EXPECT_EQ(first.last(), "end:0");
  EXPECT_EQ(second.last(), "end:4");
  // Each stream is filtered out and compared separately, so the test does not depend on how output
  // and error lines interleave.
  EXPECT_EQ(QStringList(first.filter("out:")), QStringList{"out:one"});
  EXPECT_EQ(QStringList(second.filter("err:")), QStringList{"err:warn"});
  for (const auto& e : log.events()) {
    // Events with run 0 are tied to no command here, so their command text is not checked.
    if (e.run != 0) {
      EXPECT_TRUE(e.command.startsWith("cat n.txt"));
    }
  }
}

TEST_F(TerminalRunEventsTest, ARefusalIsARunOfItsOwn) {
  terminal->execute_command("rm -rf /", false);
  // Read without waiting: all three events must have been delivered by the time execute_command
  // returns.
  const auto events = log.events();
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0].kind, Kind::Started);
  EXPECT_EQ(events[1].kind, Kind::Error);
  EXPECT_EQ(events[1].text, "[BLOCKED] Dangerous command detected and blocked for security.");
  EXPECT_EQ(events[2].kind, Kind::Finished);
  EXPECT_EQ(events[2].completion, (CommandCompletion{1, ""}));
  EXPECT_TRUE(events[0].run == events[1].run && events[1].run == events[2].run && events[0].run != 0);
}

TEST_F(TerminalRunEventsTest, AShellKilledByItsCommandEndsTheRunAndTheNextGetsANewShell) {
  terminal->execute_command("echo before; kill -9 $$", false);
  // Waits for the killed run to end before sending the next command, so that "echo after" is not
  // queued behind the dying shell.
  wait_finished(1);
  terminal->execute_command("echo after", false);
  wait_finished(2);
  const auto runs = log.by_run();
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(runs.begin()->second.first(), "out:before");
  EXPECT_EQ(std::next(runs.begin())->second, (QStringList{"out:after", "end:0"}));
}

TEST_F(TerminalRunEventsTest, StoppingTheSessionEndsItsRuns) {
  terminal->execute_command("sleep 30", false);
  // Makes sure the run has been reported before the stop.
  ASSERT_TRUE(test::wait_until([&] { return !log.events().empty(); }));
  terminal->stop_terminal();
  // No wait here either: the Finished event must be in the log once stop_terminal returns.
  const auto events = log.events();
  ASSERT_EQ(events.back().kind, Kind::Finished);
  EXPECT_EQ(events.back().completion, std::nullopt) << "stopped before it finished: no exit code";
}

}  // namespace
}  // namespace zelo::terminal
