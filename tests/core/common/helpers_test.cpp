// Small shared helpers: similarity ratio, rounding, time texts, ids.
#include <QRegularExpression>
#include <gtest/gtest.h>

#include "core/common/ids.h"
#include "core/common/numeric.h"
#include "core/common/sequence_matcher.h"
#include "core/common/timestamps.h"

using namespace zelo::common;

// The ratio is twice the matched characters over the length of both texts: "abcd" and "bcde" share
// "bcd", so 2 * 3 / 8 = 0.75. Two empty texts count as equal.
TEST(SequenceMatcher, RatioEqualsPythonDifflib) {
  // Reference values computed with difflib.SequenceMatcher(None, a, b).ratio().
  QString long_a, long_b, wave_a, wave_b;
  // In a second text of 200 or more, characters making up over about 1% cannot start a match. Here
  // that is all of them, so only the common start "merhaba d" counts: 2 * 9 / (280 + 294) =
  // 0.03136. The wave texts share just their first letter: 2 * 1 / 560.
  for (int i = 0; i < 20; ++i) long_a += QString::fromUtf8("merhaba dünya ");
  for (int i = 0; i < 21; ++i) long_b += QString::fromUtf8("merhaba dunya ");
  for (int i = 0; i < 300; ++i) wave_a += QChar('a' + (i * 7) % 26);
  for (int i = 0; i < 260; ++i) wave_b += QChar('a' + (i * 5) % 26);
  struct Case {
    QString a, b;
    double expected;
  } cases[] = {
      {"abcd", "bcde", 0.75},
      {"", "", 1.0},
      {QString::fromUtf8("İstanbul ve çay"), QString::fromUtf8("istanbul ve çay"), 0.9333333333333333},
      // 200+ elements: popular elements become junk, as in Python.
      {long_a, long_b, 0.0313588850174216},
      {wave_a, wave_b, 0.0035714285714285713},
  };
  for (const auto& c : cases) {
    EXPECT_NEAR(similarity_ratio(c.a, c.b), c.expected, 1e-12) << c.a.left(20).toStdString();
  }
}

TEST(Numeric, HalfToEvenRounding) {
  // Ties go to the even neighbour, so 0.5 gives 0 and 2.5 gives 2, where std::round would give 1
  // and 3.
  const std::pair<double, int64_t> cases[] = {{0.5, 0}, {1.5, 2}, {2.5, 2}, {3.5, 4}, {-0.5, 0}, {-1.5, -2}, {2.4, 2}, {2.6, 3}};
  for (auto [in, out] : cases) EXPECT_EQ(round_half_even(in), out) << in;
  EXPECT_DOUBLE_EQ(round_to(0.1235, 3), 0.124);
  EXPECT_EQ(py_float_repr(3.0), "3.0");
  EXPECT_EQ(py_float_repr(0.1), "0.1");
  EXPECT_EQ(py_float_repr(1e-5), "1e-05");
}

TEST(Timestamps, PythonIsoformatAndAsctime) {
  using namespace std::chrono;
  const auto base = system_clock::time_point(seconds(1767225600));  // fixed instant
  const std::string whole = iso_timestamp(base);
  EXPECT_TRUE(QRegularExpression(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d$)").match(QString::fromStdString(whole)).hasMatch()) << whole;
  // The fraction has six digits and is left out entirely for a whole second.
  const std::string frac = iso_timestamp(base + microseconds(1500));
  EXPECT_EQ(frac, whole + ".001500");
  const std::string asc = asctime_text(base + milliseconds(7));
  EXPECT_TRUE(QRegularExpression(R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d,007$)").match(QString::fromStdString(asc)).hasMatch()) << asc;
  EXPECT_DOUBLE_EQ(unix_time(base + milliseconds(250)), 1767225600.25);
}

TEST(Ids, FormatsAndKnownDigests) {
  const std::string u = uuid4_hex();
  // The 13th digit is the version, 4; the 17th holds the variant bits and can only be 8, 9, a or
  // b.
  EXPECT_TRUE(QRegularExpression("^[0-9a-f]{12}4[0-9a-f]{3}[89ab][0-9a-f]{15}$").match(QString::fromStdString(u)).hasMatch()) << u;
  EXPECT_NE(uuid4_hex(), uuid4_hex());
  EXPECT_EQ(uuid4_str().size(), 36u);
  EXPECT_EQ(sha1_hex("abc"), "a9993e364706816aba3e25717850c26c9cd0d89d");
  EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(md5_hex("abc"), "900150983cd24fb0d6963f7d28e17f72");
}
