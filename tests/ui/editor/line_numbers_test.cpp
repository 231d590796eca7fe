// The line-number gutter beside a real editor: its width from the line
// count, the numbers of the displayed lines only, at the top of each line,
// and a gutter without a view that draws nothing.
#include <QCoreApplication>
#include <QHBoxLayout>
#include <QImage>
#include <QScrollBar>
#include <QTextBlock>
#include <gtest/gtest.h>

#include "ui/editor/code_editor.h"
#include "ui/editor/line_numbers.h"

namespace zelo::test {
namespace {

using ui::editor::CodeEditor;
using ui::editor::LineNumbers;

// No newline follows the last line, so the document holds exactly `count` blocks; a trailing one
// would make 99 lines measure as 100.
QString lines(int count) {
  QStringList list;
  for (int i = 1; i <= count; ++i) list << QStringLiteral("line %1").arg(i);
  return list.join(QLatin1Char('\n'));
}

// The gutter to the left of the editor, as the window lays them out.
class GutterTest : public ::testing::Test {
 protected:
  GutterTest() {
    auto* row = new QHBoxLayout(&frame);
    row->setContentsMargins(5, 5, 5, 5);
    row->setSpacing(0);
    editor = new CodeEditor(&frame);
    editor->setFont(QFont(QStringLiteral("Consolas"), 12));
    // Without wrapping each block takes one row, which the row arithmetic and the scroll positions
    // in the tests rely on.
    editor->setLineWrapMode(QPlainTextEdit::NoWrap);
    gutter = new LineNumbers(&frame, editor);
    row->addWidget(gutter);
    row->addWidget(editor, 1);
    frame.resize(500, 320);
    frame.show();
    // Lets the layout place both widgets, so the positions and viewport sizes read later are real
    // ones.
    QCoreApplication::processEvents();
  }

  // Owns the editor and the gutter as their Qt parent, so the raw pointers below need no delete.
  QWidget frame;
  CodeEditor* editor = nullptr;
  LineNumbers* gutter = nullptr;
};

TEST_F(GutterTest, WidthFollowsTheLineCount) {
  // The pairs sit on both sides of each step: 99 to 100 lines goes from 40 to 50, 999 to 1000 from
  // 50 to 60, and 100000 stays at 60.
  const std::vector<std::pair<int, int>> rows = {{1, 40}, {99, 40}, {100, 50}, {999, 50}, {1000, 60}, {100000, 60}};
  for (const auto& [count, width] : rows) {
    editor->setPlainText(lines(count));
    EXPECT_EQ(gutter->width(), width) << count << " lines";
    EXPECT_EQ(LineNumbers::width_for_lines(count), width);
  }
  // Typing the hundredth line widens it.
  editor->setPlainText(lines(99));
  editor->appendPlainText(QStringLiteral("one more"));
  EXPECT_EQ(gutter->width(), 50);
}

TEST_F(GutterTest, NumbersOnlyTheDisplayedLinesAtTheTopOfEachLine) {
  editor->setPlainText(lines(1000));
  // The scroll bar counts lines from zero, so 499 puts the line numbered 500 at the top.
  editor->verticalScrollBar()->setValue(499);
  QCoreApplication::processEvents();
  const auto numbers = gutter->visible_numbers();
  ASSERT_FALSE(numbers.empty());
  EXPECT_EQ(numbers.front().line, 500);
  const int spacing = editor->fontMetrics().lineSpacing();
  const int shown = editor->viewport()->height() / spacing;
  EXPECT_GE(static_cast<int>(numbers.size()), shown);
  // The division drops a partly shown row, so up to two numbers beyond the whole rows are
  // accepted.
  EXPECT_LE(static_cast<int>(numbers.size()), shown + 2);
  // Each number sits at the top of its line of text.
  const int offset = editor->viewport()->mapTo(&frame, QPoint()).y() - gutter->mapTo(&frame, QPoint()).y();
  for (const auto& n : numbers) {
    // Block numbers start at zero and gutter numbers at one.
    const QTextCursor at_line(editor->document()->findBlockByNumber(n.line - 1));
    // The cursor's rectangle is in viewport coordinates; the offset turns it into the gutter's.
    EXPECT_EQ(n.top, editor->cursorRect(at_line).top() + offset) << n.line;
    EXPECT_EQ(n.right, LineNumbers::kNumberRight);
  }
}

TEST_F(GutterTest, ANumberTooWideForTheRightEdgeStillShowsWhole) {
  editor->setPlainText(lines(123456));
  editor->verticalScrollBar()->setValue(editor->verticalScrollBar()->maximum());
  QCoreApplication::processEvents();
  const auto numbers = gutter->visible_numbers();
  ASSERT_FALSE(numbers.empty());
  const auto& last = numbers.back();
  EXPECT_EQ(last.line, 123456);
  const int text_width = QFontMetrics(gutter->font()).horizontalAdvance(QStringLiteral("123456"));
  // The text ends at `right`, so its left end must not fall below zero, or the first digits would
  // be cut off.
  EXPECT_GE(last.right - text_width, 0);
  EXPECT_LE(last.right, gutter->width());
}

TEST(Gutter, WithoutAViewRedrawDoesNothingAndItPaintsOnlyItsBackground) {
  LineNumbers gutter(nullptr, nullptr);
  gutter.resize(40, 100);
  gutter.redraw();
  EXPECT_TRUE(gutter.visible_numbers().empty());
  EXPECT_EQ(gutter.width(), 40);
  const QImage image = gutter.grab().toImage();
  for (int y = 0; y < image.height(); y += 7)
    for (int x = 0; x < image.width(); x += 3) ASSERT_EQ(QColor(image.pixel(x, y)).name(), QStringLiteral("#1e1e1e"));
}

TEST(Gutter, AGutterWhoseViewIsGoneDrawsNothing) {
  auto* editor = new CodeEditor;
  LineNumbers gutter(nullptr, editor);
  editor->setPlainText(lines(10));
  // The editor has no parent and is deleted here while the gutter lives on, so the redraw below
  // must cope with a view that is gone.
  delete editor;
  gutter.redraw();
  EXPECT_TRUE(gutter.visible_numbers().empty());
}

TEST(CodeEditor, ItsFontNeverAsksForTextShaping) {
  CodeEditor editor;
  editor.setFont(QFont(QStringLiteral("Consolas"), 12));
  // The font passed in does not ask for this, so the flag must come from the editor.
  EXPECT_TRUE(editor.font().styleStrategy() & QFont::PreferNoShaping);
  EXPECT_EQ(editor.font().pointSize(), 12);
}

}  // namespace
}  // namespace zelo::test
