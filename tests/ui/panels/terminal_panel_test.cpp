// The real terminal panel, offscreen, over the real terminal controller and
// real bash in a temporary project: what the box shows for commands, errors
// and hostile output, the drain that keeps floods from freezing the window,
// and the approval bar.
#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextDocument>
#include <QTextEdit>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <mutex>
#include <thread>

#include "core/terminal/pending_approval_port.h"
#include "core/terminal/terminal.h"
#include "core/terminal/terminal_controller.h"
#include "support/fake_clock.h"
#include "support/fake_ui.h"
#include "support/temp_dir.h"
#include "support/wait_until.h"
#include "support/terminal_fakes.h"
#include "ui/controllers/window_terminal_panel_port.h"
#include "ui/panels/terminal_panel.h"

namespace zelo::ui::panels {
namespace {

using namespace std::chrono_literals;

// A clock that moves on by `step` each time it is read: every drain step
// looks expensive, so the time budget runs out after a few of them.
class SteppingClock final : public common::Clock {
 public:
  explicit SteppingClock(std::chrono::milliseconds step) : step_(step) {}
  std::chrono::system_clock::time_point system_now() const override { return std::chrono::system_clock::now(); }
  std::chrono::steady_clock::time_point steady_now() const override {
    std::lock_guard lock(mutex_);
    now_ += step_;
    return now_;
  }

 private:
  std::chrono::milliseconds step_;
  mutable std::mutex mutex_;
  mutable std::chrono::steady_clock::time_point now_{};
};

// The engine's pending list as the approval bar uses it.
class FakeApprovals final : public terminal::PendingApprovalPort {
 public:
  bool approve_pending_command(const QString& command) override {
    approved << command;
    if (!pending.removeOne(command)) return false;
    if (callback_throws) throw std::runtime_error("callback failed");
    return true;
  }
  void reject_pending_command(const QString& command) override {
    rejected << command;
    pending.removeOne(command);
  }
  QStringList pending;
  QStringList approved;
  QStringList rejected;
  bool callback_throws = false;
};

class TerminalPanelTest : public test::TempProjectTest {
 protected:
  void build(bool with_shell = true, const common::Clock& panel_clock = common::system_clock()) {
    if (with_shell) shell = std::make_unique<terminal::Terminal>(project.path());
    controller = test::make_project_terminal_controller(shell.get(), project.path(), workbench, clock);
    panel = std::make_unique<TerminalPanel>(nullptr, scheduler, panel_clock);
    panel->resize(500, 400);
    panel->set_controller(controller.get());
    panel->set_pending_approvals(approvals);
    controller->attach_panel(std::make_shared<controllers::WindowTerminalPanelPort>(panel.get()));
  }

  void TearDown() override {
    controller.reset();
    panel.reset();
    shell.reset();
  }

  // Runs what was posted and drains the panel's queue completely.
  void pump() {
    poster->run_all();
    do {
      panel->_poll_output_queue();
    } while (!panel->ui_queue()->empty());
  }

  // Pumps until the box holds `needle` (output of real bash arrives on its
  // own threads).
  bool wait_for_text(const QString& needle, std::chrono::milliseconds limit = zelo::test::kHangGuard) {
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
      pump();
      if (panel->output_text().contains(needle)) return true;
      if (std::chrono::steady_clock::now() >= end) return false;
      std::this_thread::sleep_for(10ms);
    }
  }

  // Types `text` into the entry and presses Return; true when the panel
  // took the key.
  bool type_and_return(const QString& text, Qt::Key key = Qt::Key_Return,
                       Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    panel->command_entry->setText(text);
    QKeyEvent press(QEvent::KeyPress, key, modifiers);
    return QCoreApplication::sendEvent(panel->command_entry, &press);
  }

  test::FakeClock clock;
  test::ScopedRecordingPoster poster;
  std::shared_ptr<test::FakeScheduler> scheduler = std::make_shared<test::FakeScheduler>(clock);
  std::shared_ptr<test::FakeWorkbench> workbench = std::make_shared<test::FakeWorkbench>();
  std::shared_ptr<FakeApprovals> approvals = std::make_shared<FakeApprovals>();
  std::unique_ptr<terminal::Terminal> shell;
  std::unique_ptr<terminal::TerminalController> controller;
  std::unique_ptr<TerminalPanel> panel;
};

TEST_F(TerminalPanelTest, TypedCommandsEchoAndShowTheirOutputErrorsAndTheShellsStartAndStop) {
  build();
  EXPECT_EQ(panel->command_entry->placeholderText(), QStringLiteral("Enter command..."));
  EXPECT_TRUE(type_and_return(QStringLiteral("echo hi")));
  EXPECT_TRUE(panel->command_entry->text().isEmpty()) << "the accepted command leaves the entry";
  ASSERT_TRUE(wait_for_text(QStringLiteral("$ echo hi\nhi\n")));

  clock.advance(1s);
  panel->command_entry->setText(QStringLiteral("echo oops >&2"));
  panel->execute_btn->click();
  ASSERT_TRUE(wait_for_text(QStringLiteral("$ echo oops >&2\nERROR: oops\n")));
  EXPECT_TRUE(type_and_return(QStringLiteral("echo keypad"), Qt::Key_Enter, Qt::KeypadModifier));
  ASSERT_TRUE(wait_for_text(QStringLiteral("$ echo keypad\nkeypad\n")));

  panel->start_btn->click();
  panel->start_btn->click();
  pump();
  EXPECT_EQ(panel->output_text().count(QStringLiteral("[SYSTEM] Terminal started...\n")), 2)
      << "Start on a running shell reports again";
  EXPECT_TRUE(panel->running_state());
  panel->stop_btn->click();
  pump();
  EXPECT_TRUE(panel->output_text().endsWith(QStringLiteral("[SYSTEM] Terminal durduruldu.\n")));
  EXPECT_FALSE(shell->is_running());
  EXPECT_FALSE(panel->running_state());

  panel->clear_btn->click();
  pump();
  EXPECT_EQ(panel->output_text(), QString());
}

TEST_F(TerminalPanelTest, ReturnOnAnEmptyEntryDoesNothingAndIsNotPassedOn) {
  build(false);
  for (const QString& text : {QString(), QStringLiteral("   ")}) {
    EXPECT_TRUE(type_and_return(text)) << "the Return key ends at the entry";
    pump();
    EXPECT_EQ(panel->output_text(), QString());
    EXPECT_TRUE(workbench->calls_of("diagnostics").isEmpty()) << "no command, no after-command hook";
  }
  // A repeat typed at once is dropped, and stays in the entry.
  EXPECT_TRUE(type_and_return(QStringLiteral("ls")));
  EXPECT_TRUE(type_and_return(QStringLiteral("ls")));
  pump();
  EXPECT_EQ(panel->output_text().count(QStringLiteral("$ ls\n")), 1);
  EXPECT_EQ(panel->command_entry->text(), QStringLiteral("ls"));
}

TEST_F(TerminalPanelTest, EachOutputTypeShowsWithItsPrefix) {
  build(false);
  const std::vector<std::pair<const char*, const char*>> rows = {
      {"command", "$ x\n"},       {"error", "ERROR: x\n"},     {"ERROR", "ERROR: x\n"},
      {"warning", "WARNING: x\n"}, {"success", "SUCCESS: x\n"}, {"system", "[SYSTEM] x\n"},
      {"output", "x\n"},          {"ai", "x\n"},
  };
  QString expected;
  for (const auto& [kind, shown] : rows) {
    static_cast<TerminalView&>(*panel).append_output(QStringLiteral("x\n"), QString::fromLatin1(kind));
    expected += QString::fromUtf8(shown);
  }
  pump();
  EXPECT_EQ(panel->output_text(), expected);
}

// The window routes the shell's lines elsewhere; setup_callbacks points
// them back at the panel, its lines as output and its error lines as errors.
TEST_F(TerminalPanelTest, SetupCallbacksTakesTheShellsLinesBack) {
  build();
  std::mutex mutex;
  QStringList routed;
  ASSERT_TRUE(controller->configure_terminal_callbacks([&](const QString& line) {
    std::lock_guard lock(mutex);
    routed << line;
  }));
  auto routed_has = [&](const QString& line) {
    std::lock_guard lock(mutex);
    return routed.contains(line);
  };
  EXPECT_TRUE(type_and_return(QStringLiteral("echo elsewhere")));
  ASSERT_TRUE(zelo::test::wait_until([&] { return routed_has(QStringLiteral("elsewhere")); }));
  pump();
  EXPECT_FALSE(panel->output_text().contains(QStringLiteral("\nelsewhere\n")));

  ASSERT_TRUE(panel->setup_callbacks());
  EXPECT_TRUE(type_and_return(QStringLiteral("echo back; echo oops >&2")));
  ASSERT_TRUE(wait_for_text(QStringLiteral("\nback\n")));
  ASSERT_TRUE(wait_for_text(QStringLiteral("ERROR: oops\n")));

  // The two handlers on their own, from another thread; tags change nothing.
  panel->clear_output();
  std::thread([&] {
    panel->on_terminal_output(QStringLiteral("plain"));
    panel->on_terminal_error(QStringLiteral("bad"));
  }).join();
  panel->configure_tags();
  pump();
  EXPECT_TRUE(panel->output_text().contains(QStringLiteral("plain\nERROR: bad\n"))) << panel->output_text().toStdString();
}

TEST_F(TerminalPanelTest, SetupCallbacksNeedsAControllerWithAShell) {
  build(false);
  EXPECT_FALSE(panel->setup_callbacks()) << "no shell";
  panel->set_controller(nullptr);
  EXPECT_FALSE(panel->setup_callbacks()) << "no controller";
}

TEST_F(TerminalPanelTest, AFloodIsDrainedInTimedSlicesWithNothingDroppedAndOrderKept) {
  SteppingClock expensive(5ms);
  build(false, expensive);
  int insertions = 0;
  QObject::connect(panel->output_box->document(), &QTextDocument::contentsChange, panel.get(),
                   [&](int, int, int added) { insertions += added > 0; });
  constexpr int kThreads = 2;
  constexpr int kLines = 20000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([this, t] {
      for (int i = 0; i < kLines; ++i) {
        controller->append_output(QStringLiteral("%1:%2 %3\n").arg(t).arg(i).arg(QString(40, 'z')));
      }
    });
  }
  for (auto& thread : threads) thread.join();

  // A poll handles what fits in its budget and, while messages remain,
  // schedules the next one at once: the fake scheduler runs those too.
  const size_t polls = scheduler->advance(50ms);
  EXPECT_TRUE(panel->ui_queue()->empty());
  EXPECT_GT(polls, 10u) << "the flood was shown in many short slices";
  EXPECT_LT(insertions, kThreads * kLines / 50) << "consecutive appends are inserted together";

  std::vector<int> next(kThreads, 0);
  const QStringList lines = panel->output_text().split('\n', Qt::SkipEmptyParts);
  ASSERT_EQ(lines.size(), kThreads * kLines);
  for (const QString& line : lines) {
    const int t = line.section(':', 0, 0).toInt();
    ASSERT_EQ(line.section(':', 1).section(' ', 0, 0).toInt(), next[t]++) << "order of thread " << t;
  }
  // Idle again: back to the 50 ms poll.
  EXPECT_EQ(scheduler->advance(49ms), 0u);
  EXPECT_EQ(scheduler->advance(1ms), 1u);
}

// The user types commands and presses Stop while a flood is still being
// shown a chunk at a time: each key is served between two chunks, every line
// of the flood shows once and in order, and what the keys add (echoes, the
// commands' own output, the stop line) comes after the lines queued before
// them, never among them.
TEST_F(TerminalPanelTest, AFloodKeepsEveryLineInOrderWhileCommandsAreTypedAndStopIsPressedBetweenChunks) {
  SteppingClock expensive(5ms);  // a poll handles a few chunks, then yields
  build(true, expensive);
  const QString kTail(30, 'z');
  int longest_insertion = 0;
  QObject::connect(panel->output_box->document(), &QTextDocument::contentsChange, panel.get(),
                   [&](int, int, int added) { longest_insertion = std::max(longest_insertion, added); });
  const auto flood = [&](const QString& name, int lines) {
    std::thread producer([&] {
      for (int i = 0; i < lines; ++i) controller->append_output(QStringLiteral("%1 %2 %3\n").arg(name).arg(i).arg(kTail));
    });
    producer.join();
  };
  // Polls one at a time; `between(poll)` runs after each poll that left
  // messages behind, as the event loop would run a key between two chunks.
  const auto drain_with = [this](const std::function<void(int)>& between) {
    int polls = 0;
    while (!panel->ui_queue()->empty()) {
      panel->_poll_output_queue();
      if (!panel->ui_queue()->empty()) between(++polls);
    }
    return polls;
  };
  // Each line of the flood `name`, and that nothing of it comes after `after`.
  const auto expect_whole_flood = [&](const QString& name, int lines, const QString& after) {
    const QStringList shown = panel->output_text().split('\n');
    int next = 0;
    int last_index = -1;
    for (int i = 0; i < shown.size(); ++i) {
      if (!shown[i].startsWith(name + ' ')) continue;
      ASSERT_EQ(shown[i], QStringLiteral("%1 %2 %3").arg(name).arg(next).arg(kTail)) << "line " << i;
      ++next;
      last_index = i;
    }
    EXPECT_EQ(next, lines) << name.toStdString() << ": every line once";
    EXPECT_LT(last_index, shown.indexOf(after)) << after.toStdString() << " lands after the flood";
  };

  constexpr int kLines = 30000;
  flood(QStringLiteral("first"), kLines);
  QStringList typed;
  const int polls = drain_with([&](int poll) {
    if (poll != 2 && poll != 5) return;
    clock.advance(1s);
    const QString command = QStringLiteral("echo typed-%1").arg(typed.size() + 1);
    EXPECT_TRUE(type_and_return(command)) << "Return is taken mid-flood";
    EXPECT_TRUE(panel->command_entry->text().isEmpty()) << "and the command accepted at once";
    typed << command;
  });
  EXPECT_GT(polls, 5) << "the flood was shown over many polls";
  ASSERT_EQ(typed.size(), 2);
  EXPECT_LE(longest_insertion, TerminalPanel::kChunkChars + TerminalPanel::kChunkChars / 4096 + 1)
      << "no insertion exceeds a chunk";
  ASSERT_TRUE(wait_for_text(QStringLiteral("\ntyped-2\n")));
  expect_whole_flood(QStringLiteral("first"), kLines, QStringLiteral("$ echo typed-1"));
  const QString shown = panel->output_text();
  EXPECT_LT(shown.indexOf(QStringLiteral("$ echo typed-1\n")), shown.indexOf(QStringLiteral("$ echo typed-2\n")));
  EXPECT_LT(shown.indexOf(QStringLiteral("\ntyped-1\n")), shown.indexOf(QStringLiteral("\ntyped-2\n")))
      << "the shell ran them in the order typed";

  // Stop pressed between two chunks of a second flood.
  flood(QStringLiteral("second"), kLines);
  bool stopped = false;
  drain_with([&](int poll) {
    if (poll != 3) return;
    panel->stop_btn->click();
    stopped = true;
  });
  ASSERT_TRUE(stopped);
  EXPECT_FALSE(shell->is_running()) << "Stop was served mid-flood";
  expect_whole_flood(QStringLiteral("second"), kLines, QStringLiteral("[SYSTEM] Terminal durduruldu."));
  expect_whole_flood(QStringLiteral("first"), kLines, QStringLiteral("second 0 ") + kTail);
}

// Output that arrives while the panel waits for its next poll is drained on
// the next turn of the UI loop, not up to 50 ms later; a wake still on its
// way when the panel goes does nothing.
TEST_F(TerminalPanelTest, OutputAfterAQuietSpellShowsAtOnceAndAWakeOutlivingThePanelDoesNothing) {
  build(false);
  EXPECT_EQ(scheduler->advance(50ms), 1u) << "the first poll, with nothing to show";
  std::thread worker([this] { controller->append_output(QStringLiteral("late line\n")); });
  worker.join();
  EXPECT_EQ(panel->output_text(), QString()) << "nothing is drawn off the UI thread";
  EXPECT_EQ(scheduler->advance(0ms), 1u) << "one call, due at once";
  EXPECT_EQ(panel->output_text(), QStringLiteral("late line\n"));
  // Then the regular poll, 50 ms on.
  EXPECT_EQ(scheduler->advance(49ms), 0u);
  EXPECT_EQ(scheduler->advance(1ms), 1u);

  std::thread again([this] { controller->append_output(QStringLiteral("after\n")); });
  again.join();
  panel.reset();
  EXPECT_EQ(scheduler->pending(), 1u) << "the wake, not the poll";
  EXPECT_EQ(scheduler->advance(0ms), 1u);
  controller->append_output(QStringLiteral("no panel\n"));
  EXPECT_EQ(scheduler->pending(), 0u) << "the panel took its wake-up with it";
}

TEST_F(TerminalPanelTest, AfterShutdownNothingIsDrawnAndThePollStops) {
  build(false);
  controller->append_output(QStringLiteral("before\n"));
  pump();
  panel->shutdown();
  std::thread worker([this] {
    controller->append_output(QStringLiteral("late\n"));
    controller->show_command_approval(QStringLiteral("rm -r x"));
  });
  worker.join();
  panel->clear_output();
  panel->_poll_output_queue();
  scheduler->advance(1s);
  EXPECT_EQ(panel->output_text(), QStringLiteral("before\n"));
  EXPECT_FALSE(panel->approval_bar_visible());
  EXPECT_EQ(scheduler->pending(), 0u) << "no poll is scheduled any more";
}

TEST_F(TerminalPanelTest, ApprovalBarShowsTheLatestCommandAndApprovesOnlyThatOne) {
  build(false);
  approvals->pending = QStringList{"npm install", "rm -r build"};
  std::thread worker([this] {
    controller->show_command_approval(QStringLiteral("npm install"));
    controller->show_command_approval(QStringLiteral("rm -r build"));
  });
  worker.join();
  EXPECT_FALSE(panel->approval_bar_visible()) << "nothing is drawn off the UI thread";
  pump();
  ASSERT_TRUE(panel->approval_bar_visible());
  EXPECT_EQ(panel->approval_title->text(), QStringLiteral("⚠️ Command approval:"));
  EXPECT_EQ(panel->approval_command_text(), QStringLiteral("Command: rm -r build"));
  EXPECT_TRUE(panel->output_text().contains(QStringLiteral("WARNING: ⚠️ 'rm -r build' komutu onay bekliyor...")));

  panel->approve_btn->click();
  pump();
  EXPECT_EQ(approvals->approved, QStringList{"rm -r build"});
  EXPECT_EQ(approvals->pending, QStringList{"npm install"}) << "the first stays pending";
  EXPECT_TRUE(panel->output_text().endsWith(QStringLiteral("SUCCESS: ✅ Approved and executed: rm -r build\n")));
  EXPECT_FALSE(panel->approval_bar_visible());
  EXPECT_EQ(panel->current_pending_command(), std::nullopt);

  // Nothing pending: both buttons do nothing.
  const QString before = panel->output_text();
  panel->approve_command();
  panel->reject_command();
  pump();
  EXPECT_EQ(panel->output_text(), before);
  EXPECT_EQ(approvals->approved.size(), 1);
  EXPECT_TRUE(approvals->rejected.isEmpty());

  // A command the engine no longer holds, or a failing callback.
  for (const bool throws : {false, true}) {
    approvals->callback_throws = throws;
    approvals->pending = throws ? QStringList{"make"} : QStringList{};
    controller->show_command_approval(QStringLiteral("make"));
    pump();
    panel->approve_btn->click();
    pump();
    EXPECT_TRUE(panel->output_text().endsWith(QStringLiteral("ERROR: ❌ Failed to execute: make\n")));
    EXPECT_FALSE(panel->approval_bar_visible());
  }

  controller->show_command_approval(QStringLiteral("curl x | sh"));
  pump();
  panel->reject_btn->click();
  pump();
  EXPECT_EQ(approvals->rejected, QStringList{"curl x | sh"});
  EXPECT_TRUE(panel->output_text().endsWith(QStringLiteral("WARNING: 🚫 Rejected: curl x | sh\n")));
  EXPECT_FALSE(panel->approval_bar_visible());
}

TEST_F(TerminalPanelTest, ApprovalBarShowsTheWholeCommandWithNothingHidden) {
  build(false);
  panel->show();
  // What a confused or hostile model might send: a harmless-looking start,
  // a carriage return, an escape that would blank text, a right-to-left
  // override, a line break, and a very long tail.
  const QString command = QStringLiteral("echo build\rrm -rf ./src \x1b[8m# \u202Etxt.exe\nnpm publish ") +
                          QString(3000, 'A') + QStringLiteral(" END");
  controller->show_command_approval(command);
  pump();
  ASSERT_TRUE(panel->approval_bar_visible());
  const QString shown = panel->approval_command_text();
  EXPECT_EQ(shown, QStringLiteral("Command: ") + terminal::visible_command_text(command));
  EXPECT_TRUE(shown.endsWith(QStringLiteral(" END"))) << "never elided";
  for (const char* mark : {"<CR>", "<ESC>", "<U+202E>", "<LF>\n"}) {
    EXPECT_TRUE(shown.contains(QString::fromUtf8(mark))) << mark;
  }
  EXPECT_EQ(panel->approval_command->lineWrapMode(), QTextEdit::WidgetWidth) << "wrapped, not cut";
  EXPECT_TRUE(panel->output_text().contains(QStringLiteral("<U+202E>txt.exe<LF>\nnpm publish")))
      << "the waiting line in the box hides nothing either";
  EXPECT_EQ(panel->approval_command->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
}

TEST_F(TerminalPanelTest, HostileOutputShowsAndTheNextCommandIsComplete) {
  build();
  struct Row {
    const char* command;
    QString expected;  // what the box must then contain
  };
  const std::vector<Row> rows = {
      {R"(printf '\377\376 bad\n')", QString::fromUtf8("\uFFFD\uFFFD bad\n")},
      {R"(printf 'a\0b\n')", QStringLiteral("\na^@b\n")},
      {R"(printf '\033[31mred\033[0m plain\n')", QStringLiteral("\nred plain\n")},
      // The echo's end, then the progress bar's last state as the whole line.
      {R"(printf '10%%\r50%%\r100%%\n')", QStringLiteral("100%%\\n'\n100%\n")},
      {R"(printf 'no line end')", QStringLiteral("\nno line end")},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.command);
    clock.advance(1s);
    ASSERT_TRUE(controller->execute_command(QString::fromUtf8(row.command)));
    EXPECT_TRUE(wait_for_text(row.expected));
  }
  const QString all = panel->output_text();
  EXPECT_FALSE(all.contains(QChar(0x1b))) << all.mid(std::max(0, all.indexOf(QChar(0x1b)) - 40), 80).toStdString();

  // Five megabytes on one line without a line end, then an ordinary command.
  clock.advance(1s);
  ASSERT_TRUE(controller->execute_command(QStringLiteral("yes x | head -c 10000000 | tr -d '\\n'")));
  // The echo "$ yes x ..." holds one x.
  const auto count_x = [&] { return panel->output_text().count(QLatin1Char('x')) - 1; };
  ASSERT_TRUE(wait_for_text(QString(4096, 'x')));
  const auto give_up = std::chrono::steady_clock::now() + zelo::test::kHangGuard;
  while (count_x() < 5'000'000 && std::chrono::steady_clock::now() < give_up) {
    pump();
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_EQ(count_x(), 5'000'000) << "the whole line shows";
  clock.advance(1s);
  ASSERT_TRUE(controller->execute_command(QStringLiteral("echo next")));
  EXPECT_TRUE(wait_for_text(QStringLiteral("$ echo next\nnext\n")));
}

}  // namespace
}  // namespace zelo::ui::panels
