// The chat input offscreen: its placeholder, Enter and Shift+Enter, the
// height, the lock and the text controls with their menu.
#include <QApplication>
#include <QClipboard>
#include <QImage>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <gtest/gtest.h>

#include "ui/chat/chat_input.h"

namespace zelo::ui::chat {
namespace {

// Delivers the key straight to the widget and returns once it is handled, so checks can follow at
// once and the widget needs no focus. `text` is what the key types; it stays empty for arrows and
// shortcuts.
void press(QWidget& w, int key, Qt::KeyboardModifiers mods = Qt::NoModifier, const QString& text = QString()) {
  QKeyEvent event(QEvent::KeyPress, key, mods, text);
  QApplication::sendEvent(&w, &event);
}

// Keeps the menu's order, so comparing the result with a list also checks the order of the
// entries.
QStringList enabled_entries(QMenu* menu) {
  QStringList out;
  for (QAction* a : menu->actions()) {
    if (!a->isSeparator() && a->isEnabled()) out << a->text();
  }
  return out;
}

TEST(ChatInput, PlaceholderIsRealGreyTextThatTypingReplaces) {
  ChatInput input;
  input.show_placeholder();
  EXPECT_TRUE(input.placeholder_showing());
  EXPECT_EQ(input.toPlainText(), QStringLiteral("Ask anything"));
  press(input, Qt::Key_Left);
  EXPECT_TRUE(input.placeholder_showing()) << "an arrow key does not type";
  // This key carries text, unlike the arrow above, so the placeholder must go before the letter is
  // inserted, or the box would hold both.
  press(input, Qt::Key_H, Qt::NoModifier, QStringLiteral("h"));
  EXPECT_EQ(input.toPlainText(), QStringLiteral("h")) << "the first character lands in an empty box";
  EXPECT_EQ(input.textCursor().charFormat().foreground().color().name(), "#f3f3f3");
  input.set_input_text(QStringLiteral("Ask anything"));
  EXPECT_TRUE(input.placeholder_showing()) << "typed text equal to the placeholder counts as it";
  input.set_input_text(QStringLiteral("Ask anything\n"));
  EXPECT_TRUE(input.placeholder_showing());
}

TEST(ChatInput, EnterSendsWithoutABreakAndShiftEnterGrowsTheBoxUpToTwoHundred) {
  ChatInput input;
  int sent = 0;
  QObject::connect(&input, &ChatInput::send_requested, [&] { ++sent; });
  input.set_input_text(QStringLiteral("hello"));
  press(input, Qt::Key_Return);
  EXPECT_EQ(sent, 1);
  EXPECT_EQ(input.toPlainText(), QStringLiteral("hello"));
  EXPECT_EQ(input.height(), ChatInput::kBaseHeight);
  std::vector<int> heights;
  // The checked heights fit 20 pixels for each line after the first, held between 40 and 200: four
  // lines give 60, eleven give 200, and thirteen would give 240 but stay at 200.
  for (int i = 0; i < 12; ++i) {
    press(input, Qt::Key_Return, Qt::ShiftModifier);
    heights.push_back(input.height());
  }
  EXPECT_EQ(sent, 1);
  EXPECT_EQ(heights[0], 40) << "two lines";
  EXPECT_EQ(heights[2], 60) << "four lines";
  EXPECT_EQ(heights[9], 200) << "ten breaks: eleven lines";
  EXPECT_EQ(heights[11], 200) << "and no more";
  EXPECT_EQ(ChatInput::height_for_display_lines(1), 40);
  EXPECT_EQ(ChatInput::height_for_display_lines(3), 40);
}

TEST(ChatInput, UndoGoesBackOneStepPerPressAndCtrlYRedoes) {
  ChatInput input;
  input.insertPlainText(QStringLiteral("one"));
  // A new cursor stands at position 0, before "one", so this insertion does not merge with the
  // first and forms its own undo step. One undo must therefore leave "one", not an empty box.
  QTextCursor start(input.document());
  start.insertText(QStringLiteral("zero "));  // a second, separate edit
  press(input, Qt::Key_Z, Qt::ControlModifier);
  EXPECT_EQ(input.toPlainText(), QStringLiteral("one"));
  press(input, Qt::Key_Y, Qt::ControlModifier);
  EXPECT_EQ(input.toPlainText(), QStringLiteral("zero one"));
}

TEST(ChatInput, LockedInputKeepsOnlyCopyAndSelectAllAndIgnoresEdits) {
  ChatInput input;
  input.set_locked(true);
  input.open_context_menu(QPoint(0, 0));
  ASSERT_NE(input.context_menu(), nullptr);
  EXPECT_EQ(enabled_entries(input.context_menu()), (QStringList{"Copy", "Select All"}));
  input.context_menu()->close();
  // With an empty clipboard the paste below would change nothing even in an unlocked box, and the
  // check would prove nothing.
  QGuiApplication::clipboard()->setText(QStringLiteral("pasted"));
  press(input, Qt::Key_V, Qt::ControlModifier);
  press(input, Qt::Key_X, Qt::NoModifier, QStringLiteral("x"));
  EXPECT_TRUE(input.toPlainText().isEmpty());
  // The focus and pointer handlers leave the placeholder alone while locked.
  input.show_placeholder();
  input.clear_placeholder();
  EXPECT_TRUE(input.placeholder_showing());
  input.set_locked(false);
  input.open_context_menu(QPoint(0, 0));
  // Four more entries are enabled than while locked; separators are not counted.
  EXPECT_EQ(enabled_entries(input.context_menu()).size(), 6);
  input.context_menu()->close();
}

TEST(ChatInput, MenuPasteIsTextOnlyAndCtrlVAsksTheHandlerFirst) {
  ChatInput input;
  int asked = 0;
  bool handled = false;
  input.set_paste_handler([&] {
    ++asked;
    return handled;
  });
  // The clipboard takes ownership of this object, so the test must not delete it. It holds text
  // and an image together, so both ways of pasting meet the same content.
  auto* data = new QMimeData;
  data->setText(QStringLiteral("words"));
  data->setImageData(QImage(4, 4, QImage::Format_RGB32));
  QGuiApplication::clipboard()->setMimeData(data);
  input.paste_text();
  EXPECT_EQ(input.toPlainText(), QStringLiteral("words"));
  EXPECT_EQ(asked, 0) << "the menu's paste never looks for an image";
  press(input, Qt::Key_V, Qt::ControlModifier);
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(input.toPlainText(), QStringLiteral("wordswords"));
  // The handler captured this flag by reference, so it now reports the paste as done and the text
  // must stay at two copies.
  handled = true;
  press(input, Qt::Key_V, Qt::ControlModifier);
  EXPECT_EQ(input.toPlainText(), QStringLiteral("wordswords")) << "an attached image pastes no text";
}

}  // namespace
}  // namespace zelo::ui::chat
