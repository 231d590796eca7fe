#include "core/common/regex_factory.h"

#include <gtest/gtest.h>

using namespace zelo::common;

TEST(RegexFactory, WordBoundariesCountTurkishLetters) {
  struct Case {
    const char* pattern;
    const char* text;
    bool found;
  } cases[] = {
      {R"(\bçay\b)", "bir çay lütfen", true},
      {R"(\bçay\b)", "çaylar", false},
      {R"(\bdosya\b)", "dosyayı", false},
      {R"(\w+)", "ğüşiöç", true},
      {R"(^\w+$)", "iletişim", true},
      {R"(\d+)", "٣", true},  // Unicode digits, as in Python 3
  };
  for (const auto& c : cases) {
    const auto re = make_regex(QString::fromUtf8(c.pattern));
    ASSERT_TRUE(re.isValid()) << c.pattern;
    EXPECT_EQ(re_search(re, QString::fromUtf8(c.text)).hasMatch(), c.found) << c.pattern << " / " << c.text;
  }
}

TEST(RegexFactory, FlagsAndPythonSyntax) {
  const auto named = make_regex(R"((?P<tool>[a-z_]+)\s*=\s*(?P=tool))");
  const auto m = re_search(named, "x read_file = read_file");
  ASSERT_TRUE(m.hasMatch());
  EXPECT_EQ(m.captured("tool"), "read_file");

  EXPECT_FALSE(re_search(make_regex("a.b"), "a\nb").hasMatch());
  EXPECT_TRUE(re_search(make_regex("a.b", RegexFlag::DotAll), "a\nb").hasMatch());
  EXPECT_TRUE(re_search(make_regex("ÇAY", RegexFlag::IgnoreCase), QString::fromUtf8("çay")).hasMatch());
  EXPECT_TRUE(re_search(make_regex("^b$", RegexFlag::Multiline), "a\nb\nc").hasMatch());
  // Python's \Z is the very end; a final newline does not count.
  EXPECT_FALSE(re_search(make_regex(R"(abc\Z)"), "abc\n").hasMatch());
  EXPECT_TRUE(re_search(make_regex(R"(abc\Z)"), "abc").hasMatch());
  // An escaped backslash before Z stays a literal backslash and Z.
  EXPECT_TRUE(re_search(make_regex(R"(a\\Z)"), R"(a\Z)").hasMatch());
}

TEST(RegexFactory, MatchFullmatchSubFindall) {
  const auto re = make_regex(R"(\d+)");
  EXPECT_FALSE(re_match(re, "a12").hasMatch());
  EXPECT_TRUE(re_match(re, "a12", 1).hasMatch());
  EXPECT_TRUE(re_fullmatch(re, "123"));
  EXPECT_FALSE(re_fullmatch(re, "123a"));
  EXPECT_EQ(re_sub_literal(re, "a1b22c", "#"), "a#b#c");
  EXPECT_EQ(re_findall(re, "a1b22c333"), QStringList({"1", "22", "333"}));
}

TEST(RegexFactory, InvalidPatternMatchesNothing) {
  const auto re = make_regex("(unclosed");
  EXPECT_FALSE(re.isValid());
  EXPECT_FALSE(re_search(re, "(unclosed").hasMatch());
}

namespace {

// Records the notices of failed searches while it lives.
class RecordedNotices {
 public:
  RecordedNotices() {
    install_regex_failure_notice([this](const QString& notice) { notices.append(notice); });
  }
  ~RecordedNotices() { install_regex_failure_notice(nullptr); }
  QStringList notices;
};

// The engine refuses a text that is not valid UTF-16 (a lone surrogate), as
// it gives up on a text too large for its limits: a failure, not "no match".
QString unreadable(const QString& text) { return text + QChar(0xD800) + QStringLiteral(" tail"); }

}  // namespace

TEST(RegexFactory, FailedSearchesAreToldApartFromNoMatch) {
  RecordedNotices recorded;
  const auto re = make_regex(QStringLiteral("b+"));
  const QString text = unreadable(QStringLiteral("a b bb"));
  const auto before = regex_failures_on_this_thread();

  const auto all = re_find_all(re, text, u"the test text");
  EXPECT_TRUE(all.failed);
  EXPECT_FALSE(re_search_checked(re, text, u"the test text").has_value());
  EXPECT_FALSE(re_sub_checked(re, text, QStringLiteral("#"), u"the test text").has_value());
  EXPECT_EQ(re_sub_literal(re, text, QStringLiteral("#")), text);  // unchanged, not half replaced
  EXPECT_TRUE(re_findall(re, text).isEmpty());                     // nothing, not some
  EXPECT_FALSE(re_search(re, text).hasMatch());

  EXPECT_EQ(regex_failures_on_this_thread() - before, 6u);
  ASSERT_EQ(recorded.notices.size(), 6);
  EXPECT_TRUE(recorded.notices.front().contains(QStringLiteral("the test text"))) << recorded.notices.front().toStdString();
  EXPECT_TRUE(recorded.notices.back().contains(QStringLiteral("a text")));

  // A search that simply finds nothing is no failure.
  const QString plain = QStringLiteral("a c d");
  EXPECT_FALSE(re_find_all(re, plain).failed);
  ASSERT_TRUE(re_search_checked(re, plain, u"x").has_value());
  EXPECT_EQ(re_sub_checked(re, plain, QStringLiteral("#")), plain);
  EXPECT_EQ(regex_failures_on_this_thread() - before, 6u);
  EXPECT_EQ(recorded.notices.size(), 6);
}

TEST(RegexFactory, FindAllGivesEveryMatchWithItsGroups) {
  const auto re = make_regex(QStringLiteral(R"((\w+)=(\d+))"));
  const auto found = re_find_all(re, QStringLiteral("a=1, bb=22; ç=3"));
  ASSERT_FALSE(found.failed);
  ASSERT_EQ(found.matches.size(), 3u);
  EXPECT_EQ(found.matches[1].captured(1), "bb");
  EXPECT_EQ(found.matches[2].captured(1), QString::fromUtf8("ç"));
  EXPECT_EQ(found.matches[2].captured(2), "3");
  EXPECT_EQ(re_find_all(re, QStringLiteral("a=1, bb=22"), {}, 4).matches.size(), 1u);  // from an offset
}
