// JSON fallbacks: members merged in their place and written back as the
// rest of the system writes JSON; anything that would not come back exactly
// declines the whole step.
#include "core/agent/json_fallbacks.h"

#include <gtest/gtest.h>

#include "support/qt_text.h"

namespace zelo::agent {
namespace {

using test::text;

const QString kPackage =
    "{\n  \"name\": \"app\",\n  \"scripts\": {\n    \"start\": \"node .\"\n  },\n  \"version\": \"1.0.0\"\n}\n";

TEST(JsonFallbackTest, MergesMembersInTheirPlaceAndAddsNewOnesLast) {
  const auto o = try_json_dispatch_fallback("package.json", kPackage,
                                            "{\"scripts\": {\"test\": \"jest\"}, \"açıklama\": \"çay ☕\"}");
  ASSERT_TRUE(o.is_applied());
  EXPECT_EQ(text(o.strategy_name()), "json:overwrite_merge");
  // A nested object is replaced whole, not merged; non-ASCII stays as it is.
  EXPECT_EQ(text(o.new_content),
            "{\n  \"name\": \"app\",\n  \"scripts\": {\n    \"test\": \"jest\"\n  },\n  \"version\": \"1.0.0\",\n"
            "  \"açıklama\": \"çay ☕\"\n}\n");
}

TEST(JsonFallbackTest, AGuiPairBecomesTheGuiScript) {
  const auto o = try_json_dispatch_fallback("Package.JSON", kPackage, "add this:\n\"gui\": \"electron .\"\n");
  ASSERT_TRUE(o.is_applied());
  EXPECT_EQ(text(o.strategy_name()), "json:merge_scripts");
  EXPECT_EQ(text(o.new_content),
            "{\n  \"name\": \"app\",\n  \"scripts\": {\n    \"start\": \"node .\",\n    \"gui\": \"electron .\"\n  },\n"
            "  \"version\": \"1.0.0\"\n}\n");

  // Without a scripts object one is added at the end.
  const auto fresh = try_json_dispatch_fallback("a.json", "{\"scripts\": 3, \"b\": 1}", "\"x\": \"y\", \"gui\": \"go\"");
  ASSERT_TRUE(fresh.is_applied());
  EXPECT_EQ(text(fresh.new_content), "{\n  \"scripts\": {\n    \"gui\": \"go\"\n  },\n  \"b\": 1\n}\n");
}

TEST(JsonFallbackTest, DeclinesWhatItCannotWriteBackExactly) {
  struct Case {
    const char* why;
    QString content, replacement;
  };
  const Case cases[] = {
      {"a replacement that looks like an object but does not parse; the gui entry is not tried", kPackage,
       "{\"gui\": \"electron .\",}"},
      {"the file is not an object", "[1, 2]", "{\"a\": 1}"},
      {"the file does not parse", "{\"a\": 1", "{\"a\": 2}"},
      {"an empty file", "", "{\"a\": 1}"},
      {"an empty object changes nothing", kPackage, "{}"},
      {"no gui key", kPackage, "\"start\": \"x\""},
      {"an integer beyond 64 bits in the file would come back rounded", "{\"id\": 123456789012345678901234}",
       "{\"a\": 1}"},
      {"one in the replacement likewise", "{\"a\": 1}", "{\"id\": -99999999999999999999}"},
      {"a number that overflows to infinity", "{\"a\": 1e999}", "{\"b\": 1}"},
  };
  for (const auto& c : cases) {
    const auto o = try_json_dispatch_fallback("data.json", c.content, c.replacement);
    EXPECT_FALSE(o.is_applied()) << c.why << ": " << text(o.new_content);
  }
  // The members answer "step declined" for a text that does not parse.
  EXPECT_FALSE(try_json_overwrite_merge_fallback(kPackage, "{\"a\": }").has_value());
  EXPECT_FALSE(try_json_merge_scripts_fallback("{oops", "\"gui\": \"x\"").has_value());
  // Numbers that fit keep their exact text.
  const auto big = try_json_dispatch_fallback("a.json", "{\"u\": 18446744073709551615, \"f\": 1.5}", "{\"n\": -1}");
  ASSERT_TRUE(big.is_applied());
  EXPECT_EQ(text(big.new_content), "{\n  \"u\": 18446744073709551615,\n  \"f\": 1.5,\n  \"n\": -1\n}\n");
}

TEST(JsonFallbackTest, HostileNestingDeclinesWithoutParsing) {
  const int depth = 100000;
  const QString deep = "{\"a\": " + QString(depth, u'[') + QString(depth, u']') + "}";
  EXPECT_FALSE(try_json_dispatch_fallback("a.json", deep, "{\"b\": 1}").is_applied());
  EXPECT_FALSE(try_json_dispatch_fallback("a.json", "{\"a\": 1}", "{\"b\": " + QString(depth, u'[') +
                                                                      QString(depth, u']') + "}")
                   .is_applied());
}

}  // namespace
}  // namespace zelo::agent
