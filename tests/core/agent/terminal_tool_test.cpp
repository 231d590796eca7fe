// The model's terminal tool against real bash in a temporary project: the
// commands of a reply, their results in the history, approvals, the loop
// guard and the terminal follow-ups, on virtual time for the UI thread.
#include <QFile>
#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <stdexcept>

#include "core/agent/remaining_task_followup.h"
#include "core/agent/terminal_result_collector.h"
#include "core/agent/terminal_tool.h"
#include "core/agent/terminal_tool_rules.h"
#include "core/config/settings_access.h"
#include "core/config/settings_manager.h"
#include "core/engine/pending_command_approvals.h"
#include "core/terminal/terminal.h"
#include "core/terminal/terminal_controller.h"
#include "core/turn/closing_line.h"
#include "recording_agent_ui.h"
#include "support/fake_clock.h"
#include "support/fake_ui.h"
#include "support/temp_dir.h"
#include "support/terminal_fakes.h"
#include "support/turn_harness.h"
#include "support/wait_until.h"

namespace zelo::agent {
namespace {

using namespace std::chrono_literals;
using terminal::TerminalRunEvent;
using test::wait_until;

// Throws the shown lines away. These tests read results from the history, and what goes to the
// display is covered by the collector's own tests.
class NullDisplay final : public TerminalOutputDisplay {
 public:
  void show_command_output(const QString&, const QString&) override {}
  void show_idle_output(const QString&, const QString&) override {}
};

// What the terminal reported, for waiting on a run's end.
class RunLog {
 public:
  // Called on the terminal's threads while the test thread reads the counts, which is why each
  // access takes the lock. Output events pass without being counted.
  void add(const TerminalRunEvent& e) {
    std::lock_guard lock(mutex_);
    if (e.kind == TerminalRunEvent::Kind::Finished) ++finished_;
    if (e.kind == TerminalRunEvent::Kind::Started) ++started_;
  }
  int finished() const {
    std::lock_guard lock(mutex_);
    return finished_;
  }
  int started() const {
    std::lock_guard lock(mutex_);
    return started_;
  }

 private:
  mutable std::mutex mutex_;
  int finished_ = 0;
  int started_ = 0;
};

// Two kinds of time meet here. Bash runs in real time and is waited for with wait_until, while
// polls, idle times and deadlines move only when the scheduler is advanced. A test therefore waits
// for the shell first and then advances the clock.
class TerminalToolTest : public test::TempProjectTest {
 protected:
  TerminalToolTest() : scheduler(clock), harness(ui, scheduler) {
    shell = std::make_unique<terminal::Terminal>(project.path());
    controller = test::make_project_terminal_controller(shell.get(), project.path(), workbench, clock);
    // Writes into the same history that the harness and the tool use, so a follow-up request can
    // carry the result.
    collector = std::make_unique<TerminalResultCollector>(TerminalResultCollectorDeps{
        &scheduler, &harness.history, &harness.state.turn_state(), &display, [this] { return cap; }, 15ms, &clock});
    controller->configure_run_callback([this](const TerminalRunEvent& e) {
      // The event is queued before it is counted. Whoever sees the count of finished runs rise can
      // rely on the Finished event being in the queue already; settle_runs depends on this order.
      collector->add_run_event(e);
      runs.add(e);
    });
    TerminalToolDeps t;
    t.state = &harness.state;
    t.followups = harness.followups.get();
    t.completion = &harness.completion;
    t.ui = &ui;
    t.quality = harness.quality.get();
    t.history = &harness.history;
    t.terminal = controller.get();
    t.scheduler = &scheduler;
    t.collector = collector.get();
    // Goes to the real list of approvals unless the test asks for a failure, which is raised
    // before the command is added, so the list stays unchanged.
    t.add_pending_command = [this](const QString& c, std::function<void(const QString&)> approved,
                                   std::function<void(const QString&)> rejected) {
      if (approval_list_fails) throw std::runtime_error("approval list unavailable");
      approvals.add_pending_command(c, std::move(approved), std::move(rejected));
    };
    // Refuses a command by its exact text, so a test chooses what the gate stops without setting
    // up a whole request.
    t.block_tool_by_intent = [this](const QString&, const QString& c) { return gate_refuses.contains(c); };
    // A '>' anywhere in the text counts as writing, which is enough for the commands in these
    // tests.
    t.command_likely_mutates_workspace = [](const QString& c) { return c.contains('>'); };
    tool = std::make_unique<TerminalTool>(std::move(t));
    collector->_schedule_terminal_output_queue_poll();
    // Builder mode with a create intent is a setting in which a follow-up may wait for terminal
    // results; TerminalOnlyConditions shows one in which it may not.
    harness.state.set_last_detected_intent({{"mode", "builder"}, {"primary_intent", "create"}});
  }
  // Stops the terminal and the workers before freeing what their callbacks use. The tool then goes
  // before the collector and the controller it points to, and the controller before its shell.
  ~TerminalToolTest() override {
    controller->shutdown();
    harness.workers.stop_all();
    tool.reset();
    collector.reset();
    controller.reset();
    shell.reset();
    // The settings belong to the process, not to the fixture. Without this a test that turns
    // commands off or approval on would change the tests after it.
    EXPECT_TRUE(config::get_settings_manager().reset_to_defaults());
  }

  // Runs one reply's commands as the executor does, then waits until the
  // terminal has finished `expected_runs` more runs and lets the UI thread
  // take their events.
  void run_reply(const QStringList& commands, int expected_runs = -1) {
    // Read before the commands are handed over, since a quick one may have finished by the time
    // the call returns. The count expected is one run per command unless the caller gives another,
    // such as 0 for a reply that is refused.
    const int before = runs.finished();
    tool->_process_terminal_commands(commands);
    settle_runs(before + (expected_runs < 0 ? static_cast<int>(commands.size()) : expected_runs));
  }
  // A run's Started comes from the sender thread after the command is
  // written, so its Finished (from the reader) may come first: both counts
  // are waited for.
  void settle_runs(int finished) {
    // The argument is a total since the start of the test, not a number of further runs. The 60
    // seconds are real time. A failure here leaves only this function, so the test itself goes on
    // to its next line.
    ASSERT_TRUE(wait_until([&] { return runs.finished() >= finished && runs.started() >= runs.finished(); }, 60s))
        << "runs finished " << runs.finished() << ", started " << runs.started();
    while (collector->queued_events() > 0) scheduler.advance(50ms);
  }
  // The results in the history, newest last.
  QStringList results() const {
    // Picks the results out by their first words, as the history also holds other messages.
    QStringList out;
    for (const auto& m : harness.history.snapshot()) {
      if (m.content.startsWith("[TERMINAL_RESULT]")) out << m.content;
    }
    return out;
  }
  QStringList tool_failures() const {
    QStringList out;
    for (const auto& m : harness.history.snapshot()) {
      if (m.content.startsWith("[SYSTEM TOOL FAILURE]")) out << m.content;
    }
    return out;
  }
  // Passes the idle time. It is exact when called right after settle_runs, which stops at the poll
  // that emptied the queue.
  void advance_to_results() { scheduler.advance(900ms); }
  // The next reply comes a while later (past the terminal's repeat guard).
  void next_reply() { scheduler.advance(1s); }

  test::ScopedRecordingPoster poster;
  test::FakeClock clock;
  test::FakeScheduler scheduler;
  test::RecordingAgentUi ui;
  test::TurnHarness harness;
  std::shared_ptr<test::FakeWorkbench> workbench = std::make_shared<test::FakeWorkbench>();
  NullDisplay display;
  RunLog runs;
  engine::PendingCommandApprovals approvals;
  QStringList gate_refuses;
  bool approval_list_fails = false;  // the approval list throws on add
  // Zero selects the default cap of 60000.
  int64_t cap = 0;
  std::unique_ptr<terminal::Terminal> shell;
  std::unique_ptr<terminal::TerminalController> controller;
  std::unique_ptr<TerminalResultCollector> collector;
  std::unique_ptr<TerminalTool> tool;
};

TEST_F(TerminalToolTest, ResultsOfRealCommands) {
  // Both the listing and the cat cases need this file, and the listing expects it to be the only
  // one in the project.
  project.write("notes.txt", "v1\n");
  struct Case {
    const char* why;
    QString command;
    std::function<void()> before;
    QString result;
  };
  // The cases share one project and one shell, so their order matters: the first cat has to run
  // before the file changes to v2. A case's preparation runs just before its command, not when the
  // table is built.
  const std::vector<Case> cases = {
      {"plain output", "echo hi", nullptr, "[TERMINAL_RESULT] echo hi\n[status] ok (exit_code=0)\n```\nhi\n```"},
      {"a quick listing in its own result", "ls", nullptr,
       "[TERMINAL_RESULT] ls\n[status] ok (exit_code=0)\n```\nnotes.txt\n```"},
      {"the same text, first run", "cat notes.txt", nullptr,
       "[TERMINAL_RESULT] cat notes.txt\n[status] ok (exit_code=0)\n```\nv1\n```"},
      {"the same text again after a change", "cat notes.txt", [this] { project.write("notes.txt", "v2\n"); },
       "[TERMINAL_RESULT] cat notes.txt\n[status] ok (exit_code=0)\n```\nv2\n```"},
      {"the error stream and a failure", "sh -c 'echo e >&2; exit 2'", nullptr,
       "[TERMINAL_RESULT] sh -c 'echo e >&2; exit 2'\n[status] failed (exit_code=2)\n```\nSTDERR: e\n```"},
      {"refused by the terminal itself (the pre-check lets python -c through)",
       "python3 -c \"import os; os.system('id')\"", nullptr,
       "[TERMINAL_RESULT] python3 -c \"import os; os.system('id')\"\n[status] failed (exit_code=1)\n```\nSTDERR: "
       "[BLOCKED] Dangerous command detected and blocked for security.\n```"},
      {"a command aimed outside the project", "cat ../../../etc/hostname", nullptr,
       "[TERMINAL_RESULT] cat ../../../etc/hostname\n[status] failed (exit_code=1)\n```\nSTDERR: [BLOCKED] Path "
       "escape attempt detected and blocked for security.\n```"},
      {"no final line feed", "printf 'tail-without-newline'", nullptr,
       "[TERMINAL_RESULT] printf 'tail-without-newline'\n[status] ok (exit_code=0)\n```\ntail-without-newline\n```"},
      {"a prompt gets end of input, not the next command", "read -p 'name? ' x; echo \"got:$x\"", nullptr,
       "[TERMINAL_RESULT] read -p 'name? ' x; echo \"got:$x\"\n[status] ok (exit_code=0)\n```\ngot:\n```"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    if (c.before) c.before();
    // Results of earlier cases stay in the history, so the test looks for one more than before and
    // compares the last.
    const qsizetype before = results().size();
    run_reply({c.command});
    // Together with the 50 ms below this makes the 900 ms of idle time, counted from the poll in
    // settle_runs that emptied the queue.
    scheduler.advance(850ms);
    EXPECT_EQ(results().size(), before) << "not before 900 ms after the last line";
    scheduler.advance(50ms);
    ASSERT_EQ(results().size(), before + 1);
    EXPECT_EQ(results().last(), c.result);
  }
  // Shown in the panel, never as a transcript line of the chat.
  EXPECT_TRUE(ui.matching("update|[TERMINAL_RESULT]").isEmpty());
}

TEST_F(TerminalToolTest, AFloodIsCutToItsHeadAndTail) {
  // Makes a single line of 300000 letters: tr removes the line feeds and the last echo adds the
  // one that ends it. The cut therefore falls inside a line and not between two.
  run_reply({"yes a | head -n 300000 | tr -d '\\n'; echo"});
  advance_to_results();
  ASSERT_EQ(results().size(), 1);
  // Takes what stands between the two fences, so the command and the status do not disturb the
  // comparison.
  const QString body = results()[0].section("```\n", 1).section("\n```", 0, 0);
  EXPECT_EQ(body, QString(30000, 'a') + "\n... [ara kısım kesildi] ...\n" + QString(30000, 'a'));
}

TEST_F(TerminalToolTest, AHundredMegabytesOfOutputGiveOneCappedResult) {
  // Handed over directly, not through run_reply, which would wait for the end before taking an
  // event. Here the polls have to keep up with the output while it arrives.
  tool->_process_terminal_commands({"yes 0123456789abcdefghijklmnopqrstuvwxyz0123456789abcdefghijklmnopqrstuvwxyz0123456789abcde"
                                    " | head -c 100000000; echo; echo end"});
  // The UI thread keeps polling while the flood goes on.
  while (runs.finished() < 1 || collector->queued_events() > 0) {
    // Waits in real time for something to take, so the loop does not run the virtual clock ahead
    // of the shell.
    wait_until([&] { return collector->queued_events() > 0 || runs.finished() >= 1; });
    scheduler.advance(50ms);
  }
  advance_to_results();
  ASSERT_EQ(results().size(), 1);
  const QString result = results()[0];
  EXPECT_TRUE(result.contains("[status] ok (exit_code=0)"));
  // "end" is the last thing printed, so it shows that the tail holds the newest output and not
  // just the first that filled it.
  EXPECT_TRUE(result.endsWith("\nend\n```"));
  // 60000 for the output leaves 300 for the command text, the status, the fences and the cut
  // marker.
  EXPECT_LT(result.size(), 60300) << "the head and the tail of the cap, and the result's frame";
}

TEST_F(TerminalToolTest, HostileCommandTextsRunOnceAsWritten) {
  const QString long_arg(100000, 'x');
  // The commands run one after the other through the same terminal. The two that end their shell
  // come before pwd, which then shows that the terminal works again and where it starts.
  const QStringList commands = {
      "echo \"it's $(echo sub) and `echo tick`\"",
      "printf 'a\\nb\\n'; echo 'two\nlines'",
      "echo " + long_arg + " | wc -c",
      "printf '\\xff\\xfe bad \\xc3\\x28 bytes\\n'",
      "echo leaving; exit 1",
      "echo bye; kill -9 $$",
      "pwd",
  };
  for (const QString& c : commands) {
    run_reply({c});
    // One virtual second is longer than the idle time, so each result is written before the next
    // command. Only the last command still needs advance_to_results.
    next_reply();
  }
  advance_to_results();
  const QStringList r = results();
  // The checks below go by index, which holds only if each command gave exactly one result. On a
  // mismatch the results are printed.
  ASSERT_EQ(r.size(), commands.size()) << r.join("\n----\n").toStdString();
  EXPECT_TRUE(r[0].contains("\nit's sub and tick\n"));
  EXPECT_TRUE(r[1].contains("\na\nb\ntwo\nlines\n"));
  // The 100000 letters and the line feed that echo adds.
  EXPECT_TRUE(r[2].contains("\n100001\n"));
  EXPECT_TRUE(r[3].contains(" bad ")) << "undecodable bytes are replaced, the line kept";
  EXPECT_TRUE(r[4].contains("[status] failed (exit_code=1)")) << "exit ends the command, not the shell";
  EXPECT_TRUE(r[5].contains("\nbye\n")) << "a command that kills the shell still gets its result";
  EXPECT_TRUE(r[6].contains("[status] ok (exit_code=0)\n```\n" + project.path() + "\n"))
      << "the next command starts in the root, in a fresh shell";
}

TEST_F(TerminalToolTest, ThirdEqualCommandWithoutAChangeIsALoop) {
  // The three texts differ in spacing and case but are equal once normalised: "echo npm test". So
  // the second counts as a repeat and the third as the loop.
  run_reply({"echo npm test"});
  run_reply({"echo  npm   test"});
  // Zero runs are expected, as a blocked command does not reach the shell. Waiting for one would
  // last until the time limit.
  run_reply({"ECHO NPM TEST"}, 0);
  EXPECT_EQ(runs.started(), 2) << "the third is not run";
  EXPECT_EQ(tool_failures(), QStringList{"[SYSTEM TOOL FAILURE] TERMINAL command loop blocked: 'ECHO NPM TEST'. Do NOT "
                                         "retry the same terminal command. Use read/search flow instead."});
  EXPECT_EQ(ui.matching("enable").size(), 1) << "in a user turn the input is unlocked, nothing starts";
  EXPECT_FALSE(harness.state.continuation_spawned());

  // A file change between breaks the streak.
  run_reply({"echo npm test"});
  next_reply();
  run_reply({"echo npm test"});
  next_reply();
  harness.state.turn_state().raise_file_change_generation();
  run_reply({"echo npm test"});
  EXPECT_EQ(runs.started(), 5);
  EXPECT_EQ(tool_failures().size(), 1);
}

TEST_F(TerminalToolTest, ALoopInASystemFollowupStartsTheRecovery) {
  // Marks the turn as started by the system. The same loop in a user turn only unlocks the input,
  // as the test above shows.
  harness.followups->set_followup_runtime_state(true);
  harness.completion.progress = "\n\nProgress: 1/3";
  for (int i = 0; i < 2; ++i) {
    run_reply({"echo again"});
    next_reply();
  }
  // The third equal command. It gives no run to wait for; what follows is a request to the engine.
  tool->_process_terminal_commands({"echo again"});
  // The recovery runs on a worker thread, so it is waited for in real time and not by advancing
  // the scheduler.
  ASSERT_TRUE(wait_until([&] { return !harness.engine.calls().empty(); }));
  const auto messages = harness.engine.calls()[0].messages;
  EXPECT_EQ(messages.back().content.toStdString(),
            "TERMINAL loop detected.\n\n\nProgress: 1/3The same terminal command repeated without file progress: echo "
            "again\n\nRECOVERY MODE:\n- Do NOT use TERMINAL in this turn.\n- Use READ_FILE / SEARCH_REPLACE / "
            "WRITE_FILE only if needed.\n- If this is analysis/review intent, continue with READ_FILE on relevant files "
            "and produce findings directly.\n- Do not retry the same terminal command again.\n");
}

TEST_F(TerminalToolTest, RefusalsBeforeTheTerminal) {
  // The generation is raised first, so that the refused test run can be seen to store 3 along with
  // its status.
  harness.state.turn_state().raise_file_change_generation(3);
  config::set_setting("enable_terminal_commands", false);
  tool->_process_terminal_commands({"pytest -q"});
  EXPECT_EQ(harness.state.turn_state()._last_verification_status(), "running") << "marked even when refused";
  EXPECT_EQ(harness.state.turn_state()._last_verification_generation(), 3);
  EXPECT_EQ(ui.matching("update|❌ Terminal commands are disabled in settings: pytest -q").size(), 1);
  config::set_setting("enable_terminal_commands", true);

  // Tries the next check now that commands are allowed again. The dangerous command is stopped by
  // the tool and does not appear among the runs.
  tool->_process_terminal_commands({"rm -rf /"});
  EXPECT_EQ(ui.matching("update|❌ Blocked dangerous terminal command: rm -rf /").size(), 1);
  gate_refuses << "ls";
  tool->_process_terminal_commands({"ls"});
  EXPECT_EQ(runs.started(), 0);
  EXPECT_EQ(tool->outstanding_commands(), 0u);
  // The count is 1 after three refusals: the two earlier ones, by the setting and as dangerous,
  // add nothing.
  EXPECT_EQ(harness.state.gap4_actual_changes(), 1) << "a command handled at once counts, even when the gate refused";
  // Each refusal is kept for the request's closing line.
  EXPECT_EQ(harness.state.request().failed_commands,
            (std::map<QString, QString>{{"pytest -q", "terminal commands are disabled in settings"},
                                        {"rm -rf /", "blocked as dangerous"},
                                        {"ls", "blocked by the request's intent"}}));
  // ... until the same command runs.
  gate_refuses.clear();
  tool->_process_terminal_commands({"ls"});
  // Checked without waiting for the run: handing the command over is enough to remove the old
  // reason, whatever its result will be.
  EXPECT_EQ(harness.state.request().failed_commands.count("ls"), 0u);
}

TEST_F(TerminalToolTest, ApprovalRunsNothingBeforeApprove) {
  auto panel = std::make_shared<test::FakePanel>();
  controller->attach_panel(panel);
  config::set_setting("terminal_command_approval_required", true);
  // The first command writes a file and the second does not, so the count of changes can later be
  // traced to the first alone.
  tool->_process_terminal_commands({"echo approved > out.txt", "echo never"});
  EXPECT_EQ(panel->shown(), (QStringList{"<approval:echo approved > out.txt>", "<approval:echo never>"}));
  EXPECT_EQ(approvals.pending_commands(), (QStringList{"echo approved > out.txt", "echo never"}));
  EXPECT_EQ(ui.matching("update|⚠️ Terminal command pending approval: ").size(), 2);
  // Asking is not doing: the change is counted when the command is approved and goes to the shell.
  EXPECT_EQ(harness.state.gap4_actual_changes(), 0);
  EXPECT_EQ(runs.started(), 0);

  // Waiting is not done: the request's closing line names both.
  EXPECT_EQ(harness.state.request().awaiting_commands, (std::set<QString>{"echo approved > out.txt", "echo never"}));
  EXPECT_EQ(turn::closing_line(harness.state.request()).text,
            "\n🛑 AI generation stopped: the model reported its tasks done, but 2 command(s) await your approval in the "
            "terminal panel, not run yet: “echo approved > out.txt”, “echo never”.\n");

  // Answered out of order on purpose: an answer finds its command by text, not by its place in the
  // list.
  approvals.reject_pending_command("echo never");
  EXPECT_EQ(ui.matching("update|🚫 Terminal command rejected, not run: echo never"),
            QStringList{"update|🚫 Terminal command rejected, not run: echo never\n|warning"});
  EXPECT_TRUE(approvals.approve_pending_command("echo approved > out.txt"));
  // The total of runs in this test is 1, as the rejected command gives none.
  settle_runs(1);
  EXPECT_EQ(project.read("out.txt"), "approved\n");
  EXPECT_EQ(runs.started(), 1) << "the rejected command never runs";
  EXPECT_EQ(panel->echoes(), QStringList{"echo approved > out.txt"});
  EXPECT_EQ(harness.state.gap4_actual_changes(), 1) << "the approved command writes a file";
  // The approved one ran; the rejected one is named as not run.
  EXPECT_TRUE(harness.state.request().awaiting_commands.empty());
  EXPECT_EQ(turn::closing_line(harness.state.request()).text,
            "\n🛑 AI generation stopped: the model reported its tasks done, but 1 command(s) did not run: “echo never” "
            "(rejected by you).\n");
}

// A command that could not be put up for approval is refused, not shown as
// waiting where nothing would answer it.
TEST_F(TerminalToolTest, ACommandThatCannotWaitForApprovalIsRefused) {
  // The panel is attached so that its list can prove that no question was put up.
  auto panel = std::make_shared<test::FakePanel>();
  controller->attach_panel(panel);
  config::set_setting("terminal_command_approval_required", true);
  // Makes adding throw. The tool has to catch this and turn it into a refusal with a reason; an
  // exception that escaped would end the test.
  approval_list_fails = true;
  tool->_process_terminal_commands({"echo lost"});
  EXPECT_TRUE(panel->shown().isEmpty());
  EXPECT_TRUE(ui.matching("update|⚠️ Terminal command pending approval: ").isEmpty());
  EXPECT_EQ(ui.matching("update|❌ Terminal command could not be put up for your approval, not run: echo lost").size(), 1);
  EXPECT_TRUE(harness.state.request().awaiting_commands.empty());
  // The command moves to the failed ones with its reason, so the closing line can name it instead
  // of claiming that it still waits.
  EXPECT_EQ(harness.state.request().failed_commands,
            (std::map<QString, QString>{{"echo lost", "it could not be put up for your approval"}}));
  EXPECT_EQ(runs.started(), 0);
}

// An answer that comes after the user sent a new request leaves the new
// request's closing line alone.
TEST_F(TerminalToolTest, AnAnswerToAnEarlierRequestsCommandLeavesTheNewRequestAlone) {
  config::set_setting("terminal_command_approval_required", true);
  tool->_process_terminal_commands({"echo old"});
  turn::GuardedPathSet failed;
  // Sending starts a new request, with its own lists of failed and waiting commands, while the old
  // command's answer is still open.
  harness.state.on_send("next request", requirements::RequestSpec{}, failed);
  approvals.reject_pending_command("echo old");
  EXPECT_TRUE(harness.state.request().failed_commands.empty());
  EXPECT_TRUE(harness.state.request().awaiting_commands.empty());
  EXPECT_EQ(turn::closing_line(harness.state.request()).tag, "system") << "nothing of this request failed";
  EXPECT_EQ(ui.matching("update|🚫 Terminal command rejected, not run: echo old").size(), 1) << "the answer is still told";
}

TEST_F(TerminalToolTest, WrittenFilesAreTracked) {
  tool->_track_setcontent_files_from_command("Set-Content -Path \"Site/Index.HTML\" -Value 'x'");
  tool->_track_setcontent_files_from_command("echo hi > notes.txt");
  // The same path a second time adds neither an entry nor a second line in the chat.
  tool->_track_setcontent_files_from_command("echo hi > notes.txt");
  // A path without a file extension that New-Item creates is not tracked, so "build" is missing
  // from both expectations.
  tool->_track_setcontent_files_from_command("New-Item -Path 'build'");
  // As written: a Linux name keeps its letter case.
  EXPECT_EQ(harness.state.task_written_files(), (std::set<QString>{"Site/Index.HTML", "notes.txt"}));
  EXPECT_EQ(ui.matching("update|📄 File tracked: "),
            (QStringList{"update|📄 File tracked: Site/Index.HTML\n|system", "update|📄 File tracked: notes.txt\n|system"}));
}

TEST_F(TerminalToolTest, TerminalOnlyFollowupWaitsForTheResult) {
  // The sleep keeps the command outstanding while the first check on the UI thread runs. The same
  // summary goes to both calls, as they belong to one reply.
  const TerminalReplySummary reply{{"sleep 0.3; echo done"}};
  tool->_process_terminal_commands(reply.terminal_commands);
  tool->_handle_terminal_only_followup(reply);
  EXPECT_TRUE(tool->has_pending_followup());
  scheduler.advance(0ms);  // the check on the UI thread: the command is outstanding
  EXPECT_TRUE(tool->has_pending_followup()) << "no output yet is no reason to go on";
  settle_runs(1);
  advance_to_results();
  // The follow-up is released by the settling of the run, in the same step that writes the result.
  // This order is what lets its request carry that result.
  EXPECT_FALSE(tool->has_pending_followup());
  ASSERT_TRUE(wait_until([&] { return !harness.engine.calls().empty(); }));
  bool result_sent = false;
  const auto messages = harness.engine.calls()[0].messages;
  for (const auto& m : messages) result_sent |= m.content.contains("[TERMINAL_RESULT]");
  EXPECT_TRUE(result_sent) << "the follow-up request carries the result";
  EXPECT_TRUE(harness.engine.calls()[0].messages.back().content.startsWith("Terminal command executed. Continue."));
  EXPECT_EQ(ui.matching("update|ℹ️ Terminal output captured, continuing automatically.").size(), 1);
}

TEST_F(TerminalToolTest, TheDeadlineFlushesANeverEndingCommand) {
  const TerminalReplySummary reply{{"while true; do echo tick; sleep 0.05; done"}};
  tool->_process_terminal_commands(reply.terminal_commands);
  tool->_handle_terminal_only_followup(reply);
  // Lines keep coming, so the idle timer never fires; the deadline does.
  for (int i = 0; i < 200 && tool->has_pending_followup(); ++i) {
    wait_until([&] { return collector->queued_events() > 0; });
    scheduler.advance(50ms);
  }
  EXPECT_FALSE(tool->has_pending_followup());
  ASSERT_EQ(results().size(), 1);
  // The command has not ended, so the fence follows the command line with no status between them.
  EXPECT_TRUE(results()[0].startsWith("[TERMINAL_RESULT] while true; do echo tick; sleep 0.05; done\n```\ntick"));
  ASSERT_TRUE(wait_until([&] { return !harness.engine.calls().empty(); }));
  // The loop is still running in bash; it has to be ended before the fixture shuts the terminal
  // down.
  shell->interrupt_command();
}

TEST_F(TerminalToolTest, ReleasedAtOnceWhenNothingWasHandedOver) {
  config::set_setting("enable_terminal_commands", false);
  const TerminalReplySummary reply{{"ls"}};
  tool->_process_terminal_commands(reply.terminal_commands);
  tool->_handle_terminal_only_followup(reply);
  // Runs what is due now on the UI thread. With no command outstanding the check releases the
  // follow-up without any idle time or deadline passing.
  scheduler.advance(0ms);
  EXPECT_FALSE(tool->has_pending_followup());
  EXPECT_TRUE(wait_until([&] { return !harness.engine.calls().empty(); }));
}

TEST_F(TerminalToolTest, TerminalOnlyConditions) {
  struct Case {
    const char* why;
    TerminalReplySummary reply;
    QString mode;
    bool parks;
  };
  const std::vector<Case> cases = {
      {"a read as well", {{"ls"}, 0, 0, 1}, "builder", false},
      {"a write as well", {{"ls"}, 1}, "builder", false},
      {"a completion", {{"ls"}, 0, 0, 0, false, true}, "builder", false},
      {"a todo list without an open task", {{"ls"}, 0, 0, 0, true}, "builder", false},
      {"no command", {{}}, "builder", false},
      {"chat mode, no analysis", {{"ls"}}, "chat", false},
      {"builder", {{"ls"}}, "builder", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    harness.state.set_last_detected_intent({{"mode", c.mode.toStdString()}, {"primary_intent", "create"}});
    // No command is really handed over here. The call decides on parking from the reply and the
    // intent alone, and the clock is not advanced, so nothing is released before the check.
    tool->_handle_terminal_only_followup(c.reply);
    EXPECT_EQ(tool->has_pending_followup(), c.parks);
    // Drops the parked follow-up, so the next case starts with none.
    tool->reset();
  }
  harness.state.set_last_detected_intent({{"mode", "chat"}, {"primary_intent", "analyze_explain"}});
  tool->_handle_terminal_only_followup({{"ls"}});
  EXPECT_TRUE(tool->has_pending_followup()) << "analysis counts in any mode";
  tool->reset();
}

TEST_F(TerminalToolTest, ShortDeadlinesAreRaisedToHalfASecond) {
  // Asks for 100 ms. The follow-up still waits at 499 and goes at 500, so the smaller value was
  // replaced and not added to.
  tool->_queue_terminal_followup("Continue.", turn::ContinuationSource::terminal_only_followup, 100);
  scheduler.advance(499ms);
  EXPECT_TRUE(tool->has_pending_followup());
  scheduler.advance(1ms);
  EXPECT_FALSE(tool->has_pending_followup());
}

// A parked follow-up that would not run where it belongs is dropped when
// released: no turn, and no line that the chat goes on.
TEST_F(TerminalToolTest, AParkedFollowupThatWouldNotRunIsDroppedWithoutALine) {
  const struct {
    const char* why;
    std::function<void()> meanwhile;
  } cases[] = {
      {"a newer request has started",
       [&] {
         turn::GuardedPathSet failed;
         harness.state.on_send("next request", requirements::RequestSpec{}, failed);
       }},
      // New Chat, Clear, Load this chat and Undo ask it of a follow-up that
      // may be scheduled; its turn would end at once.
      {"a stop was asked while it waited", [&] { harness.state.on_stop(); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    // Parked before the change, so it belongs to the request and the state that the next call
    // makes outdated.
    tool->_queue_terminal_followup("Continue.", turn::ContinuationSource::terminal_only_followup);
    c.meanwhile();
    // Releases by hand, which leaves out the timers: the follow-up is gone afterwards, and the
    // missing chat line shows that it was dropped and not started.
    tool->_flush_pending_terminal_followup("no_active_command");
    EXPECT_FALSE(tool->has_pending_followup());
    EXPECT_TRUE(ui.matching("update|ℹ️ Terminal output captured").empty());
  }
  harness.workers.stop_all();  // a follow-up that started has ended
  EXPECT_TRUE(harness.engine.calls().empty());
  EXPECT_FALSE(harness.state.continuation_spawned());
}

// A wait for the results of the commands handed over: at once when none
// is outstanding, when the last has settled (its result in the history),
// at the deadline for one that never ends, and never after a reset.
TEST_F(TerminalToolTest, AWaitForResultsEndsWhenTheHandedOverCommandsHaveSettled) {
  // Counts over the three parts of the test. The first part ends at 1, the second at 2, and the
  // third must reach 3.
  int released = 0;
  tool->await_handed_over_results([&] { ++released; });
  EXPECT_EQ(released, 1) << "nothing handed over: at once";

  tool->_process_terminal_commands({"sleep 0.3; echo waited-for"});
  qsizetype results_when_released = -1;
  tool->await_handed_over_results([&] {
    ++released;
    // Read inside the callback: a check after it could not tell whether the result was there at
    // the moment of release or came later.
    results_when_released = results().size();
  });
  // Lets the check on the UI thread run once. It finds the command outstanding and keeps the
  // waiter.
  scheduler.advance(0ms);
  EXPECT_EQ(released, 1);
  settle_runs(1);
  scheduler.advance(850ms);
  EXPECT_EQ(released, 1) << "the output is not final yet";
  scheduler.advance(50ms);
  EXPECT_EQ(released, 2);
  EXPECT_EQ(results_when_released, 1) << "released with the result in the history";

  next_reply();
  tool->_process_terminal_commands({"sleep 0.2; echo dropped"});
  tool->await_handed_over_results([&] { ++released; });
  // Drops the waiter while the command is still running. The command itself is not stopped, so the
  // test waits for its end as the second run.
  tool->reset();
  settle_runs(2);
  // Far past the idle time, so a waiter that was still held would have been called by now.
  scheduler.advance(11s);
  EXPECT_EQ(released, 2) << "a reset drops the waiter";

  next_reply();
  tool->_process_terminal_commands({"while true; do echo tick; sleep 0.05; done"});
  // A deadline of 2000 ms of virtual time. The loop below allows 60 * 50 = 3000, so it leaves room
  // for the deadline but still ends if the release does not come.
  tool->await_handed_over_results([&] { ++released; }, 2000);
  for (int i = 0; i < 60 && released == 2; ++i) {
    wait_until([&] { return collector->queued_events() > 0; });
    scheduler.advance(50ms);
  }
  EXPECT_EQ(released, 3) << "the deadline ends the wait";
  shell->interrupt_command();
}

// The remaining-task follow-up of a reply that ran the tests starts only
// once their result is in the history, so the model that is told to go on
// can see it; its prompt is built when its turn begins.
TEST_F(TerminalToolTest, TheRemainingTaskFollowUpWaitsForTheResultOfTheRepliesCommand) {
  RemainingTaskFollowupDeps deps{&harness.state, &harness.completion, harness.followups.get(), &harness.keys, &ui,
                                 &harness.engine, {}};
  // The connection under test: the follow-up hands its start to the tool's wait and does not start
  // by itself.
  deps.await_terminal_results = [this](std::function<void()> then) {
    tool->await_handed_over_results(std::move(then));
  };
  RemainingTaskFollowup remaining(std::move(deps));
  tracking::TodoItem item;
  item.id = item.content = QStringLiteral("Run the tests");
  // One open task is what gives the follow-up something to go on with.
  harness.completion.todo_items = std::vector<tracking::TodoItem>{item};
  harness.completion.progress = QStringLiteral("\n\n📋 TASK PROGRESS");

  tool->_process_terminal_commands({"sleep 0.3; echo Ran 1 test; echo OK"});
  // True means that the follow-up was accepted, not that it has started; it is now waiting for the
  // command.
  ASSERT_TRUE(remaining._schedule_remaining_task_followup(QStringLiteral("Running the tests.")));
  // A full virtual second passes while the shell has hardly begun its real sleep. No output has
  // been taken yet, so no idle time is running that this could end.
  scheduler.advance(1000ms);
  EXPECT_EQ(harness.workers.running(), 0u) << "no follow-up thread before the tests have reported back";
  EXPECT_TRUE(harness.engine.calls().empty());
  settle_runs(1);
  advance_to_results();
  ASSERT_TRUE(wait_until([&] { return !harness.engine.calls().empty(); }));
  // The local copy keeps the calls alive for the reference taken from it next.
  const auto calls = harness.engine.calls();
  const auto& messages = calls[0].messages;
  bool result_sent = false;
  for (const auto& m : messages) result_sent |= m.content.contains("[TERMINAL_RESULT]") && m.content.contains("OK");
  EXPECT_TRUE(result_sent) << "the follow-up's request carries the tests' result";
  EXPECT_TRUE(messages.back().content.startsWith("Proceed to the next task.")) << messages.back().content.toStdString();
}

TEST_F(TerminalToolTest, TwoErrorLinesStartOneRecovery) {
  // The recovery is looked for in a turn started by the system, as in the loop test above.
  harness.followups->set_followup_runtime_state(true);
  // Both lines go to the error stream and the exit code is 3 as well, so there are several signs
  // of one failure. They must lead to one recovery.
  run_reply({"sh -c 'echo first failure >&2; echo second failure >&2; exit 3'"});
  ASSERT_TRUE(wait_until([&] { return !harness.engine.calls().empty(); }));
  // Waits for the workers to end, so that a second recovery already under way would be in the
  // count below.
  harness.workers.stop_all();
  EXPECT_EQ(harness.engine.calls().size(), 1u);
  // The snippet comes from the line that started the recovery, which is the first of the two.
  EXPECT_TRUE(harness.engine.calls()[0].messages.back().content.contains("Failure snippet: first failure"));
  EXPECT_EQ(ui.matching("update|⚠️ Terminal command failed, continuing automatically: ").size(), 1);
}

TEST_F(TerminalToolTest, ARepeatTheTerminalDropsIsNotWaitedFor) {
  // Through the panel, the same text twice within 0.25 s reaches the shell
  // once.
  controller->attach_panel(std::make_shared<test::FakePanel>());
  const TerminalReplySummary reply{{"echo twice", "echo twice"}};
  tool->_process_terminal_commands(reply.terminal_commands);
  tool->_handle_terminal_only_followup(reply);
  // Counts what the terminal accepted, not what the reply contained. If the dropped repeat were
  // counted, its result would not come and the follow-up would wait for the deadline.
  EXPECT_EQ(tool->outstanding_commands(), 1u);
  // One run for two commands, so the number of commands cannot be used as the number to wait for.
  settle_runs(1);
  advance_to_results();
  EXPECT_EQ(results().size(), 1);
  EXPECT_FALSE(tool->has_pending_followup()) << "released once the one run has its result";
}

TEST_F(TerminalToolTest, ADetachedProgramReportsItsLaunchAsItsResult) {
  // A script that opens a window is started detached; its launch notice is
  // the run's output, so the model is told and the parked follow-up is
  // released once that result is in.
  project.write("app.py", "import tkinter\n");
  const TerminalReplySummary reply{{"python3 app.py"}};
  tool->_process_terminal_commands(reply.terminal_commands);
  tool->_handle_terminal_only_followup(reply);
  settle_runs(1);
  advance_to_results();
  ASSERT_EQ(results().size(), 1);
  EXPECT_TRUE(results().front().contains("[GUI Application Launched]")) << results().front().toStdString();
  EXPECT_FALSE(tool->has_pending_followup());
}

// A plain script is no window: it runs in the shell and its output is the
// result the model gets.
TEST_F(TerminalToolTest, APlainScriptsOutputIsItsResult) {
  // The same file name and command as in the test above. Only the content differs, so the content
  // and not the name decides how a script is started.
  project.write("app.py", "print('hi from app')\n");
  run_reply({"python3 app.py"});
  settle_runs(1);
  advance_to_results();
  ASSERT_EQ(results().size(), 1);
  EXPECT_TRUE(results().front().contains("hi from app")) << results().front().toStdString();
}

TEST(TerminalToolRulesTest, LoopNormalisationAndWrittenPaths) {
  // White space at the ends goes, runs of it inside become one space, a tab included, and the
  // letters are lowered. A blank command gives an empty text.
  EXPECT_EQ(normalize_terminal_command_for_loop("  npm   Test\t-x "), "npm test -x");
  EXPECT_EQ(normalize_terminal_command_for_loop("   "), "");
  struct Case {
    const char* command;
    QStringList paths;
  };
  // Paths come in the order found and repeats are kept, as procs.txt shows; removing doubles is
  // left to the set in the task's state. The option may follow the value, '>' and '>>' both count,
  // and neither a directory nor a .zip target is listed.
  const Case cases[] = {
      {"Set-Content -Path 'a.html' -Value 'x'", {"a.html"}},
      {"Set-Content 'x' -Path \"b.css\"", {"b.css"}},
      {"Get-Process | Out-File 'procs.txt'", {"procs.txt", "procs.txt"}},
      {"New-Item -Path 'dir'", {}},
      {"echo a > one.md\necho b >> two.json", {"one.md", "two.json"}},
      {"echo a > archive.zip", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(find_terminal_written_paths(c.command), c.paths) << c.command;
  // Leading blank lines are skipped to find the first line with text, and its 300 letters are cut
  // to 240. This keeps a very long error line from filling the prompt.
  EXPECT_EQ(terminal_failure_recovery_guidance("npm test", "\n  \n" + QString(300, 'e')),
            "Previous TERMINAL command failed: npm test\nFailure snippet: " + QString(240, 'e') +
                "\nDo not stop. Continue the same task.\nDo NOT blindly retry the exact same failing command; choose a "
                "safer alternative (READ_FILE/search or corrected command).");
}

}  // namespace
}  // namespace zelo::agent
