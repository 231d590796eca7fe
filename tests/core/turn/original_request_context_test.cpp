// The request excerpt the follow-up prompts quote and the request tests.
#include <gtest/gtest.h>

#include "core/common/text_utils.h"
#include "core/turn/original_request_context.h"

namespace zelo::turn {
namespace {

TEST(OriginalRequestContextTest, ALongRequestKeepsItsHeadAndTailWithinTheMaximum) {
  struct Row {
    const char* why;
    QString request;
    // 0 stands for no maximum given, in which case the budget sets the limit.
    int64_t max;
    int64_t budget;
    QString expected;
  };
  const QString head = QString("h").repeated(2500);
  const QString tail = QString("t").repeated(2500);
  // The head takes half the limit and the tail the other half less the 5 characters of the
  // separator: at 2800 that is 1400 + 5 + 1395. At a limit of 4 the head gets 2 and nothing is
  // left for a tail, so the result, at 7 characters, is longer than the limit.
  const std::vector<Row> rows = {
      {"empty", "   ", 0, 2800, ""},
      {"within the budget: whole, trimmed", "  ask  ", 0, 2800, "ask"},
      {"5000 at budget 2800", head + tail, 0, 2800, QString("h").repeated(1400) + "\n...\n" + QString("t").repeated(1395)},
      {"a given maximum wins over the budget", head + tail, 20, 2800,
       QString("h").repeated(10) + "\n...\n" + QString("t").repeated(5)},
      {"white space at the cut is removed", "aaaa  " + QString("x").repeated(20) + "  b", 13, 0, "aaaa\n...\nb"},
      {"a maximum below the separator keeps only the head", QString("z").repeated(20), 4, 0, "zz\n...\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    EXPECT_EQ(_get_original_request_context(row.request, row.max, row.budget), row.expected);
  }
}

TEST(OriginalRequestContextTest, AMegabyteRequestWithAnEmojiAtTheCutIsCutByCodePoints) {
  // The emoji is code point 1399, the last one of the head, and the first
  // of the tail's mirror position.
  const QString emoji = QString::fromUtf8("😀");
  // A QString stores this emoji as two units. Counting units would cut between them at 1400;
  // counting code points keeps the emoji whole at the end of the head and at the start of the
  // tail.
  QString request = QString("a").repeated(1399) + emoji + QString("m").repeated(1024 * 1024) + emoji +
                    QString("z").repeated(1394);
  const QString excerpt = _get_original_request_context(request, 0, 2800);
  EXPECT_EQ(common::cp_length(excerpt), 2800);
  EXPECT_TRUE(excerpt.startsWith(QString("a").repeated(1399) + emoji + "\n...\n"));
  EXPECT_TRUE(excerpt.endsWith("\n...\n" + emoji + QString("z").repeated(1394)));
  EXPECT_EQ(excerpt.toUtf8().size(), 2800 - 2 + 8);  // each emoji 1 code point, 4 bytes
}

TEST(OriginalRequestContextTest, ASingleFileRequestNamesHtmlAndOneOfItsCues) {
  struct Row {
    const char* request;
    bool single;
  };
  // Both parts are needed: html in either letter case, and a wording for one file. The Python row
  // has the wording without html, the three-page row has html without the wording.
  const std::vector<Row> rows = {
      {"Tek HTML dosyası olarak portfolyo yap", true},
      {"single-page html landing", true},
      {"Bir single file HTML oyun", true},
      {"tek dosya halinde index.html", true},
      {"a single file python script", false},  // no html
      {"index.html, about.html and contact.html", false},
      {"", false},
  };
  for (const Row& row : rows) EXPECT_EQ(_is_single_file_placeholder_request(row.request), row.single) << row.request;
}

TEST(OriginalRequestContextTest, TaskTextsAreTrimmedAndEmptyOnesDropped) {
  EXPECT_EQ(_normalize_tasks_for_request({"  a ", "", "  ", "b"}), (QStringList{"a", "b"}));
}

}  // namespace
}  // namespace zelo::turn
