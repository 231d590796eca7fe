// The line ending a file uses on disk, from its first line break.
#include "core/workspace/line_ending.h"

#include <gtest/gtest.h>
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

}  // namespace
}  // namespace zelo::workspace
