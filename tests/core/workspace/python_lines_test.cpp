// Lines as Python's str.splitlines counts them, through the scanner's index
// and the gateway's ranged read: the same lines whatever the file's breaks,
// its size, or where a read block ends.
#include <gtest/gtest.h>

#include "core/common/text_utils.h"
#include "core/workspace/fast_file_scanner.h"
#include "core/workspace/file_manager.h"
#include "support/temp_dir.h"

namespace zelo::workspace {
namespace {

// No members of its own: the tests reach files through the `project` directory that the base
// fixture provides.
class PythonLinesTest : public test::TempProjectTest {};

// Every way a line may end, repeated until the file passes `size` bytes.
QByteArray mixed_breaks(int size) {
  // Nine breaks in rotation. CR LF must count as one break, and the last three take two or three
  // bytes in UTF-8, so a scan for single bytes would miss them.
  const QByteArray breaks[] = {"\n", "\r\n", "\r", "\x0b", "\x0c", "\x1c", "\xc2\x85", "\xe2\x80\xa8", "\xe2\x80\xa9"};
  QByteArray out;
  for (int i = 0; out.size() < size; ++i) {
    out += "satır ";
    // The running number makes each line different, so a range that is off by one line cannot
    // compare equal.
    out += QByteArray::number(i);
    out += breaks[i % 9];
  }
  return out;
}

// Checks the scanner against `py_splitlines` over the same text. Ranges count from 0 and exclude
// `last`, so {3, 17} is the fourth to the seventeenth line.
void expect_same_lines(FastFileScanner& scanner, const QString& text) {
  const QStringList lines = common::py_splitlines(text);
  ASSERT_EQ(scanner.python_line_count(), lines.size());
  // Short files push these ranges out of bounds on purpose. With two lines, {3, 17} starts past
  // the end and must give an empty text, and the fourth range is {-1, 7}, which `mid` clips to
  // both lines.
  for (const auto& [first, last] : std::vector<std::pair<int, int>>{
           {0, 1}, {0, 5}, {3, 17}, {lines.size() - 3, lines.size() + 5}, {lines.size() / 2, lines.size() / 2 + 120}}) {
    EXPECT_EQ(scanner.get_python_lines(first, last), lines.mid(first, last - first).join('\n')) << first << "," << last;
  }
}

TEST_F(PythonLinesTest, TheScannerCountsEveryPythonLineBreak) {
  for (const QByteArray& content : {QByteArray("a\nb\r\nc\n"), QByteArray("a\rb\rc"), mixed_breaks(5000),
                                    QByteArray("\xEF\xBB\xBFmarked\nline\n")}) {
    FastFileScanner scanner(project.write("f.txt", content));
    QString text = QString::fromUtf8(content);
    // The scanner leaves the byte-order mark out of the first line, so the expected text must not
    // hold one either.
    if (text.startsWith(QChar(0xFEFF))) text.remove(0, 1);
    expect_same_lines(scanner, text);
  }
  FastFileScanner empty(project.write("empty.txt", ""));
  EXPECT_EQ(empty.python_line_count(), 0);
  EXPECT_EQ(empty.get_python_lines(0, 3), QString());
}

TEST_F(PythonLinesTest, BreaksCutByAReadBlockAreFound) {
  // The index reads 4 MiB at a time: put a CR LF pair, a lone CR and a line
  // separator across block ends.
  constexpr int kBlock = 1 << 22;
  for (const QByteArray& tail : {QByteArray("\r\nz\n"), QByteArray("\rz\n"), QByteArray("\xe2\x80\xa8z\n")}) {
    // One byte short of a block, so the tail's first byte is the block's last and the rest falls
    // in the next: CR is parted from LF, and 0xE2 from 0x80 0xA8.
    QByteArray content(kBlock - 1, 'x');
    content += tail;
    FastFileScanner scanner(project.write("block.txt", content));
    const QStringList lines = common::py_splitlines(QString::fromUtf8(content));
    EXPECT_EQ(scanner.python_line_count(), lines.size()) << tail.toHex().toStdString();
    // Counting the split CR LF as two breaks would leave an empty line here and move "z" to index
    // 2.
    EXPECT_EQ(scanner.get_python_lines(1, 2), QStringLiteral("z"));
  }
}

TEST_F(PythonLinesTest, TheGatewayReadsRangesOfSmallAndLargeFilesAlike) {
  FileManager files(project.path());
  const QByteArray content = mixed_breaks(3 * 1024 * 1024);  // above the default chunk size
  project.write("big.txt", content);
  project.write("small.txt", content.left(4000));
  for (const QString& name : {QStringLiteral("big.txt"), QStringLiteral("small.txt")}) {
    SCOPED_TRACE(name.toStdString());
    // The cut at 4000 bytes may fall inside a line or a character, so the expected lines come from
    // the file as stored, not from `content`.
    const QStringList lines = common::py_splitlines(QString::fromUtf8(project.read(name)));
    // Unlike the scanner's ranges, these count from 1 and include the last line: 40 to 159 is 120
    // lines, hence `mid(39, 120)` below.
    const auto middle = files.read_file_lines(name, 40, 159);
    ASSERT_TRUE(middle) << middle.error().toStdString();
    EXPECT_EQ(middle->total_lines, lines.size());
    EXPECT_EQ(middle->first_line, 40);
    EXPECT_EQ(middle->last_line, 159);
    EXPECT_EQ(middle->text, lines.mid(39, 120).join('\n'));
    const auto past_end = files.read_file_lines(name, lines.size() + 50, lines.size() + 80);
    ASSERT_TRUE(past_end);
    EXPECT_EQ(past_end->first_line, lines.size()) << "the start is clamped to the last line";
    EXPECT_EQ(past_end->text, lines.last());
  }
  project.write("empty.txt", "");
  const auto empty = files.read_file_lines("empty.txt", 1, 10);
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->total_lines, 0);
  // With no line to clamp to, the first line is reported as 0 though 1 was asked for, and the read
  // still succeeds.
  EXPECT_EQ(empty->first_line, 0);
  EXPECT_FALSE(files.read_file_lines("../outside.txt", 1, 2));
  EXPECT_FALSE(FileManager().read_file_lines(project.file("big.txt"), 1, 2)) << "no project: the agent reads nothing";
}

}  // namespace
}  // namespace zelo::workspace
