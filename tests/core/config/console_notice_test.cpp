// Console notices fall back to ASCII when the console cannot show UTF-8.
#include "core/config/console_notice.h"

#include <gtest/gtest.h>

namespace zelo::config {
namespace {

TEST(ConsoleNoticeTest, AsciiFallbackReplacesEachCharacterOnce) {
  EXPECT_EQ(ascii_fallback("Settings saved to /tmp/a.json"), "Settings saved to /tmp/a.json");
  EXPECT_EQ(ascii_fallback("Şçğ 🎨 x"), "??? ? x");
  EXPECT_EQ(ascii_fallback(""), "");
}

}  // namespace
}  // namespace zelo::config
