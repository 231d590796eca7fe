// The kind of a text's line breaks, and the endings of a file put back after
// an edit of its LF form: by the model's road (a lone CR is part of its
// line) and by the editor's (a lone CR is a line break too).
#include "core/workspace/line_ending.h"

#include <gtest/gtest.h>
#include <random>

namespace zelo::workspace {
namespace {

TEST(LineEnding, EveryBreakOfATextTellsItsKind) {
  struct Case {
    const char* why;
    QString text;
    LineEnding ending;
  };
  const Case cases[] = {
      {"plain LF", "a\nb\n", LineEnding::LF},
      {"CR LF throughout", "a\r\nb\r\n", LineEnding::CRLF},
      {"lone CR throughout (old Mac files)", "a\rb\r", LineEnding::CR},
      {"CR LF and LF", "a\r\nb\n", LineEnding::Mixed},
      {"a break of another kind far down still makes it mixed", QString(500, 'x') + "\n" + QString(500, 'y') + "\r\n",
       LineEnding::Mixed},
      {"a lone CR among LF", "a\rb\nc", LineEnding::Mixed},
      {"no line break at all", "one line", LineEnding::LF},
      {"empty", "", LineEnding::LF},
      {"a CR before a CR LF is a lone CR", "x\r\r\n", LineEnding::Mixed},
  };
  for (const Case& c : cases) EXPECT_EQ(line_breaks_of(c.text), c.ending) << c.why;
  EXPECT_EQ(common::name_of(LineEnding::CRLF), "CRLF");
  EXPECT_EQ(common::name_of(LineEnding::Mixed), "Mixed");
}

QString lf_form(QString text) { return text.replace(QLatin1String("\r\n"), QLatin1String("\n")); }

TEST(LineEnding, AnEditKeepsTheEndingsOfTheLinesItLeavesAlone) {
  struct Case {
    const char* why;
    QString original;
    QString edited;  // an edit of the LF form
    QString written;
  };
  const Case cases[] = {
      {"LF only: as edited", "a\nb\n", "a\nB\nc\n", "a\nB\nc\n"},
      {"CR LF throughout: every break", "a\r\nb\r\n", "a\nB1\nB2\n", "a\r\nB1\r\nB2\r\n"},
      {"mixed: the changed line keeps its LF", "a\r\nb\nc\n", "a\nb\nC\n", "a\r\nb\nC\n"},
      {"replaced lines lend their endings in order, the last to the rest", "a\r\nb\nc\r\nd\n", "a\nX\nY\nZ\nd\n",
       "a\r\nX\nY\r\nZ\r\nd\n"},
      {"fewer lines than replaced", "a\nb\r\nc\nd\r\n", "a\nX\nd\n", "a\nX\r\nd\r\n"},
      {"an insertion takes the ending before it", "a\r\nb\nc\r\n", "a\nb\nnew\nc\n", "a\r\nb\nnew\nc\r\n"},
      {"an insertion at the top takes the ending after it", "a\r\nb\n", "top\na\nb\n", "top\r\na\r\nb\n"},
      {"a deletion leaves the rest as they were", "a\r\nb\nc\r\nd\n", "a\nd\n", "a\r\nd\n"},
      {"an unterminated last line replaced", "a\r\nb\nc", "a\nb\nC1\nC2", "a\r\nb\nC1\nC2"},
      {"a line break added to the unterminated last line", "a\r\nb\nc", "a\nb\nc\n", "a\r\nb\nc\n"},
      {"a lone CR is part of its line", "a\rb\r\nc\n", "a\rb\nC\n", "a\rb\r\nC\n"},
      {"a CR before a CR LF stays", "x\r\r\ny\n", "x\r\nY\n", "x\r\r\nY\n"},
      {"everything removed", "a\r\nb\n", "", ""},
      {"the first of two equal lines edited: the second keeps its ending", "}\r\n}\n", "E\n}\n", "E\r\n}\n"},
      {"the last of two equal lines edited", "L\n}\r\n}\nM\n", "L\n}\nE\nM\n", "L\n}\r\nE\nM\n"},
      {"repeated lines: the diff keeps each its own", "}\r\n}\n}\r\nx\n}\n", "}\n}\n}\nX\n}\n", "}\r\n}\n}\r\nX\n}\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    ASSERT_EQ(lf_form(c.written), c.edited) << "the fixture itself";
    EXPECT_EQ(with_line_endings_of(c.original, c.edited).toStdString(), c.written.toStdString());
  }
}

// Random files of mixed endings and random line edits of their LF form:
// the result always reads as the edit, an untouched file comes back as it
// was, and edits that replace lines one for one, few or very many, many of
// them beside runs of equal "}" lines, leave every other line's ending as
// it was.
TEST(LineEnding, RandomEditsOfMixedFilesChangeOnlyTheirLines) {
  for (const unsigned seed : {1u, 2u, 3u, 4u, 5u, 6u, 7u, 8u}) {
    SCOPED_TRACE(seed);
    std::mt19937 rng(seed);
    const int lines = seed % 2 ? 40 : 3000;
    QString original;
    QStringList bodies;
    std::vector<bool> crlf;
    for (int i = 0; i < lines; ++i) {
      const unsigned kind = rng() % 10;
      bodies << (kind < 2 ? QStringLiteral("}") : kind == 2 ? QStringLiteral("lone\rCR %1").arg(i) : QStringLiteral("line %1").arg(i));
      crlf.push_back(rng() % 2);
      original += bodies.back() + (crlf.back() ? "\r\n" : "\n");
    }
    EXPECT_EQ(with_line_endings_of(original, lf_form(original)), original);

    // Edits far apart: each replaces one line by one, so the endings of all
    // lines stay where they were.
    QStringList edited = bodies;
    const int edits = seed % 2 ? 3 : (seed == 4 ? 1500 : 30);
    for (int e = 0; e < edits; ++e) edited[static_cast<int>(rng() % lines)] = QStringLiteral("edited %1").arg(e);
    QString edited_lf;
    QString expected;
    for (int i = 0; i < lines; ++i) {
      edited_lf += edited[i] + "\n";
      expected += edited[i] + (crlf[static_cast<size_t>(i)] ? "\r\n" : "\n");
    }
    const QString written = with_line_endings_of(original, edited_lf);
    EXPECT_EQ(lf_form(written), edited_lf);
    EXPECT_TRUE(written == expected);
  }
}

// The editor reads a lone CR as a line break too: each line of its edit
// takes back its own break, whichever of the three it was.
TEST(LineEnding, TheEditorsEditKeepsLoneCrBreaks) {
  struct Case {
    const char* why;
    QString original;
    QString edited;  // an edit of the editor's form (every break LF)
    QString written;
  };
  const Case cases[] = {
      {"lone CR throughout: every break", "a\rb\r", "a\nB\nc\n", "a\rB\rc\r"},
      {"three kinds: the untouched lines keep theirs", "a\rb\r\nc\nd", "a\nb\nC\nd", "a\rb\r\nC\nd"},
      {"a word typed at the end", "a\r\nb\rc\n", "a\nb\nc\nword", "a\r\nb\rc\nword"},
      {"an inserted line takes the break before it", "a\rb\r\n", "a\nnew\nb\n", "a\rnew\rb\r\n"},
      {"CR LF and LF only: as the model's road", "a\r\nb\n", "a\nB\n", "a\r\nB\n"},
      {"no break at all", "abc", "abc\nd", "abc\nd"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(with_line_breaks_of(c.original, c.edited).toStdString(), c.written.toStdString());
  }
  // Unedited, every file comes back as it was.
  for (const Case& c : cases) {
    QString editor_form = c.original;
    editor_form.replace(QLatin1String("\r\n"), QLatin1String("\n")).replace(QLatin1Char('\r'), QLatin1Char('\n'));
    EXPECT_EQ(with_line_breaks_of(c.original, editor_form), c.original) << c.why;
  }
}

}  // namespace
}  // namespace zelo::workspace
