// Reading a project file's text up to a character limit: the read stops
// where the limit's characters end (an over-limit file is never read whole),
// and the text is what decoding the whole file and cutting it would give.
#include "core/assist/project/project_text_reader.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "core/common/text_utils.h"
#include "support/temp_dir.h"

using namespace zelo::assist::project;

namespace {

class ProjectTextReaderTest : public ::testing::Test {
 protected:
  struct Read {
    QString text;
    qint64 bytes = -1;
  };
  Read read(const QByteArray& content, qint64 limit) {
    const QString path = dir.write("f.txt", content);
    Read r;
    QString error;
    const auto text = read_project_text(QFileInfo(dir.path()).canonicalFilePath(), path, limit, &error, &r.bytes);
    EXPECT_TRUE(text.has_value()) << error.toStdString();
    r.text = text.value_or(QString());
    return r;
  }
  zelo::test::TempDir dir;
};

QByteArray repeated(const char* unit, int times) {
  QByteArray out;
  for (int i = 0; i < times; ++i) out += unit;
  return out;
}

}  // namespace

TEST_F(ProjectTextReaderTest, AnOverLimitFileIsReadOnlyAsFarAsTheLimit) {
  struct Case {
    const char* why;
    QByteArray content;
    qint64 limit;
    qint64 bytes;  // read
    int chars;     // in the text
  } cases[] = {
      {"ASCII: as many bytes as characters", repeated("x", 30000), 1000, 1000, 1000},
      {"two-byte letters", repeated("\xC3\xA7", 30000), 1000, 2000, 1000},
      {"four-byte emoji", repeated("\xF0\x9F\x98\x80", 3000), 50, 200, 50},
      {"a file under the limit is read whole", repeated("ab\xC3\xA7", 10), 1000, 40, 30},
      {"a limit far above a chunk", repeated("yz", 200000), 150000, 150000, 150000},
  };
  for (const auto& c : cases) {
    const auto r = read(c.content, c.limit);
    EXPECT_EQ(r.bytes, c.bytes) << c.why;
    EXPECT_EQ(zelo::common::cp_length(r.text), c.chars) << c.why;
  }
}

// Whatever the limit, and wherever it cuts a sequence or an invalid run,
// the text is the whole file decoded (invalid bytes dropped) and cut to the
// limit.
TEST_F(ProjectTextReaderTest, TheTextIsTheWholeDecodingCut) {
  const QByteArray content = repeated("a\xC3\xA7\xF0\x9F\x98\x80\xE2\x82\xAC\xFF\xC3z\xED\xA0\x80q\xF0\x9F", 40);
  const QString whole = decode_utf8_dropping_invalid(content);
  for (qint64 limit = 1; limit <= 200; ++limit) {
    const auto r = read(content, limit);
    EXPECT_EQ(r.text, zelo::common::cp_left(whole, limit)) << limit;
    EXPECT_LE(r.bytes, 4 * limit + 3) << limit;
  }
  EXPECT_EQ(read(content, 1 << 20).text, whole);
}

TEST_F(ProjectTextReaderTest, OnlyRegularFilesInsideTheProject) {
  const QString root = QFileInfo(dir.path()).canonicalFilePath() + "/project";
  zelo::test::TempDir outside;
  const QString secret = outside.write("secret.txt", "secret");
  ASSERT_TRUE(QDir().mkpath(root));
  ASSERT_TRUE(QFile::link(secret, root + "/link.txt"));
  QString error;
  EXPECT_FALSE(read_project_text(root, root + "/link.txt", 100, &error).has_value());
  EXPECT_EQ(error, "outside the project");
  EXPECT_FALSE(read_project_text(root, root, 100, &error).has_value());
  EXPECT_EQ(error, "not a regular file");
}
