// Syntax colours read back from offscreen documents: the colour at the
// offsets of keywords, strings, docstrings, comments and numbers; the
// definition chosen for a file; colours that follow edits; large and hostile
// files coloured in slices without colouring everything at once.
#include <QCoreApplication>
#include <QPlainTextDocumentLayout>
#include <QPlainTextEdit>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextLayout>
#include <gtest/gtest.h>
#include <limits>

#include "support/qt_text.h"
#include "ui/editor/syntax_highlighter.h"

namespace zelo::test {
namespace {

using ui::editor::SyntaxHighlighter;

constexpr const char* kKeyword = "#569cd6";
constexpr const char* kImport = "#c586c0";
constexpr const char* kType = "#4ec9b0";
constexpr const char* kString = "#ce9178";
constexpr const char* kNumber = "#b5cea8";
constexpr const char* kComment = "#6a9955";
constexpr const char* kOperator = "#d4d4d4";
constexpr const char* kPlain = "";

// The colour the highlighter gave the character at `position` ("" for none).
QString colour_at(const QTextDocument& doc, int position) {
  const QTextBlock block = doc.findBlock(position);
  const int column = position - block.position();
  for (const QTextLayout::FormatRange& range : block.layout()->formats()) {
    if (column >= range.start && column < range.start + range.length) return range.format.foreground().color().name();
  }
  return QString();
}

// Every block's colours, as "line: start+length colour" entries.
QStringList all_colours(const QTextDocument& doc) {
  QStringList out;
  for (QTextBlock block = doc.begin(); block.isValid(); block = block.next()) {
    for (const QTextLayout::FormatRange& r : block.layout()->formats()) {
      out << QStringLiteral("%1: %2+%3 %4")
                 .arg(block.blockNumber())
                 .arg(r.start)
                 .arg(r.length)
                 .arg(r.format.foreground().color().name());
    }
  }
  return out;
}

// A document laid out as the editor lays out its own (a plain-text layout,
// without which a document reports no edits).
class PlainDocument final : public QTextDocument {
 public:
  PlainDocument() { setDocumentLayout(new QPlainTextDocumentLayout(this)); }
};

// Runs the event loop until every block is coloured (the idle slices are
// zero-time timers; nothing here waits on the clock).
void finish(const SyntaxHighlighter& h) {
  for (int turn = 0; turn < 1000000 && h.colouring_pending(); ++turn) QCoreApplication::processEvents();
  ASSERT_FALSE(h.colouring_pending());
}

// A text coloured to its last line as a file of `filename` (none: Python),
// the highlighter built on the text already there.
struct Coloured {
  explicit Coloured(const QString& text, const QString& filename = QString()) {
    doc.setPlainText(text);
    h = std::make_unique<SyntaxHighlighter>(&doc);
    if (!filename.isEmpty()) h->highlight(filename);
    finish(*h);
  }
  PlainDocument doc;
  std::unique_ptr<SyntaxHighlighter> h;
};

int offset_of(const QString& text, const QString& needle, int nth = 0) {
  int at = -1;
  for (int i = 0; i <= nth; ++i) {
    at = text.indexOf(needle, at + 1);
    if (at < 0) ADD_FAILURE() << "no " << needle.toStdString();
  }
  return at;
}

struct ColourRow {
  const char* needle;
  int nth;  // which occurrence
  const char* colour;
  const char* why;
};

void expect_colours(const QTextDocument& doc, const std::vector<ColourRow>& rows) {
  const QString text = doc.toPlainText();
  for (const ColourRow& row : rows) {
    const int at = offset_of(text, QString::fromUtf8(row.needle), row.nth);
    EXPECT_EQ(zelo::test::text(colour_at(doc, at)), row.colour) << row.needle << " (" << row.why << ")";
  }
}

const char* const kPythonSample =
    "\"\"\"Module docstring.\n"
    "\n"
    "# not a comment inside the docstring\n"
    "\"\"\"\n"
    "import os\n"
    "\n"
    "\n"
    "def area(r):\n"
    "    '''One-line docstring.'''\n"
    "    s = \"text\"  # trailing comment\n"
    "    label = 'x'\n"
    "    return 3.14 * r ** 2 + 0x1F + len(s)\n"
    "r'''raw docstring'''  # after it\n";

TEST(SyntaxHighlighter, PythonKeywordsStringsDocstringsCommentsAndNumbersTakeTheirColours) {
  Coloured c(QString::fromUtf8(kPythonSample));
  EXPECT_EQ(zelo::test::text(c.h->definition_name()), "Python");
  expect_colours(c.doc, {
                          {"Module", 0, kString, "a docstring is a string, not a comment"},
                          {"# not a comment", 0, kString, "a # inside a docstring is the docstring's"},
                          {"\"\"\"", 1, kString, "the closing quotes on a line of their own"},
                          {"import", 0, kImport, "import"},
                          {"os", 0, kPlain, "a plain name"},
                          {"def", 0, kKeyword, "keyword"},
                          {"area", 0, kPlain, "a defined name keeps the editor's colour"},
                          {"'''One", 0, kString, "a one-line docstring"},
                          {"\"text\"", 0, kString, "string"},
                          {"# trailing", 0, kComment, "a # comment after code"},
                          {"'x'", 0, kString, "single-quoted string"},
                          {"return", 0, kKeyword, "control flow"},
                          {"3.14", 0, kNumber, "float"},
                          {"0x1F", 0, kNumber, "hex"},
                          {"*", 0, kOperator, "operator"},
                          {"len", 0, kType, "built-in"},
                          {"r'''raw", 0, kString, "a prefixed docstring"},
                          {"# after it", 0, kComment, "a comment after a docstring closed on its line"},
                      });
}

TEST(SyntaxHighlighter, AOneQuoteDocstringContinuedOnTheNextLineStaysAString) {
  Coloured c(QStringLiteral("'first \\\nsecond'  # real comment\n# next\n"));
  expect_colours(c.doc, {{"second'", 0, kString, "the continued docstring"},
                       {"# real", 0, kComment, "a comment after it closed"},
                       {"# next", 0, kComment, "the next line"}});
}

TEST(SyntaxHighlighter, LeadingBlankLinesShiftNothing) {
  Coloured c(QStringLiteral("\n\n\nimport os\nx = 1  # c\n"));
  expect_colours(c.doc,
                 {{"import", 0, kImport, "line 4"}, {"1", 0, kNumber, "line 5"}, {"# c", 0, kComment, "line 5"}});
  for (int line = 0; line < 3; ++line) EXPECT_TRUE(c.doc.findBlockByNumber(line).layout()->formats().isEmpty());
}

TEST(SyntaxHighlighter, DefinitionComesFromTheFileNameElseTheLanguageElsePython) {
  struct Row {
    const char* filename;
    const char* language;
    const char* definition;
  };
  const std::vector<Row> rows = {
      {"", "", "Python"},                         // nothing given
      {"notes.unknownext", "", "Python"},         // an extension nobody knows
      {"/src/app.js", "", "JavaScript"},          // by file name
      {"", "javascript", "JavaScript"},           // a language name in lower case
      {"x.nothing", "JavaScript", "JavaScript"},  // the name fails, the language holds
      {"/proj/CMakeLists.txt", "", "CMake"},      // a whole-name pattern
      {"Makefile", "", "Makefile"},               // no extension at all
      {"README.txt", "Python", ""},               // plain text, whatever the language
  };
  for (const Row& row : rows) {
    PlainDocument doc;
    SyntaxHighlighter h(&doc);
    h.highlight(QString::fromUtf8(row.filename), QString::fromUtf8(row.language));
    EXPECT_EQ(zelo::test::text(h.definition_name()), row.definition) << row.filename << " / " << row.language;
  }
}

TEST(SyntaxHighlighter, PlainTextFilesCarryNoColours) {
  Coloured c(QStringLiteral("import os  # not code\nfor x in y: 1\n"), QStringLiteral("notes.txt"));
  EXPECT_EQ(texts(all_colours(c.doc)), std::vector<std::string>());
}

TEST(SyntaxHighlighter, AJavaScriptFileKeepsItsColoursAfterEdits) {
  Coloured c(QStringLiteral("const limit = 42; // note\nfunction greet(name) {\n  return \"hi \" + name;\n}\n"),
             QStringLiteral("app.js"));
  PlainDocument& doc = c.doc;
  SyntaxHighlighter& h = *c.h;
  const std::vector<ColourRow> js = {
      {"const", 0, kKeyword, "keyword"},
      {"42", 0, kNumber, "number"},
      {"// note", 0, kComment, "a // comment (Python would see an operator)"},
      {"function", 0, kKeyword, "keyword"},
      {"\"hi \"", 0, kString, "string"},
  };
  expect_colours(doc, js);

  // A line typed at the top, then a comment typed at the end of a line.
  QTextCursor cursor(&doc);
  cursor.insertText(QStringLiteral("let a = 'x';\n"));
  cursor.movePosition(QTextCursor::EndOfBlock);
  cursor.insertText(QStringLiteral(" // added"));
  // The 300 ms colouring pass with the same file changes nothing.
  h.highlight(QStringLiteral("app.js"));
  finish(h);
  expect_colours(doc, js);
  expect_colours(doc, {{"let", 0, kKeyword, "typed keyword"},
                       {"'x'", 0, kString, "typed string"},
                       {"// added", 0, kComment, "typed comment"}});
  EXPECT_EQ(zelo::test::text(h.definition_name()), "JavaScript");
}

TEST(SyntaxHighlighter, HighlightWithTheSameDefinitionIsANoOpAndAnotherRecolours) {
  Coloured c(QStringLiteral("x = 1  # c\n// y\n"));
  PlainDocument& doc = c.doc;
  SyntaxHighlighter& h = *c.h;
  std::vector<int> states;
  for (QTextBlock b = doc.begin(); b.isValid(); b = b.next()) states.push_back(b.userState());
  h.highlight(QStringLiteral("other.py"));
  EXPECT_FALSE(h.colouring_pending());
  std::vector<int> after;
  for (QTextBlock b = doc.begin(); b.isValid(); b = b.next()) after.push_back(b.userState());
  EXPECT_EQ(after, states);

  h.highlight(QStringLiteral("main.c"));
  finish(h);
  expect_colours(doc, {{"// y", 0, kComment, "a C comment now"}});
  EXPECT_NE(colour_at(doc, 7), QString::fromLatin1(kComment)) << "# is no comment in C";
}

// The reference: the same text coloured from scratch.
QStringList fresh_colours(const QString& text, const QString& filename = QString()) {
  return all_colours(Coloured(text, filename).doc);
}

QString numbered_lines(int count, const QString& line) {
  QString text;
  for (int i = 0; i < count; ++i) text += line.arg(i) + QLatin1Char('\n');
  return text;
}

TEST(SyntaxHighlighter, ALargeFileIsColouredFirstScreenFirstThenInIdleSlices) {
  // An unclosed triple-quoted string at the top of 10,000 lines.
  const QString text = QStringLiteral("\"\"\"\n") + numbered_lines(10000, QStringLiteral("value_%1 = %1  # note"));
  PlainDocument doc;
  SyntaxHighlighter h(&doc);
  doc.setPlainText(text);
  // Right after the load only the first screen carries colours.
  EXPECT_EQ(zelo::test::text(colour_at(doc, doc.findBlockByNumber(1).position())), kString);
  EXPECT_TRUE(doc.lastBlock().previous().layout()->formats().isEmpty());
  EXPECT_TRUE(h.colouring_pending());
  finish(h);
  // Everything after the open quote is inside the string.
  EXPECT_EQ(zelo::test::text(colour_at(doc, doc.lastBlock().previous().position())), kString);

  // Closing the string recolours the whole file, again in slices.
  QTextCursor cursor(doc.findBlockByNumber(1));
  cursor.insertText(QStringLiteral("\"\"\"\n"));
  EXPECT_TRUE(h.colouring_pending());
  finish(h);
  const QTextBlock last = doc.lastBlock().previous();
  EXPECT_EQ(colour_at(doc, last.position() + last.text().indexOf(QLatin1String("# note"))),
            QString::fromLatin1(kComment));
  EXPECT_EQ(texts(all_colours(doc)), texts(fresh_colours(doc.toPlainText())));
}

// Edits that land while slices are still pending, in several places and in
// several orders, end in the colours of the final text coloured afresh.
TEST(SyntaxHighlighter, EditsDuringPendingSlicesEndInTheColoursOfAFreshStart) {
  struct Edit {
    int line;
    const char* insert;  // inserted at the start of the line
    bool run_a_slice;    // let one turn of the event loop run afterwards
  };
  const std::vector<std::vector<Edit>> scripts = {
      // Open a string far below the first screen, then another above it.
      {{600, "\"\"\"", false}, {300, "'''", false}},
      // Open, run a little, close again further down, delete-and-retype.
      {{10, "\"\"\"", true}, {900, "\"\"\"\n", true}, {450, "# \"\"\"\n", false}},
      // Lines added and removed above pending work.
      {{700, "\"\"\"", false}, {5, "x = 1\ny = 2\nz = 3\n", true}, {2, "", false}},
  };
  for (std::size_t s = 0; s < scripts.size(); ++s) {
    PlainDocument doc;
    doc.setPlainText(numbered_lines(1000, QStringLiteral("item_%1 = 'text'  # line %1")));
    SyntaxHighlighter h(&doc);
    for (const Edit& edit : scripts[s]) {
      QTextCursor cursor(doc.findBlockByNumber(edit.line));
      if (QByteArray(edit.insert).isEmpty()) {
        // Remove the whole line.
        cursor.movePosition(QTextCursor::NextBlock, QTextCursor::KeepAnchor);
        cursor.removeSelectedText();
      } else {
        cursor.insertText(QString::fromUtf8(edit.insert));
      }
      if (edit.run_a_slice) QCoreApplication::processEvents();
    }
    finish(h);
    EXPECT_EQ(texts(all_colours(doc)), texts(fresh_colours(doc.toPlainText()))) << "script " << s;
  }
}

TEST(SyntaxHighlighter, AVeryLongLineIsLeftUncolouredAndTheNextLinesStillAreColoured) {
  const QString long_line = QStringLiteral("x = \"") + QString(1000000, QLatin1Char('a')) + QStringLiteral("\"");
  PlainDocument doc;
  SyntaxHighlighter h(&doc);
  doc.setPlainText(QStringLiteral("import os\n") + long_line + QStringLiteral("\n# after\ny = 2\n"));
  finish(h);
  EXPECT_TRUE(doc.findBlockByNumber(1).layout()->formats().isEmpty());
  expect_colours(doc,
                 {{"import", 0, kImport, "before"}, {"# after", 0, kComment, "after"}, {"2", 0, kNumber, "after"}});
}

TEST(SyntaxHighlighter, NulBytesAndReplacementCharactersDoNotDisturbTheColours) {
  // What a file of invalid UTF-8 with NUL bytes reads as.
  const char raw[] = "x = 1\0\0  # c\ny = '\xff\xfe'\n\0\0\nimport os\n";
  const QString text = QString::fromUtf8(raw, sizeof(raw) - 1);
  Coloured c(text);
  const PlainDocument& doc = c.doc;
  expect_colours(doc, {{"1", 0, kNumber, "before the NULs"},
                       {"# c", 0, kComment, "after the NULs"},
                       {"'", 0, kString, "a string of replacement characters"}});
  EXPECT_EQ(zelo::test::text(colour_at(doc, text.indexOf(QLatin1String("import")))), kImport)
      << "a line of NULs before";
}

TEST(SyntaxHighlighter, FinishedSignalFollowsTheLastSlice) {
  PlainDocument doc;
  SyntaxHighlighter h(&doc);
  int finished = 0;
  QObject::connect(&h, &SyntaxHighlighter::colouring_finished, [&] { ++finished; });
  doc.setPlainText(numbered_lines(3000, QStringLiteral("a_%1 = %1")));
  finish(h);
  EXPECT_EQ(finished, 1);
}

TEST(SyntaxHighlighter, TheViewsFirstScreenIsColouredAtOnce) {
  QPlainTextEdit view;
  view.resize(400, 300);
  view.show();
  SyntaxHighlighter h(&view);
  // Which lines count as the first screen, whatever the machine's speed.
  h.set_edit_time_cap(std::numeric_limits<qint64>::max() / 2);
  view.setPlainText(numbered_lines(5000, QStringLiteral("v_%1 = %1  # c")));
  const QTextBlock visible_last = view.cursorForPosition(QPoint(0, view.viewport()->height() - 2)).block();
  EXPECT_FALSE(visible_last.layout()->formats().isEmpty());
  EXPECT_TRUE(h.colouring_pending());
  finish(h);
  EXPECT_FALSE(view.document()->lastBlock().previous().layout()->formats().isEmpty());
}

TEST(SyntaxHighlighter, UndoAndRedoKeepTheColoursInStep) {
  Coloured c(numbered_lines(400, QStringLiteral("n_%1 = %1")));
  PlainDocument& doc = c.doc;
  SyntaxHighlighter& h = *c.h;
  const QStringList before = all_colours(doc);
  QTextCursor(&doc).insertText(QStringLiteral("\"\"\"\n"));
  finish(h);
  doc.undo();
  finish(h);
  EXPECT_EQ(texts(all_colours(doc)), texts(before));
  doc.redo();
  finish(h);
  EXPECT_EQ(texts(all_colours(doc)), texts(fresh_colours(doc.toPlainText())));
}

}  // namespace
}  // namespace zelo::test
