/*
 * Pins down string helpers that work on QString, whose units are UTF-16, yet count in code points
 * and follow Python's results for slicing, case, whitespace, lines and path suffixes. The inputs
 * are chosen where the two views differ: surrogate pairs, letters that change length with case,
 * and bytes that are not valid UTF-8.
 */
#include "core/common/text_utils.h"

#include <gtest/gtest.h>

using namespace zelo::common;

TEST(TextUtils, CodePointLengthAndSlicingNeverSplitSurrogates) {
  // Units: a is 0, the folder 1 and 2, b 3, the rocket 4 and 5, c 6. Code points number the same
  // characters 0 to 4.
  const QString s = QString::fromUtf8("a📁b🚀c");
  EXPECT_EQ(s.size(), 7);  // UTF-16 units
  EXPECT_EQ(cp_length(s), 5);
  EXPECT_EQ(cp_left(s, 2), QString::fromUtf8("a📁"));
  // The end is exclusive: code points 1, 2 and 3.
  EXPECT_EQ(cp_slice(s, 1, 4), QString::fromUtf8("📁b🚀"));
  EXPECT_EQ(cp_slice_from_end(s, 2), QString::fromUtf8("🚀c"));
  // Negative indexes count from the end: with 5 code points, -3 is 2 and -1 is 4, which leaves 2
  // and 3.
  EXPECT_EQ(py_slice(s, -3, true, -1), QString::fromUtf8("b🚀"));
  // The limit covers the kept text only; the dots come on top. A text of exactly the limit, as
  // below, gets none.
  EXPECT_EQ(cp_truncate(s, 2, "..."), QString::fromUtf8("a📁..."));
  EXPECT_EQ(cp_truncate(s, 5, "..."), s);
  EXPECT_EQ(cp_index_to_utf16(s, 2), 3);
  EXPECT_EQ(utf16_index_to_cp(s, 3), 2);
}

TEST(TextUtils, LoneSurrogatesBecomeReplacementCharacters) {
  const QChar high(0xD83D), low(0xDE00);
  // A pair stays; a high one at the end, a low one first and a high one
  // before a plain letter are alone.
  QString s = QString(low) + "a" + high + low + "b" + high + "c" + high;
  const QString out = replace_lone_surrogates(s);
  EXPECT_EQ(out, QString(QChar(0xFFFD)) + "a" + high + low + "b" + QChar(0xFFFD) + "c" + QChar(0xFFFD));
  // Each lone surrogate counts as one code point and is replaced by one, so indexes into the text
  // stay valid.
  EXPECT_EQ(cp_length(out), cp_length(s));
  EXPECT_EQ(replace_lone_surrogates("plain"), "plain");
}

TEST(TextUtils, CaseMappingFollowsPython) {
  // Upper case can grow (straße has 6 letters, STRASSE 7), and no Turkish rule applies: the i of
  // Mixed becomes a plain I.
  struct Case {
    const char* in;
    const char* lower;
    const char* upper;
  } cases[] = {
      {"İSTANBUL", "i̇stanbul", "İSTANBUL"},  // full mapping: İ -> i + U+0307
      {"ÇAY ŞEKER", "çay şeker", "ÇAY ŞEKER"},
      {"ılık", "ılık", "ILIK"},
      {"straße", "straße", "STRASSE"},
      {"Mixed 123", "mixed 123", "MIXED 123"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(py_lower(QString::fromUtf8(c.in)), QString::fromUtf8(c.lower)) << c.in;
    EXPECT_EQ(py_upper(QString::fromUtf8(c.in)), QString::fromUtf8(c.upper)) << c.in;
  }
}

TEST(TextUtils, CaseFoldingIsFullAsInPython) {
  // Folding goes further than lower case: straße stays as it is in py_lower, but here it meets
  // STRASSE.
  struct Case {
    const char* in;
    const char* folded;
  } cases[] = {
      {"Straße", "strasse"},    // one code point folds to two
      {"STRASSE", "strasse"},
      {"İstanbul", "i̇stanbul"},  // İ -> i + U+0307
      {"ﬁle", "file"},          // a ligature unfolds
      {"ΣΑΣ ς", "σασ σ"},       // final sigma folds to sigma
      {"µſ", "μs"},             // micro sign, long s
      {"ᾈ", "ἀι"},              // capital with prosgegrammeni
      {"ǅ", "ǆ"},               // title case folds to lower
      {"𐐀", "𐐨"},              // astral letters fold too
  };
  for (const auto& c : cases) EXPECT_EQ(py_casefold(QString::fromUtf8(c.in)), QString::fromUtf8(c.folded)) << c.in;
}

TEST(TextUtils, StripAndSplitUseUnicodeWhitespace) {
  const QString s = QString::fromUtf8("\u00a0\t metin \u2003\n");
  EXPECT_EQ(py_strip(s), "metin");
  EXPECT_EQ(py_lstrip(s), QString::fromUtf8("metin \u2003\n"));
  EXPECT_EQ(py_rstrip(s), QString::fromUtf8("\u00a0\t metin"));
  EXPECT_EQ(py_strip_chars("--a-b--", "-"), "a-b");
  // The ideographic space separates too, and a run of spaces yields no empty piece.
  EXPECT_EQ(py_split_whitespace(QString::fromUtf8(" a\u3000b  c\n")), QStringList({"a", "b", "c"}));
  // The pair \r\n is one break, the blank line is kept as an empty string, and the final \n opens
  // no further line.
  EXPECT_EQ(py_splitlines("a\r\nb\rc\n\nd\n"), QStringList({"a", "b", "c", "", "d"}));
  EXPECT_TRUE(py_splitlines("").isEmpty());
}

TEST(TextUtils, Utf8Decoding) {
  QString out = "untouched";
  // The byte 0xff never occurs in UTF-8. The strict decoder refuses the whole input and leaves out
  // alone, while from_utf8 below puts U+FFFD in its place.
  EXPECT_FALSE(decode_utf8_strict("ab\xff", out));
  EXPECT_EQ(out, "untouched");
  EXPECT_TRUE(decode_utf8_strict("\xc3\xa7", out));
  EXPECT_EQ(out, QString::fromUtf8("ç"));
  EXPECT_EQ(from_utf8("a\xff"), QString::fromUtf8("a\xef\xbf\xbd"));
  EXPECT_EQ(to_utf8(QString::fromUtf8("ş📁")), "ş📁");
}

TEST(TextUtils, PathSuffixAsPathlibGivesIt) {
  // Only the last dot of the last path component counts, and not when it begins or ends the name:
  // .bashrc and a. have no suffix, nor does the dot in the folder a.d give one.
  const std::pair<const char*, const char*> cases[] = {
      {"a/b.py", ".py"}, {"a/b.tar.gz", ".gz"}, {".bashrc", ""}, {"dir/.py", ""},   {"a.", ""},
      {"a.d/file", ""},  {"Makefile", ""},      {"x/Y.PY", ".PY"}, {"", ""},          {"ş/çay.txt", ".txt"},
  };
  for (const auto& [path, suffix] : cases) {
    EXPECT_EQ(zelo::common::py_path_suffix(QString::fromUtf8(path)), QString::fromUtf8(suffix)) << path;
  }
}
