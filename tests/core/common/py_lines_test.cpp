// Counting and slicing lines as Python's str.splitlines() does, without a
// list: always the same lines as py_splitlines.
#include <gtest/gtest.h>

#include "core/common/py_lines.h"
#include "core/common/text_utils.h"

namespace zelo::common {
namespace {

TEST(PyLines, CountAndSliceAgreeWithSplitlines) {
  const std::vector<QString> texts = {
      QString(),
      QStringLiteral("one"),
      QStringLiteral("a\nb\n"),
      QStringLiteral("a\r\nb\rc\n\nd"),
      QStringLiteral("\n\n"),
      QStringLiteral("a\x0b" "b\x0c" "c\x1c" "d\x1d" "e\x1e" "f"),
      QString::fromUtf8("nel\xc2\x85ls\xe2\x80\xa8ps\xe2\x80\xa9" "end\r"),
      QString::fromUtf8("ünïcödé ğış\nİ\r\n"),
  };
  for (const QString& text : texts) {
    const QStringList lines = py_splitlines(text);
    EXPECT_EQ(py_line_count(text), lines.size()) << text.toStdString();
    for (int first = 0; first <= lines.size(); ++first) {
      // last runs one past the line count to check that a range reaching beyond the end stops
      // there; first == last checks that an empty range gives an empty text.
      for (int last = first; last <= lines.size() + 1; ++last) {
        // Whatever break the text used, the slice has a plain LF between lines and none after the
        // last: [0, 2) of "a\r\nb\rc\n\nd" is "a\nb".
        EXPECT_EQ(py_line_range(text, first, last), lines.mid(first, last - first).join('\n'))
            << text.toStdString() << " [" << first << "," << last << ")";
      }
    }
  }
}

TEST(PyLines, Utf8BreakLengths) {
  const QByteArray bytes("a\r\nb\rc\xc2\x85" "d\xe2\x80\xa8" "e\xe2\x80\x9c" "f\xc2\xa0\n");
  std::vector<int> found;
  // Asks at every byte, also inside a break: CR LF at byte 1 gives 2 and its LF at byte 2 gives 1,
  // while byte 7, the second of the break at 6, gives 0.
  for (int i = 0; i < bytes.size(); ++i) found.push_back(utf8_py_break_length(bytes.constData(), bytes.size(), i));
  const std::vector<int> expected = {0, 2, 1, 0, 1, 0, 2, 0, 0, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  EXPECT_EQ(found, expected) << "CR LF is one break; a quotation mark or no-break space is none";
}

}  // namespace
}  // namespace zelo::common
