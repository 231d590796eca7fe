// The command palette in the real window: Ctrl+Shift+P opens it, a second
// call raises the open one, its "Command Palette" row builds a fresh one,
// and the focus moving back to the editor closes it.
#include <QApplication>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QtTest/QTest>

#include "support/qt_text.h"
#include "ui/dialogs/command_palette.h"
#include "ui/panels/sidebar.h"
#include "ui/window/window_commands.h"
#include "window_fixture.h"

namespace zelo::test::window {
namespace {

using ui::dialogs::CommandPalette;

class CommandPaletteWindowTest : public WindowTest {
 protected:
  // The window revealed and active, the focus in the editor.
  ui::window::MainWindow& shown_window() {
    auto& w = make_window();
    advance_to(800);
    QApplication::setActiveWindow(&w);
    w.editor_text->setFocus();
    return w;
  }

  // The palettes that exist and are shown.
  int open_palettes() const {
    int count = 0;
    for (CommandPalette* p : window->findChildren<CommandPalette*>()) count += p->isVisible() ? 1 : 0;
    return count;
  }
};

TEST_F(CommandPaletteWindowTest, CtrlShiftPInTheEditorOpensIt) {
  auto& w = shown_window();
  ASSERT_EQ(w.command_palette(), nullptr);
  QTest::keyClick(w.editor_text, Qt::Key_P, Qt::ControlModifier | Qt::ShiftModifier);
  ASSERT_NE(w.command_palette(), nullptr);
  EXPECT_EQ(open_palettes(), 1);
  EXPECT_EQ(w.command_palette()->filtered_commands().size(), 45);
}

TEST_F(CommandPaletteWindowTest, ASecondCallRaisesTheOpenPalette) {
  auto& w = shown_window();
  w.window_commands().show_command_palette();
  QPointer<CommandPalette> first = w.command_palette();
  QTest::keyClicks(first->search_field(), QStringLiteral("term"));
  w.window_commands().show_command_palette();
  EXPECT_EQ(w.command_palette(), first.data());
  EXPECT_EQ(open_palettes(), 1);
  EXPECT_EQ(text(first->search_field()->text()), "term") << "the same palette, as it was";
}

TEST_F(CommandPaletteWindowTest, TheCommandPaletteRowOpensAFreshOne) {
  auto& w = shown_window();
  w.window_commands().show_command_palette();
  QPointer<CommandPalette> first = w.command_palette();
  QTest::keyClicks(first->search_field(), QStringLiteral("palette"));
  ASSERT_EQ(texts(first->filtered_commands()), texts({"Command Palette"}));
  QTest::keyClick(first->search_field(), Qt::Key_Return);
  EXPECT_EQ(w.command_palette(), nullptr) << "closed before the row runs";
  advance_to(now_ms + 1);
  EXPECT_TRUE(first.isNull());
  ASSERT_NE(w.command_palette(), nullptr);
  EXPECT_EQ(open_palettes(), 1);
  EXPECT_EQ(text(w.command_palette()->search_field()->text()), "");
  EXPECT_EQ(w.command_palette()->filtered_commands().size(), 45);
}

TEST_F(CommandPaletteWindowTest, EscapeOrTheFocusMovingToTheEditorClosesIt) {
  auto& w = shown_window();
  w.window_commands().show_command_palette();
  QTest::keyClick(w.command_palette()->search_field(), Qt::Key_Escape);
  EXPECT_EQ(w.command_palette(), nullptr);

  w.window_commands().show_command_palette();
  QPointer<CommandPalette> palette = w.command_palette();
  QApplication::setActiveWindow(palette);
  ASSERT_TRUE(palette->search_field()->hasFocus());
  QApplication::setActiveWindow(&w);
  w.editor_text->setFocus();
  EXPECT_EQ(w.command_palette(), nullptr);
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(palette.isNull());
  EXPECT_EQ(open_palettes(), 0);
}

// Once the palette has gone by Enter or Escape, the window is active again,
// so its shortcuts work at once (no window manager is relied on for that).
TEST_F(CommandPaletteWindowTest, AfterEnterOrEscapeTheWindowTakesTheKeysAgain) {
  auto& w = shown_window();
  for (const Qt::Key key : {Qt::Key_Escape, Qt::Key_Return}) {
    SCOPED_TRACE(key == Qt::Key_Escape ? "Escape" : "Enter");
    w.window_commands().show_command_palette();
    QPointer<CommandPalette> palette = w.command_palette();
    QApplication::setActiveWindow(palette);
    QTest::keyClicks(palette->search_field(), QStringLiteral("toggle word"));
    QTest::keyClick(palette->search_field(), key);
    advance_to(now_ms + 1);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
    ASSERT_TRUE(palette.isNull());
    EXPECT_EQ(QApplication::activeWindow(), &w);
    w.editor_text->setFocus();
    QTest::keyClick(w.editor_text, Qt::Key_P, Qt::ControlModifier | Qt::ShiftModifier);
    ASSERT_NE(w.command_palette(), nullptr);
    QTest::keyClick(w.command_palette()->search_field(), Qt::Key_Escape);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
}

// A row that reaches the window: Toggle Explorer hides the explorer.
TEST_F(CommandPaletteWindowTest, ARowRunsTheWindowsOperation) {
  auto& w = shown_window();
  ASSERT_FALSE(w.sidebar->isHidden());
  w.window_commands().show_command_palette();
  QTest::keyClicks(w.command_palette()->search_field(), QStringLiteral("toggle explorer"));
  QTest::keyClick(w.command_palette()->search_field(), Qt::Key_Enter);
  advance_to(now_ms + 1);
  EXPECT_TRUE(w.sidebar->isHidden());
}

}  // namespace
}  // namespace zelo::test::window
