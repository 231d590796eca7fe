// The texts made from Problems rows: the list the model's turn reads and
// the request "Send" puts into the chat input.
#include "core/diagnostics/problem_text.h"

#include <gtest/gtest.h>

#include "support/qt_text.h"
#include "support/temp_dir.h"

namespace zelo::diagnostics {
namespace {

// Checks the texts built from Problems rows: the list with its line limit, the head, file line and
// button of a single row, and the request for the chat input. The functions take what they need as
// arguments, the file's text and the project root among them, so most cases are plain tables
// without a file on disk. Only the last test makes a folder, to compare paths inside and outside a
// project. Expected texts are written out in full, because blank lines and the order of the fields
// are part of the result.
ProblemEntry problem_row(QString severity, QString message, QString file = {}, int line = 0, QString source = {}) {
  return {std::move(severity), std::move(message), std::move(file), line, std::move(source)};
}

// Message and line number both carry the row's count from 1, so a line of the text shows which row
// it came from.
ProblemList numbered(int count) {
  ProblemList rows;
  for (int i = 1; i <= count; ++i) rows.push_back(problem_row("WARNING", QStringLiteral("w%1").arg(i), "/p/a.py", i, "ruff"));
  return rows;
}

TEST(ProblemsTextForAi, LinesLimitAndOverflow) {
  struct Case {
    const char* why;
    ProblemList rows;
    int limit;
    QString expected;
  };
  // U+2014, made from its code point; the hyphen that opens each line is the plain one.
  const QString em = QString(QChar(0x2014));
  // The overflow line counts the rows left out, not all rows: three rows with a limit raised from
  // 0 to 1 give one line and "2 more". Blank fields drop out together with their brackets or dash,
  // so no empty "[]" appears.
  const Case cases[] = {
      {"no rows give no text", {}, 20, ""},
      {"severity, source and place, then the message after an em dash",
       {problem_row("ERROR", "Undefined name `x`", "/p/a.py", 3, "ruff")},
       20,
       "- ERROR [ruff] /p/a.py:3 " + em + " Undefined name `x`"},
      {"an empty severity reads ERROR, line 0 gives the file alone, surrounding blanks go",
       {problem_row("  ", "  boom ", " /p/b.py ", 0, " pyright ")},
       20,
       "- ERROR [pyright] /p/b.py " + em + " boom"},
      {"no message: the head alone; no source, no file: the severity alone",
       {problem_row("INFO", "", "", 0, "")},
       20,
       "- INFO"},
      {"a limit of 0 counts as 1", numbered(3), 0,
       "- WARNING [ruff] /p/a.py:1 " + em + " w1\n- ... and 2 more"},
      {"a negative limit counts as 1", numbered(2), -3, "- WARNING [ruff] /p/a.py:1 " + em + " w1\n- ... and 1 more"},
  };
  for (const Case& c : cases) EXPECT_EQ(test::text(problems_text_for_ai(c.rows, c.limit)), test::text(c.expected)) << c.why;
}

TEST(ProblemsTextForAi, TwentyFiveRowsGiveTwentyLinesAndTheOverflowLine) {
  // No limit is passed, so this also fixes the default of 20: 20 rows and the overflow line make
  // 21 lines, and 25 - 20 leaves 5.
  const QStringList lines = problems_text_for_ai(numbered(25)).split('\n');
  // Has to stop the test on failure, as the lines below index up to 20.
  ASSERT_EQ(lines.size(), 21);
  EXPECT_TRUE(lines[19].startsWith("- WARNING [ruff] /p/a.py:20 "));
  EXPECT_EQ(lines[20], "- ... and 5 more");
  EXPECT_FALSE(problems_text_for_ai(numbered(25)).endsWith('\n'));
}

TEST(ProblemsTextForAi, PercentSignsInPathsAndMessagesStayAsWritten) {
  // A path with "%2" must not be taken for a placeholder of the line.
  EXPECT_EQ(problem_file_text(problem_row("ERROR", "x", "/p/%2%1.py", 7)), "  File: /p/%2%1.py:7");
  // With chained QString::arg calls the "%1" inside the path would be filled by a later value; the
  // path has to come through untouched.
  EXPECT_TRUE(problems_text_for_ai({problem_row("ERROR", "100% %1", "/p/%1.py", 2, "ruff")}).startsWith("- ERROR [ruff] /p/%1.py:2 "));
}

TEST(ProblemRowText, HeadFileLineAndButton) {
  struct Case {
    const char* why;
    ProblemEntry entry;
    QString head;
    QString file_line;
    bool button;
  };
  // The button needs a file and a severity other than INFO; the line number plays no part.
  // Severity is upper-cased only for that test, so "info" is still shown as written, while an
  // empty one is replaced by ERROR in the head.
  const Case cases[] = {
      {"an error with a place", problem_row("ERROR", "bad", "/p/a.py", 4), "ERROR: bad", "  File: /p/a.py:4", true},
      {"line 0 leaves the number out and keeps the button", problem_row("WARNING", "w", "/p/a.py", 0), "WARNING: w",
       "  File: /p/a.py", true},
      {"an INFO row with a file has no button", problem_row("INFO", "note", "/p/a.py", 2), "INFO: note", "  File: /p/a.py:2",
       false},
      {"info is compared upper-cased", problem_row("info", "note", "/p/a.py", 2), "info: note", "  File: /p/a.py:2", false},
      {"a checker notice has no file line and no button", problem_row("INFO", "Ruff is enabled but not installed."),
       "INFO: Ruff is enabled but not installed.", "", false},
      {"an empty severity is shown as ERROR", problem_row("", "x", "/p/a.py", 1), "ERROR: x", "  File: /p/a.py:1", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(problem_head_text(c.entry), c.head) << c.why;
    EXPECT_EQ(problem_file_text(c.entry), c.file_line) << c.why;
    EXPECT_EQ(problem_has_send_button(c.entry), c.button) << c.why;
  }
}

TEST(ProblemChatPayload, FieldsContextAndHint) {
  const QString text = "l1\nl2\nl3\nl4\nl5\nl6\nl7\n";
  // A fixed text that opens with its own blank line. Its example names do not come from the row:
  // the case below is about `app` alone and still gets the whole hint.
  const QString hint =
      "\n\nHint: This is an 'unused variable' warning. Fix it if appropriate, e.g. write `HesapMakinesi(root)` "
      "instead of `app = HesapMakinesi(root)`. Do NOT delete the lines `root = tk.Tk()` or `root.mainloop()`.";
  struct Case {
    const char* why;
    ProblemEntry entry;
    // Without a value the file could not be read; the request is still made, only without its
    // context block.
    std::optional<QString> file_text;
    QString expected;
  };
  const Case cases[] = {
      {"two lines either side of the line",
       problem_row("ERROR", "bad", "/p/a.py", 4, "pyright"), text,
       "Problem:\n- Severity: ERROR\n- Message: bad\n- Source: pyright\n- File: /p/a.py\n- Line: 4\n\n"
       "Context (around line 4):\n```\nl2\nl3\nl4\nl5\nl6\n```\n\nFix this."},
      {"at the start of the file fewer lines before",
       problem_row("ERROR", "bad", "/p/a.py", 1, "pyright"), text,
       "Problem:\n- Severity: ERROR\n- Message: bad\n- Source: pyright\n- File: /p/a.py\n- Line: 1\n\n"
       "Context (around line 1):\n```\nl1\nl2\nl3\n```\n\nFix this."},
      {"at the end fewer lines after",
       problem_row("ERROR", "bad", "/p/a.py", 7, "pyright"), text,
       "Problem:\n- Severity: ERROR\n- Message: bad\n- Source: pyright\n- File: /p/a.py\n- Line: 7\n\n"
       "Context (around line 7):\n```\nl5\nl6\nl7\n```\n\nFix this."},
      {"past the end no context block",
       problem_row("ERROR", "bad", "/p/a.py", 40, "pyright"), text,
       "Problem:\n- Severity: ERROR\n- Message: bad\n- Source: pyright\n- File: /p/a.py\n- Line: 40\n\nFix this."},
      {"line 0: no line field and no context; no source reads unknown; empty severity ERROR",
       problem_row("", "bad", "/p/a.py", 0, ""), text,
       "Problem:\n- Severity: ERROR\n- Message: bad\n- Source: unknown\n- File: /p/a.py\n\nFix this."},
      {"an unreadable file gives no context", problem_row("ERROR", "bad", "/p/a.py", 2, "ruff"), std::nullopt,
       "Problem:\n- Severity: ERROR\n- Message: bad\n- Source: ruff\n- File: /p/a.py\n- Line: 2\n\nFix this."},
      {"F841 of ruff gets the unused-variable hint (source and code in any case)",
       problem_row("WARNING", "f841: Local variable `app` is assigned to but never used", "/p/a.py", 0, "RUFF"), std::nullopt,
       "Problem:\n- Severity: WARNING\n- Message: f841: Local variable `app` is assigned to but never used\n"
       "- Source: RUFF\n- File: /p/a.py" + hint + "\n\nFix this."},
      {"the same message from pyright gets no hint",
       problem_row("WARNING", "F841: Local variable `app` is assigned to but never used", "/p/a.py", 0, "pyright"),
       std::nullopt,
       "Problem:\n- Severity: WARNING\n- Message: F841: Local variable `app` is assigned to but never used\n"
       "- Source: pyright\n- File: /p/a.py\n\nFix this."},
  };
  for (const Case& c : cases) EXPECT_EQ(test::text(problem_chat_payload(c.entry, c.file_text)), test::text(c.expected)) << c.why;
}

// The model names project files relative to the project; a full path in the
// request reads to it as a file to create somewhere else.
TEST(ProblemChatPayload, AFileInsideTheProjectIsNamedRelativeToIt) {
  test::TempDir base;
  // Only a path here; the folder comes into being with the first write below.
  const QString root = base.file("proj");
  base.write("proj/src/app.py", "x\n");
  base.write("proj-other/app.py", "x\n");  // a sibling whose name starts like the root
  base.write("outside.py", "x\n");
  const struct {
    const char* why;
    QString file;
    // No value stands for no open project, and then the path is shown as the row has it.
    std::optional<QString> root;
    QString shown;
  } cases[] = {
      {"inside: relative", root + "/src/app.py", root, "src/app.py"},
      {"the root given with a trailing slash", root + "/src/app.py", root + "/", "src/app.py"},
      {"a sibling folder with the root's name as prefix stays absolute", base.file("proj-other/app.py"), root,
       base.file("proj-other/app.py")},
      {"outside the project stays absolute", base.file("outside.py"), root, base.file("outside.py")},
      {"no project: as given", root + "/src/app.py", std::nullopt, root + "/src/app.py"},
      {"a relative row stays as it is", "src/app.py", root, "src/app.py"},
  };
  for (const auto& c : cases) {
    const QString payload = problem_chat_payload(problem_row("ERROR", "bad", c.file, 0, "pyright"), std::nullopt, c.root);
    // The newlines on both sides make this match the whole field. Without them a longer path that
    // merely begins with the expected one would pass too.
    EXPECT_TRUE(payload.contains("\n- File: " + c.shown + "\n")) << c.why << "\n" << test::text(payload);
  }
}

}  // namespace
}  // namespace zelo::diagnostics
