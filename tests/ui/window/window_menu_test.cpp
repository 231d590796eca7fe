// The menu bar, the gutter and the colours as the real window builds them:
// where the bar sits, what Open Recent holds at start, Exit, and the
// editor's colouring pass after typing.
#include <QCoreApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QPlainTextEdit>
#include <QToolButton>
#include <QVBoxLayout>

#include "core/agent/window_mirror.h"
#include "core/config/recent_manager.h"
#include "support/qt_text.h"
#include "ui/editor/line_numbers.h"
#include "ui/editor/syntax_highlighter.h"
#include "ui/window/menu_bar.h"
#include "window_fixture.h"

namespace zelo::test::window {
namespace {

// Compares only the text before the first tab, where Qt menus put the shortcut: "Exit\tCtrl+Q"
// matches "Exit". Gives nullptr when no action has the label.
QAction* action_named(QMenu* menu, const QString& label) {
  for (QAction* a : menu->actions()) {
    if (a->text().section(QLatin1Char('\t'), 0, 0) == label) return a;
  }
  return nullptr;
}

TEST_F(WindowTest, MenuBarIsTheTopRowAboveTheToolbarWithTheToolbarsTitle) {
  auto& w = make_window();
  // The cast is unchecked, so the central widget's layout has to stay a QVBoxLayout for the row
  // checks to mean anything.
  auto* column = static_cast<QVBoxLayout*>(w.centralWidget()->layout());
  EXPECT_EQ(column->itemAt(0)->widget(), w.menu_bar);
  EXPECT_EQ(column->itemAt(1)->widget(), w.toolbar);
  EXPECT_EQ(text(w.menu_bar->title()), "Zelo AI Agent - v2.0 (Beta)");
  ASSERT_NE(w.menu_bar->category_button(QStringLiteral("Help")), nullptr);
}

TEST_F(WindowTest, OpenRecentShowsTheRecentItemsStoredBeforeTheStart) {
  TempDir project;
  // Written under the same folder as the window's app_dir and before the window is built. The
  // file's 8 visible characters and its newline make the 9 bytes expected in the label. The clock
  // is never advanced here, so the entry must be there as soon as construction ends.
  config::RecentManager(20, home.path()).add_recent(project.write(QStringLiteral("main.py"), "print(1)\n"));
  auto& w = make_window();
  QMenu* open_recent =
      action_named(w.menu_bar->category_menu(QStringLiteral("File")), QStringLiteral("Open Recent"))->menu();
  EXPECT_TRUE(open_recent->actions().front()->text().startsWith(QStringLiteral("main.py (9.0 B) - ")))
      << text(open_recent->actions().front()->text());
}

TEST_F(WindowTest, FileExitClosesTheWindowOnce) {
  auto& w = make_window();
  // Passes the session load at 500 ms first, so Exit acts on a started window. The count below
  // runs from construction, so a save during the start would fail it too.
  advance_to(700);
  action_named(w.menu_bar->category_menu(QStringLiteral("File")), QStringLiteral("Exit"))->trigger();
  EXPECT_TRUE(w.runtime_shutdown_complete());
  EXPECT_EQ(session->saves, 1);
}

TEST_F(WindowTest, TheColouringPassAfterTypingPicksUpTheOpenFilesType) {
  auto& w = make_window();
  advance_to(700);
  EXPECT_EQ(text(w.highlighter->definition_name()), "Python");
  w.window_mirror()->set_current_file(home.file(QStringLiteral("app.js")));
  w.editor_text->setPlainText(QStringLiteral("const a = 1; // note\n"));
  QKeyEvent release(QEvent::KeyRelease, Qt::Key_A, Qt::NoModifier, QStringLiteral("a"));
  // sendEvent delivers at once, at fake time 700. The pass is expected exactly 300 ms later: 999
  // still shows the old type, 1000 the new one.
  QCoreApplication::sendEvent(w.editor_text, &release);
  advance_to(999);
  EXPECT_EQ(text(w.highlighter->definition_name()), "Python");
  advance_to(1000);
  EXPECT_EQ(text(w.highlighter->definition_name()), "JavaScript");
}

TEST_F(WindowTest, TheGutterFollowsTheEditorsLineCount) {
  auto& w = make_window();
  EXPECT_EQ(w.line_numbers->width(), 40);
  QString text;
  // 150 lines, each with its newline, leave an empty last block: 151 in all, so three digits. The
  // width is checked without advancing the clock, so the gutter has to widen during setPlainText
  // itself.
  for (int i = 0; i < 150; ++i) text += QStringLiteral("x = %1\n").arg(i);
  w.editor_text->setPlainText(text);
  EXPECT_EQ(w.line_numbers->width(), 50);
  EXPECT_EQ(w.line_numbers->text_widget(), w.editor_text);
}

}  // namespace
}  // namespace zelo::test::window
