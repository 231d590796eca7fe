// The editor port over a real editor: the text with its closing line break,
// the cursor counted in code points (an emoji is one), a replacement that one
// undo takes back whole, and a cursor box only while the cursor is in view.
#include <QCoreApplication>
#include <QScrollBar>
#include <QTextBlock>
#include <QtTest/QTest>
#include <gtest/gtest.h>

#include "ui/controllers/editor_text_port.h"
#include "ui/editor/code_editor.h"

namespace zelo::test {
namespace {

using assist::EditorCursor;
using ui::controllers::EditorTextPort;

class EditorTextPortTest : public ::testing::Test {
 protected:
  EditorTextPortTest() : port(&editor, [this] { return file; }) {
    editor.resize(400, 200);
    editor.show();
    QCoreApplication::processEvents();
  }

  void put_cursor(int utf16_position) {
    QTextCursor cursor = editor.textCursor();
    cursor.setPosition(utf16_position);
    editor.setTextCursor(cursor);
  }

  ui::editor::CodeEditor editor;
  QString file;
  EditorTextPort port;
};

TEST_F(EditorTextPortTest, TextEndsWithTheEditorsClosingLineBreak) {
  EXPECT_EQ(port.document_text(), "\n");
  editor.setPlainText("a\u00a0b\nc\n");
  // Non-breaking spaces stay; a text ending in a line break gets one more.
  EXPECT_EQ(port.document_text(), "a\u00a0b\nc\n\n");
}

TEST_F(EditorTextPortTest, CursorCountsCodePoints) {
  editor.setPlainText(QString::fromUtf8("x = 1\n😀ab = c"));
  struct Row {
    int utf16;
    EditorCursor expected;
  } rows[] = {
      {0, {0, 1, 0}},
      {5, {5, 1, 5}},
      {6, {6, 2, 0}},
      // After the emoji (two UTF-16 units, one code point).
      {8, {7, 2, 1}},
      {14, {13, 2, 7}},
  };
  for (const Row& row : rows) {
    put_cursor(row.utf16);
    EXPECT_EQ(port.cursor(), row.expected) << "UTF-16 position " << row.utf16;
  }
}

TEST_F(EditorTextPortTest, ReplacementIsOneUndoStep) {
  editor.setPlainText(QString::fromUtf8("😀 pri"));
  put_cursor(editor.document()->characterCount() - 1);
  QTest::keyClicks(&editor, "nt");
  ASSERT_EQ(editor.toPlainText(), QString::fromUtf8("😀 print"));
  // Code points 2..7 are "print", after the emoji and the space.
  port.replace_range(2, 7, "len(x)");
  EXPECT_EQ(editor.toPlainText(), QString::fromUtf8("😀 len(x)"));
  EXPECT_EQ(port.cursor(), (EditorCursor{8, 1, 8}));
  editor.undo();
  // The typed "nt" stays: the replacement did not merge with the typing.
  EXPECT_EQ(editor.toPlainText(), QString::fromUtf8("😀 print"));
}

TEST_F(EditorTextPortTest, ReplacementOffsetsAreClampedAndOrdered) {
  editor.setPlainText("abc");
  // Reversed, and past the end (the closing line break is not the
  // document's to replace).
  port.replace_range(10, 1, "X");
  EXPECT_EQ(editor.toPlainText(), "aX");
  port.replace_range(-5, 0, ">");
  EXPECT_EQ(editor.toPlainText(), ">aX");
  EXPECT_EQ(port.cursor().offset, 1);
}

TEST_F(EditorTextPortTest, CursorBoxOnlyWhileInView) {
  QStringList lines;
  for (int i = 0; i < 200; ++i) lines << QStringLiteral("line %1").arg(i);
  editor.setPlainText(lines.join('\n'));
  put_cursor(0);
  QCoreApplication::processEvents();
  const std::optional<QRect> box = port.cursor_box();
  ASSERT_TRUE(box.has_value());
  const QPoint top_left = editor.viewport()->mapToGlobal(editor.cursorRect().topLeft());
  EXPECT_EQ(box->topLeft(), top_left);
  // Scrolled away from the cursor: no box.
  editor.verticalScrollBar()->setValue(editor.verticalScrollBar()->maximum());
  QCoreApplication::processEvents();
  EXPECT_FALSE(port.cursor_box().has_value());
  editor.hide();
  put_cursor(0);
  EXPECT_FALSE(port.cursor_box().has_value());
}

TEST_F(EditorTextPortTest, ActiveFileComesFromTheWindow) {
  EXPECT_EQ(port.active_file_path(), "");
  file = "/p/main.py";
  EXPECT_EQ(port.active_file_path(), "/p/main.py");
}

}  // namespace
}  // namespace zelo::test
