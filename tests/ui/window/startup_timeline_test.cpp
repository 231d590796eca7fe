// The start-up presentation of the real window on a fake clock: hidden
// behind the splash, revealed maximised by the session load (or the safety
// net), the terminal started exactly once.
#include <QLayout>
#include <QPlainTextEdit>
#include <QTextBrowser>

#include "core/engine/ai_engine.h"
#include "core/engine/optimized_ai_engine.h"
#include "ui/controllers/controller_facade.h"
#include "ui/panels/terminal_panel.h"
#include "ui/window/paned_splitter.h"
#include "ui/window/requested_size_frame.h"
#include "window_fixture.h"

namespace zelo::test::window {
namespace {

using ui::window::DividerKey;
using ui::window::StartupPresentation;

// The panel shows what is queued for it at its next poll; this drains it now.
int terminal_starts(const ui::window::MainWindow& w) {
  w.terminal_panel->_poll_output_queue();
  // Counts over all the output the panel holds, so the number is a running total: a second start
  // would read 2, not 1 again.
  return w.terminal_panel->output_text().count(QStringLiteral("[SYSTEM] Terminal started..."));
}

TEST_F(WindowTest, FirstStartRevealsMaximisedNear700msWithDefaultDividersAndTheSplashGone) {
  auto& w = make_window();
  ASSERT_TRUE(w.isHidden());
  ASSERT_NE(w.startup_splash(), nullptr);
  EXPECT_TRUE(w.startup_splash()->isVisible());
  EXPECT_EQ(w.startup_splash()->size(), QSize(360, 220));

  advance_to(0);  // the 0 ms timer asks for the maximised state while hidden
  EXPECT_TRUE(w.windowState() & Qt::WindowMaximized);
  EXPECT_TRUE(w.isHidden());

  // 699 and 700 bracket the reveal to the millisecond. The session load has already run by 699,
  // yet the window stays hidden until its delayed reveal.
  advance_to(699);
  EXPECT_EQ(session->loads, 1);
  EXPECT_FALSE(w.main_window_revealed());
  EXPECT_TRUE(w.isHidden());
  EXPECT_NE(w.startup_splash(), nullptr);

  advance_to(700);
  EXPECT_TRUE(w.main_window_revealed());
  EXPECT_TRUE(w.isVisible());
  EXPECT_TRUE(w.isMaximized());
  EXPECT_EQ(w.startup_splash(), nullptr) << "the splash is dismissed when the UI is next idle";

  // The dividers sit where the defaults land on this geometry.
  for (auto [key, position] : {std::pair{DividerKey::MainPaned0, 306}, std::pair{DividerKey::MainPaned1, 1387},
                               std::pair{DividerKey::LeftPanel, 590}, std::pair{DividerKey::CenterPanel, 621}}) {
    auto* pane = w.paned(key);
    // MainPaned1 is read as the second sash of its pane, index 1; the other three keys read index
    // 0.
    const int index = key == DividerKey::MainPaned1 ? 1 : 0;
    const auto g = pane->paned_geometry();
    // The expected number goes through the same clamp as a real sash, so a position this geometry
    // cannot hold is compared with the nearest one allowed, not with the raw default.
    EXPECT_EQ(pane->sash_positions_now().at(index), ui::window::clamp_sash_position(g, index, position))
        << ui::window::divider_key_name(key).toStdString();
  }
  EXPECT_EQ(w.chat_frame_widget()->requested_width(), 529);

  // Being visible is not enough to start the terminal: at 700 the count is still 0, and the start
  // comes 50 ms later.
  EXPECT_EQ(terminal_starts(w), 0);
  advance_to(749);
  EXPECT_FALSE(w.startup_terminal_started());
  advance_to(750);
  EXPECT_TRUE(w.startup_terminal_started());
  EXPECT_EQ(terminal_starts(w), 1);
  // 5000 lies past the 4000 ms safety net, so this also shows that the net does not start a second
  // terminal.
  advance_to(5000);
  EXPECT_EQ(terminal_starts(w), 1);
}

TEST_F(WindowTest, LoadThatNeverRevealsIsRescuedAt4000ms) {
  // The hook must be in place before make_window. It returns normally without revealing or
  // scheduling anything, which leaves the safety net as the way out.
  session->on_load = [](StartupPresentation&) {};  // still running, or failed silently
  auto& w = make_window();
  advance_to(3999);
  EXPECT_TRUE(w.isHidden());
  EXPECT_NE(w.startup_splash(), nullptr);
  advance_to(4000);
  EXPECT_TRUE(w.isVisible());
  EXPECT_TRUE(w.isMaximized());
  EXPECT_EQ(w.startup_splash(), nullptr);
}

TEST_F(WindowTest, RevealDismissAndTerminalStartActOnceHoweverOftenCalled) {
  auto& w = make_window();
  advance_to(700);
  ASSERT_TRUE(w.isMaximized());
  // Leaving the maximised state first makes a repeated reveal observable: if it acted again, the
  // window would be maximised once more.
  w.showNormal();
  w._reveal_main_window();
  w._reveal_main_window();
  EXPECT_FALSE(w.isMaximized()) << "a second reveal changes nothing";
  w._dismiss_startup_splash();
  w._dismiss_startup_splash();
  EXPECT_EQ(w.startup_splash(), nullptr);

  // Three callers of the terminal start, before and after it ran.
  w._schedule_startup_terminal_on_init(10);
  // These requests are made at 700 ms, before the usual start at 750, and the one below at 2000,
  // after it. However they overlap, one start line may appear.
  w._complete_startup_snapshot_restore();
  w._handle_startup_snapshot_restore_error(QStringLiteral("ignored"));
  advance_to(2000);
  w._schedule_startup_terminal_on_init(0);
  advance_to(3000);
  EXPECT_EQ(terminal_starts(w), 1);
}

TEST_F(WindowTest, PendingRestoreStartsTheTerminal250msAfterItEndsFailedOrNot) {
  for (const bool fails : {false, true}) {
    SCOPED_TRACE(fails ? "restore failed" : "restore done");
    // The load reveals as usual but hands the terminal start to a restore.
    session->on_load = [](StartupPresentation& p) {
      // The load runs at 500 ms, so 200 more gives the usual reveal at 700. The callback runs
      // after on_load has returned and uses p by reference, so the presentation object must still
      // be alive then.
      p.scheduler().call_later(200, [&p] {
        p._apply_default_divider_positions();
        p._reveal_main_window();
        p._dismiss_startup_splash();
      });
    };
    // The marks below are absolute times. Without the reset the second pass would begin at 1750,
    // where the first one ended.
    now_ms = 0;
    auto& w = make_window();
    // Well past 750, when the terminal would start without a restore. Ending the restore at 1500
    // puts the start at 1500 + 250 = 1750.
    advance_to(1500);
    EXPECT_EQ(terminal_starts(w), 0) << "no start while the restore runs";
    if (fails) {
      w._handle_startup_snapshot_restore_error(QStringLiteral("disk unplugged"));
      EXPECT_TRUE(transcript().contains(QStringLiteral("[WARNING] Could not restore files from snapshot: disk unplugged")));
    } else {
      w._complete_startup_snapshot_restore();
      EXPECT_TRUE(transcript().contains(QStringLiteral("System: Files restored to last snapshot state.")));
    }
    advance_to(1749);
    EXPECT_EQ(terminal_starts(w), 0);
    advance_to(1750);
    EXPECT_EQ(terminal_starts(w), 1);
    window.reset();
  }
}

TEST_F(WindowTest, FailingSessionLoadRevealsAtOnceAndStillStartsTheTerminal) {
  session->on_load = [](StartupPresentation&) { throw std::runtime_error("broken session.json"); };
  auto& w = make_window();
  // The load throws at 500 ms and the window is visible in that same step, without the usual 200
  // ms wait. The terminal keeps its time, 500 + 250 = 750.
  advance_to(500);
  EXPECT_TRUE(w.isVisible());
  EXPECT_EQ(w.startup_splash(), nullptr);
  EXPECT_TRUE(transcript().contains(QStringLiteral("[ERROR] Oturum yükleme hatası: broken session.json")));
  EXPECT_TRUE(transcript().contains(QStringLiteral("System: Session loading failed: broken session.json")));
  advance_to(750);
  EXPECT_EQ(terminal_starts(w), 1);
}

TEST_F(WindowTest, EngineNoticesWrittenBeforeTheTranscriptShowAfterTheLayout) {
  make_window();
  // Compared as a whole and with the clock not advanced, so a lost, repeated or additional line
  // fails too.
  EXPECT_EQ(transcript(), QStringLiteral("[SYSTEM] ✅ Using Optimized AI Engine"));
  EXPECT_NE(dynamic_cast<engine::OptimizedAIEngine*>(window->ai_engine()), nullptr);
}

TEST_F(WindowTest, AnOptimizedEngineThatCannotBeBuiltFallsBackWithTwoNotices) {
  // The return type is spelled out because a lambda that only throws would deduce void, which does
  // not fit a factory returning an engine.
  options.engines.optimized = [](const QString&, workspace::FileManager*) -> std::unique_ptr<engine::AIEngine> {
    throw std::runtime_error("no cache today");
  };
  make_window();
  EXPECT_EQ(transcript(), QStringLiteral("[SYSTEM] ⚠️ Optimized AI Engine not available: no cache today\n"
                                         "[SYSTEM] 🔄 Falling back to standard AI Engine"));
  EXPECT_EQ(dynamic_cast<engine::OptimizedAIEngine*>(window->ai_engine()), nullptr);
}

TEST_F(WindowTest, UnwritableApplicationFolderOrEngineFailureIsAStartupError) {
  // A plain file under the folder's name keeps the folder from being created.
  home.write(QStringLiteral("session_snapshots"), "a file where the folder belongs");
  EXPECT_THROW(make_window(), ui::window::StartupError);

  // A fresh folder is needed here: in the first one the blocking file would raise the same
  // StartupError, and the engine failure would go untested.
  TempDir other;
  options.app_dir = other.path();
  options.engines.optimized = [](const QString&, workspace::FileManager*) -> std::unique_ptr<engine::AIEngine> {
    throw std::runtime_error("no cache today");
  };
  options.engines.standard = [](const QString&, workspace::FileManager*) -> std::unique_ptr<engine::AIEngine> {
    throw std::runtime_error("no engine today");
  };
  // Caught by hand rather than with EXPECT_THROW, because the message must carry the reason the
  // last engine tried, the standard one, gave.
  try {
    make_window();
    FAIL() << "the window was built without an engine";
  } catch (const ui::window::StartupError& e) {
    EXPECT_NE(std::string(e.what()).find("no engine today"), std::string::npos) << e.what();
  }
}

}  // namespace
}  // namespace zelo::test::window

namespace zelo::test::window {
namespace {

TEST_F(WindowTest, DefaultDividersOnA1000PixelRowOfTheRealWindowLandAt306And746) {
  auto& w = make_window();
  advance_to(700);
  w.showNormal();
  w.resize(1000, 800);
  // Activating the layout applies the new size at once, so the width is right before the dividers
  // are computed from it.
  w.centralWidget()->layout()->activate();
  ASSERT_EQ(w.main_paned->width(), 1000);
  w._apply_default_divider_positions();
  EXPECT_EQ(w.main_paned->sash_positions_now(), (std::vector<int>{306, 746}));
  // Later resizes keep the positions until the user moves a divider.
  w.resize(1100, 800);
  w.centralWidget()->layout()->activate();
  // The 100 extra pixels go to the middle pane: the left sash stays at 306, and the right one
  // keeps its 254 pixels from the right edge (1000 - 746 = 1100 - 846).
  EXPECT_EQ(w.main_paned->sash_positions_now(), (std::vector<int>{306, 846}));
}

}  // namespace
}  // namespace zelo::test::window
