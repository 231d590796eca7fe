/*
 * Checks that a Result holds either a value or a text reason, whether built from a plain value,
 * Err or Ok, and that move-only values can be taken out of it. Two small functions supply the
 * successes and failures. The last test formats QString through fmt.
 */
#include <gtest/gtest.h>

#include <memory>

#include "core/common/result.h"
#include "core/logging/qstring_format.h"

using namespace zelo::common;

namespace {

Result<int> parse_port(const QString& text) {
  bool ok = false;
  const int port = text.toInt(&ok);
  // toInt() also accepts numbers that are no port, so 0, -1 and 65536 are refused here along with
  // text that is no number.
  if (!ok || port <= 0 || port > 65535) return Err(QStringLiteral("not a port: %1").arg(text));
  return port;
}

Result<void> check(bool good) {
  if (!good) return Err("refused");
  return Ok();
}

TEST(ResultTest, ValueAndErrorSidesAreExclusive) {
  const Result<int> good = parse_port(QStringLiteral("8080"));
  ASSERT_TRUE(good);
  EXPECT_EQ(*good, 8080);
  EXPECT_TRUE(good.error().isEmpty());

  const Result<int> bad = parse_port(QStringLiteral("port"));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), QStringLiteral("not a port: port"));
  EXPECT_EQ(bad.value_or(1), 1);
}

TEST(ResultTest, VoidResultCarriesOnlyTheReason) {
  EXPECT_TRUE(check(true));
  const Result<void> refused = check(false);
  EXPECT_FALSE(refused);
  EXPECT_EQ(refused.error(), QStringLiteral("refused"));
}

TEST(ResultTest, MoveOnlyValuesAndConvertingConstruction) {
  Result<std::unique_ptr<int>> owned = std::make_unique<int>(7);
  ASSERT_TRUE(owned);
  // Moving owned lets value() hand the pointer over; a unique_ptr cannot be copied out.
  std::unique_ptr<int> taken = std::move(owned).value();
  EXPECT_EQ(*taken, 7);

  // A text literal converts into a QString value, not into an error.
  const Result<QString> text = "ç";
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, QString::fromUtf8("ç"));
}

TEST(QStringLogFormatTest, WritesUtf8) {
  EXPECT_EQ(fmt::format("[{}]", QString::fromUtf8("dosya_ğüş.txt")), "[dosya_ğüş.txt]");
  // Width 4 pads the one letter with three blanks on its left.
  EXPECT_EQ(fmt::format("{:>4}", QStringLiteral("a")), "   a");
}

}  // namespace
