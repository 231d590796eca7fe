#include "core/common/secret_mask.h"

#include <gtest/gtest.h>

namespace zelo::common {
namespace {

// The forms an answer may quote a secret in, each masked to as many "*".
TEST(SecretMask, MasksEveryFormAnAnswerMayQuote) {
  SecretMask mask;
  mask.add(QStringLiteral("sk-a/b\"c é+d"));
  struct Case {
    const char* why;
    QString text;
    QString masked;
  } cases[] = {
      {"as written", QStringLiteral("invalid key sk-a/b\"c é+d."), QStringLiteral("invalid key ") + QString(12, '*') + "."},
      {"escaped in a JSON string", QStringLiteral(R"({"error":"key sk-a/b\"c é+d"})"),
       QStringLiteral(R"({"error":"key )") + QString(13, '*') + R"("})"},
      {"escaped in ASCII JSON", QStringLiteral(R"({"error":"sk-a/b\"c \u00e9+d"})"),
       QStringLiteral(R"({"error":")") + QString(18, '*') + R"("})"},
      {"percent-encoded in an address", QStringLiteral("GET /v1?key=sk-a%2Fb%22c%20%C3%A9%2Bd"),
       QStringLiteral("GET /v1?key=") + QString(25, '*')},
      {"twice", QStringLiteral("sk-a/b\"c é+d sk-a/b\"c é+d"), QString(12, '*') + " " + QString(12, '*')},
      {"nothing to mask", QStringLiteral("401 Unauthorized"), QStringLiteral("401 Unauthorized")},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(mask.apply(c.text), c.masked) << c.why;
    EXPECT_EQ(mask.reveals(c.text), c.text != c.masked) << c.why;
  }
}

// A secret that holds another is masked whole; blank ones mask nothing.
TEST(SecretMask, LongerSecretsFirstAndBlankOnesIgnored) {
  SecretMask mask;
  mask.add(QStringLiteral("abc"));
  mask.add(std::string_view("Bearer abcdef"));
  mask.add(QStringLiteral("   "));
  mask.add(QString());
  EXPECT_EQ(mask.apply(QStringLiteral("Authorization: Bearer abcdef / abc")),
            QStringLiteral("Authorization: ************* / ***"));
  EXPECT_TRUE(SecretMask().empty());
  SecretMask blank;
  blank.add(QStringLiteral(" \t"));
  EXPECT_TRUE(blank.empty());
  EXPECT_EQ(blank.apply(QStringLiteral("a b")), QStringLiteral("a b"));

  SecretMask joined;
  joined.add_all(mask);
  EXPECT_EQ(joined.apply(QStringLiteral("abcdef")), QStringLiteral("***def"));
}

TEST(SecretMask, MasksUtf8AndEveryTextOfAJsonValue) {
  SecretMask mask;
  mask.add(QStringLiteral("hunter22"));
  EXPECT_EQ(mask.apply_utf8("wrong password hunter22"), "wrong password ********");
  // Bytes that are no UTF-8 pass unchanged when nothing is masked.
  const std::string raw("\xff\xfe ok", 5);
  EXPECT_EQ(mask.apply_utf8(raw), raw);

  const nlohmann::ordered_json reply = {{"success", false},
                                        {"error", "password hunter22 is wrong"},
                                        {"hunter22", {1, "hunter22", nullptr}},
                                        {"token", "t-1"}};
  const nlohmann::ordered_json masked = mask.apply_json(reply);
  EXPECT_EQ(masked.dump(),
            R"({"success":false,"error":"password ******** is wrong","********":[1,"********",null],"token":"t-1"})");
}

}  // namespace
}  // namespace zelo::common
