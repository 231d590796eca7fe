// The line ending a file uses on disk, from its first line break; and the
// endings of a file put back after an edit of its LF form.
#include "core/workspace/line_ending.h"

#include <gtest/gtest.h>
#include <random>
#include <sys/stat.h>

#include "support/temp_dir.h"

namespace zelo::workspace {
namespace {

TEST(LineEnding, TheFirstLineBreakDecides) {
  struct Case {
    const char* why;
    QByteArray head;
    LineEnding ending;
  };
  const Case cases[] = {
      {"plain LF", "a\nb\n", LineEnding::LF},
      {"CR LF", "a\r\nb\r\n", LineEnding::CRLF},
      {"mixed: the first wins", "a\r\nb\n", LineEnding::CRLF},
      {"mixed the other way", "a\nb\r\n", LineEnding::LF},
      {"no line break at all", "one line", LineEnding::LF},
      {"empty", "", LineEnding::LF},
      {"a lone CR is not a CR LF", "a\rb\nc", LineEnding::LF},
      {"a line break first", "\nx", LineEnding::LF},
  };
  for (const Case& c : cases) EXPECT_EQ(line_ending_of(c.head), c.ending) << c.why;
  EXPECT_EQ(common::name_of(LineEnding::CRLF), "CRLF");
}

TEST(LineEnding, FilesAreReadFromDisk) {
  test::TempDir dir;
  EXPECT_EQ(file_line_ending(dir.write("crlf.txt", "x = 1\r\ny = 2\r\n")), LineEnding::CRLF);
  EXPECT_EQ(file_line_ending(dir.write("lf.txt", "x = 1\n")), LineEnding::LF);
  // Only the head of a file is read: a first line break after 64 KiB is not
  // looked for.
  EXPECT_EQ(file_line_ending(dir.write("long.txt", QByteArray(70'000, 'x') + "\r\n")), LineEnding::LF);
  EXPECT_EQ(file_line_ending(dir.write("head.txt", QByteArray(60'000, 'x') + "\r\n")), LineEnding::CRLF);
  EXPECT_EQ(file_line_ending(dir.file("missing.txt")), LineEnding::LF);
  EXPECT_EQ(file_line_ending(dir.path()), LineEnding::LF) << "a folder";
  const QString fifo = dir.file("fifo");
  ASSERT_EQ(::mkfifo(fifo.toUtf8().constData(), 0600), 0);
  EXPECT_EQ(file_line_ending(fifo), LineEnding::LF) << "never waits on a FIFO";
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

}  // namespace
}  // namespace zelo::workspace
