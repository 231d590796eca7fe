// Closing the window: one save and one prune, each service stopped once,
// the real bash shell gone, every worker joined, every timer cancelled; a
// second shutdown does nothing.
#include <QCloseEvent>
#include <QCoreApplication>
#include <QThread>
#include <atomic>
#include <chrono>
#include <thread>
#include <csignal>

#include "core/agent/worker_threads.h"
#include "core/engine/ai_engine.h"
#include "core/terminal/terminal.h"
#include "core/terminal/terminal_controller.h"
#include "ui/controllers/controller_facade.h"
#include "ui/panels/panel_manager.h"
#include "ui/panels/terminal_panel.h"
#include "window_fixture.h"

namespace zelo::test::window {
namespace {

TEST_F(WindowTest, ClosingSavesOncePrunesOnceStopsEachServiceOnceAndJoinsEveryWorker) {
  auto& w = make_window();
  advance_to(750);  // revealed, terminal started
  auto& terminal = w.ai_engine()->terminal();
  ASSERT_TRUE(terminal.is_running());
  const QList<pid_t> shells = child_processes_named(QStringLiteral("bash"));
  ASSERT_FALSE(shells.isEmpty()) << "the terminal runs a real bash";
  ASSERT_TRUE(w.terminal_output_poll_armed());

  // A worker that runs until it is told to stop.
  std::atomic<bool> worker_ended{false};
  ASSERT_TRUE(w.workers().start("test_worker", [&](const common::StopEvent& stop) {
    stop.wait();
    worker_ended = true;
  }));

  w.quit_app();
  EXPECT_EQ(session->saves, 1);
  EXPECT_EQ(session->prunes, 1);
  EXPECT_EQ(tooltips->stop_calls, 1);
  EXPECT_EQ(completion->destroy_calls, 1);
  EXPECT_TRUE(w.terminal_panel->is_shut_down());
  EXPECT_TRUE(w.runtime_shutdown_complete());
  EXPECT_TRUE(worker_ended) << "every worker is joined before the shutdown returns";
  EXPECT_EQ(w.workers().count(), 0u);
  EXPECT_FALSE(w.workers().start("late", [](const common::StopEvent&) {})) << "no worker starts after shutdown";
  for (pid_t pid : shells) EXPECT_NE(::kill(pid, 0), 0) << "bash " << pid << " is still alive";
  EXPECT_FALSE(terminal.is_running());

  // The 50 ms poll and every other timer are gone: time passing runs nothing.
  EXPECT_FALSE(w.terminal_output_poll_armed());
  EXPECT_EQ(scheduler->pending(), 0u);
  EXPECT_EQ(scheduler->advance(std::chrono::seconds(10)), 0u);

  // A second close, or shutdown, does nothing.
  w.quit_app();
  w._shutdown_runtime_resources();
  QCloseEvent close;
  QCoreApplication::sendEvent(&w, &close);
  EXPECT_EQ(session->saves, 1);
  EXPECT_EQ(session->prunes, 1);
  EXPECT_EQ(tooltips->stop_calls, 1);
  EXPECT_FALSE(terminal.is_running()) << "a second shutdown starts nothing";
}

TEST_F(WindowTest, ClosingBeforeTheTerminalStartedStopsNoShellAndLeavesNoTimer) {
  auto& w = make_window();
  advance_to(100);  // still hidden behind the splash
  w.set_skip_save_on_quit(true);  // as after a failed restart
  QCloseEvent close;
  QCoreApplication::sendEvent(&w, &close);
  EXPECT_EQ(session->saves, 0) << "a restart under way skips the save";
  EXPECT_EQ(session->prunes, 0) << "before the session load nothing is judged by an empty chat";
  EXPECT_EQ(scheduler->pending(), 0u) << "the safety net and the session load are cancelled";
  EXPECT_EQ(scheduler->advance(std::chrono::seconds(10)), 0u);
  EXPECT_FALSE(w.startup_terminal_started());
  EXPECT_TRUE(child_processes_named(QStringLiteral("bash")).isEmpty());
}

// A close before the session load (a stop signal behind the splash) writes
// nothing of the session: the stored one would be replaced by an empty one.
TEST_F(WindowTest, ClosingBeforeTheSessionLoadSavesAndPrunesNothing) {
  auto& w = make_window();
  advance_to(499);
  ASSERT_EQ(session->loads, 0);
  w.quit_app();
  EXPECT_TRUE(w.closing());
  EXPECT_EQ(session->saves, 0);
  EXPECT_EQ(session->prunes, 0);
  EXPECT_EQ(scheduler->advance(std::chrono::seconds(10)), 0u) << "the load never runs";
  EXPECT_EQ(session->loads, 0);
}

TEST_F(WindowTest, FailingStepsDoNotStopTheLaterOnes) {
  struct ThrowingTooltips final : ui::window::TooltipService {
    void start() override {}
    void stop() override { throw std::runtime_error("tooltip stop failed"); }
  };
  struct ThrowingSession final : ui::window::WindowSessionHooks {
    void load_session(ui::window::StartupPresentation&) override {}
    void save_session() override { throw std::runtime_error("disk full"); }
    void load_project_chat(const QString&, ProjectChatDone done) override { done(std::nullopt); }
    void prune_orphan_snapshots_on_exit() override { ++prunes; }
    common::Result<QString> store_project_snapshot() override { return common::Err("no snapshot store"); }
    void restore_to_message(const QString&) override {}
    int prunes = 0;
  };
  auto throwing_session = std::make_shared<ThrowingSession>();
  options.tooltips = std::make_shared<ThrowingTooltips>();
  options.session = throwing_session;
  auto& w = make_window();
  advance_to(750);  // the session loaded, the terminal started
  w.quit_app();
  EXPECT_EQ(throwing_session->prunes, 1);
  EXPECT_EQ(completion->destroy_calls, 1);
  EXPECT_FALSE(w.ai_engine()->terminal().is_running());
  EXPECT_TRUE(w.terminal_panel->is_shut_down());
}

TEST_F(WindowTest, LinesOfARunningCommandGoToTheTerminalPanelAndNotToTheTranscript) {
  auto& w = make_window();
  advance_to(750);  // revealed, terminal started
  auto& terminal = w.controller_facade().terminal_controller();
  // What the shell's start prints reaches the Output panel before the line
  // of a first command: the count is taken once that line is in.
  ASSERT_TRUE(terminal.execute_command(QStringLiteral("echo settled")));
  ASSERT_TRUE(advance_until([&] { return w.terminal_panel->output_text().contains(QStringLiteral("\nsettled\n")); }));
  advance_to(now_ms + 500);
  const int output_lines = w.bottom_panel_manager()->tab_count(QStringLiteral("output"));
  ASSERT_TRUE(terminal.execute_command(QStringLiteral("printf 'one\\ntwo\\n'; echo three >&2")));
  const auto shown = [&] { return w.terminal_panel->output_text(); };
  ASSERT_TRUE(advance_until([&] { return shown().contains(QStringLiteral("ERROR: three\n")) && shown().contains("two\n"); }));
  // The two streams are read by two threads, so the error line may fall
  // anywhere after the echo; each stream keeps its own order.
  const int echo = shown().indexOf(QStringLiteral("$ printf 'one\\ntwo\\n'; echo three >&2\n"));
  ASSERT_GE(echo, 0);
  EXPECT_LT(echo, shown().indexOf(QStringLiteral("\none\n")));
  EXPECT_LT(shown().indexOf(QStringLiteral("\none\n")), shown().indexOf(QStringLiteral("\ntwo\n")));
  EXPECT_LT(echo, shown().indexOf(QStringLiteral("ERROR: three")));
  for (const char* line : {"one", "two", "three"}) {
    EXPECT_FALSE(transcript().contains(QString::fromLatin1(line))) << line << ": a command's own output stays out of the chat";
  }
  // The Output panel gets each line once, as its own line.
  EXPECT_TRUE(advance_until([&] { return w.bottom_panel_manager()->tab_count(QStringLiteral("output")) >= output_lines + 3; }));
  advance_to(now_ms + 500);
  EXPECT_EQ(w.bottom_panel_manager()->tab_count(QStringLiteral("output")), output_lines + 3);
}

TEST_F(WindowTest, ClosingDuringAFloodOfOutputNeitherCrashesNorHangs) {
  auto& w = make_window();
  advance_to(750);
  ASSERT_TRUE(w.controller_facade().terminal_controller().execute_command(QStringLiteral("yes flood")));
  ASSERT_TRUE(advance_until([&] { return w.terminal_panel->output_text().count(QStringLiteral("flood\n")) > 1000; }));
  w.quit_app();
  EXPECT_FALSE(w.ai_engine()->terminal().is_running());
  EXPECT_TRUE(child_processes_named(QStringLiteral("bash")).isEmpty());
  EXPECT_EQ(scheduler->advance(std::chrono::seconds(10)), 0u) << "nothing runs after the close";
}

// Lines from a worker after a quiet spell are routed on the next turn of the
// UI loop, not at the next 50 ms poll.
TEST_F(WindowTest, TerminalLinesFromWorkersAreRoutedOnTheNextTurnAndReachTranscriptAndPanel) {
  auto& w = make_window();
  advance_to(0);
  std::thread worker([&] {
    w.add_output_message(QStringLiteral("first line"));
    w.add_output_message(QStringLiteral("bad line"), QStringLiteral("ERROR"));
  });
  worker.join();
  EXPECT_FALSE(transcript().contains(QStringLiteral("first line"))) << "nothing touches widgets off the UI thread";
  advance_to(0);
  EXPECT_TRUE(transcript().endsWith(QStringLiteral("first line\nbad line")));
  w.terminal_panel->_poll_output_queue();
  EXPECT_TRUE(w.terminal_panel->output_text().contains(QStringLiteral("first line\nERROR: bad line\n")));
}

}  // namespace
}  // namespace zelo::test::window

