// Jumping to a file position (open_file_at) and the caret's status label.
#include <QFile>
#include <QPlainTextEdit>
#include <QTextBlock>

#include "core/agent/reply_apply_actions.h"
#include "project_fixture.h"
#include "ui/chat/chat_transcript.h"

namespace zelo::test::window {
namespace {

// Moves the caret of an open project file through the window's open_file_at and checks what
// follows: the status label, the short flash on the target line and the separate mark on changed
// lines. Each test calls ready_window() first and then opens a file. Timed marks are checked by
// moving the fixture's clock with advance_to, so each step counts on from the one before. The last
// two tests compare the file on disk with the editor's text, to tell when the window reads a file
// again.
class FilePositionTest : public ProjectWindowTest {
 protected:
  // 20 lines; line 3 holds an emoji before "abc".
  QString open_sample() {
    QByteArray text;
    // Each line ends in a newline, so the editor holds 21 blocks, the last one empty; the clamping
    // tests count on that 21.
    for (int i = 1; i <= 20; ++i) text += i == 3 ? QByteArray("😀abc\n") : "line " + QByteArray::number(i) + "\n";
    return open_project_file("sample.py", text);
  }
  QString position_label() const { return status_item("position"); }
  int caret_line() const { return window->editor_text->textCursor().blockNumber() + 1; }
};

TEST_F(FilePositionTest, LinesAndColumnsAreClampedAndColumnsCountCharacters) {
  ready_window();
  const QString file = open_sample();
  struct Row {
    const char* why;
    int line, column;
    const char* label;
  };
  const std::vector<Row> rows = {
      {"line 0 goes to line 1", 0, 0, "Ln 1, Col 1"},
      {"a negative column is 0", 2, -4, "Ln 2, Col 1"},
      {"the start of line 12", 12, 0, "Ln 12, Col 1"},
      {"an emoji before the caret is one column", 3, 1, "Ln 3, Col 2"},
      {"a column past the end stops at the line's end", 3, 99, "Ln 3, Col 5"},
      {"a line past the end goes to the last line", 500, 0, "Ln 21, Col 1"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.why);
    window->open_file_at(file, row.line, row.column, true);
    EXPECT_EQ(position_label(), QString::fromLatin1(row.label));
  }
  window->open_file_at(file, 3, 1, true);
  // Qt counts positions in UTF-16 units and the emoji takes two, so column 1 is position 2;
  // position 1 would split the pair.
  EXPECT_EQ(window->editor_text->textCursor().positionInBlock(), 2) << "after both halves of the emoji";
}

TEST_F(FilePositionTest, TheLineFlashesFor1200MillisecondsAlsoAfterTheRepeatedJump) {
  ready_window();
  const QString file = open_sample();
  window->open_file_at(file, 5, 0, false);
  EXPECT_TRUE(window->problem_jump_flash_shown());
  advance_to(now_ms + 30);  // the repeated jump
  EXPECT_EQ(caret_line(), 5);
  EXPECT_TRUE(window->problem_jump_flash_shown());
  // The flash is timed from the first jump: 30 + 1150 is 1180 ms, still shown, and 20 more reach
  // 1200. A repeat that restarted the time would keep it until 1230.
  advance_to(now_ms + 1150);
  EXPECT_TRUE(window->problem_jump_flash_shown());
  advance_to(now_ms + 20);
  EXPECT_FALSE(window->problem_jump_flash_shown()) << "gone 1200 ms after the jump";
}

TEST_F(FilePositionTest, TheLastChangeIsMarkedForSixSecondsBesideTheJumpFlash) {
  ready_window();
  open_sample();
  window->open_file_at(QString(), 2, 0, false);
  window->highlight_editor_change(4, 6, false);
  EXPECT_EQ(window->editor_change_highlight(), (std::pair{4, 6}));
  EXPECT_EQ(caret_line(), 4);
  EXPECT_TRUE(window->problem_jump_flash_shown()) << "the two marks are kept apart";
  // A new mark replaces the old one; lines past the end are clamped.
  window->highlight_editor_change(19, 40, false);
  EXPECT_EQ(window->editor_change_highlight(), (std::pair{19, 21}));
  // Six seconds run from the second mark: at 5990 ms it stands, at 6010 ms it is gone.
  advance_to(now_ms + 5990);
  EXPECT_TRUE(window->editor_change_highlight().has_value());
  advance_to(now_ms + 20);
  EXPECT_EQ(window->editor_change_highlight(), std::nullopt);
}

TEST_F(FilePositionTest, AReplyApplyBarOfTheTranscriptWritesThroughTheWindow) {
  ready_window();
  open_project_file("page.html", "<html><body></body></html>");
  agent::ReplyApplyActions& actions = window->reply_apply_actions();
  EXPECT_EQ(&window->reply_apply_actions(), &actions);
  actions._add_append_action_button("page.html", "<p>new</p>");
  const auto bar = window->chat_history->button_state(1);
  ASSERT_TRUE(bar.has_value());
  EXPECT_EQ(bar->first, "Append to page.html");
  // Emitting the signal stands for a click on the bar's link; the state's second value turns
  // false, so the same bar cannot append twice.
  Q_EMIT window->chat_history->anchorClicked(QUrl(QStringLiteral("button:1")));
  EXPECT_EQ(window->chat_history->button_state(1), (std::pair<QString, bool>{"Appended: page.html", false}));
  QFile page(project.file("page.html"));
  ASSERT_TRUE(page.open(QIODevice::ReadOnly));
  EXPECT_EQ(page.readAll(), "<html><body>\n<p>new</p>\n</body></html>");
  // The write goes to disk first; the editor shows it after the disk check has finished.
  ASSERT_TRUE(finish_disk_check());
  EXPECT_EQ(editor_text(), "<html><body>\n<p>new</p>\n</body></html>") << "the open file is read again";
}

TEST_F(FilePositionTest, TheOpenFileIsNotReadAgainAndAFileThatCannotOpenChangesNothing) {
  ready_window();
  const QString file = open_sample();
  const QString shown = editor_text();
  QFile f(file);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write("changed on disk\n");
  // Closing flushes the new text, so the file really differs from the editor before the jump.
  f.close();
  window->open_file_at(file, 2, 0, true);
  EXPECT_EQ(editor_text(), shown) << "the open file is not reloaded";
  EXPECT_EQ(caret_line(), 2);

  window->open_file_at(project.file("missing.py"), 7, 0, true);
  EXPECT_EQ(window->current_file(), file);
  EXPECT_EQ(caret_line(), 2) << "the jump stops when the file cannot be opened";

  const QString other = project.write("other.py", "a\nb\nc\n");
  window->open_file_at(other, 3, 0, true);
  EXPECT_EQ(window->current_file(), other);
  EXPECT_EQ(editor_text(), QStringLiteral("a\nb\nc\n"));
  EXPECT_EQ(caret_line(), 3);
}

}  // namespace
}  // namespace zelo::test::window
