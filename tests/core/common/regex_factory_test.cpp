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
