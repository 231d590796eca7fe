#include "core/common/secret_mask.h"

#include <gtest/gtest.h>

namespace zelo::common {
namespace {

// One spelling of a secret inside an answer: the text around it stays, the
// spelling becomes as many "*" as it has UTF-16 units.
struct Spelling {
  const char* why;
  QString spelled;
};

void expect_masked_whole(const SecretMask& mask, const Spelling& s) {
  const QString before = QStringLiteral("{\"error\":\"Incorrect API key provided: ");
  const QString after = QStringLiteral(" (401)\"}");
  const QString text = before + s.spelled + after;
  EXPECT_EQ(mask.apply(text), before + QString(s.spelled.size(), QLatin1Char('*')) + after)
      << s.why << ": " << s.spelled.toStdString();
  EXPECT_TRUE(mask.reveals(text)) << s.why;
}

// A key with the characters servers escape: "/" (PHP writes "\/"), "+"
// and "=" (some JSON writers escape them as "\u002b" and "\u003d", a URL
// or form encodes them), quoted in every spelling an error body, an error
// page or an echoed address gives it, also mixed inside one occurrence.
TEST(SecretMask, AKeyIsFoundInEverySpellingAnAnswerMayGiveIt) {
  SecretMask mask;
  mask.add(QStringLiteral("sk-Ab/9+x=Z"));
  const Spelling spellings[] = {
      {"as written", QStringLiteral("sk-Ab/9+x=Z")},
      {"JSON with the slash escaped", QStringLiteral(R"(sk-Ab\/9+x=Z)")},
      {"\\u escapes in lower-case hex", QStringLiteral(R"(sk-Ab\u002f9\u002bx\u003dZ)")},
      {"\\u escapes in upper-case hex", QStringLiteral(R"(sk-Ab\u002F9\u002Bx\u003DZ)")},
      {"one escaped character among plain ones", QStringLiteral(R"(sk-Ab/9\u002bx=Z)")},
      {"every character escaped", QStringLiteral(R"(\u0073\u006b\u002d\u0041\u0062\u002f\u0039\u002b\u0078\u003d\u005a)")},
      {"a JSON text inside a JSON string", QStringLiteral(R"(sk-Ab\\\/9\\u002bx=Z)")},
      {"\\x escapes", QStringLiteral(R"(sk-Ab\x2f9\x2Bx=Z)")},
      {"backslash before punctuation", QStringLiteral(R"(sk-Ab\/9\+x\=Z)")},
      {"percent-encoded, upper-case", QStringLiteral("sk-Ab%2F9%2Bx%3DZ")},
      {"percent-encoded, lower-case", QStringLiteral("sk-Ab%2f9%2bx%3dZ")},
      {"percent-encoded twice", QStringLiteral("sk-Ab%252F9%252Bx%253DZ")},
      {"every character percent-encoded", QStringLiteral("%73%6B%2D%41%62%2F%39%2B%78%3D%5A")},
      {"%u escapes", QStringLiteral("sk-Ab%u002F9%u002bx=Z")},
      {"decimal HTML references", QStringLiteral("sk-Ab&#47;9&#43;x&#61;Z")},
      {"hexadecimal HTML references, either case", QStringLiteral("sk-Ab&#x2F;9&#X2b;x&#x3d;Z")},
      {"HTML references with leading zeros, one without ';'", QStringLiteral("sk-Ab&#0047;9&#x002B;x&#61Z")},
      {"named HTML references", QStringLiteral("sk-Ab&sol;9&plus;x&equals;Z")},
      {"HTML references escaped again", QStringLiteral("sk-Ab&amp;#x2F;9&amp;plus;x=Z")},
      {"all kinds in one occurrence", QStringLiteral(R"(sk-Ab\/9%2Bx&#61;Z)")},
  };
  for (const Spelling& s : spellings) expect_masked_whole(mask, s);

  // An HTML error page that quotes it twice, in two spellings.
  const QString as_html = QStringLiteral("sk-Ab&#x2F;9&#43;x&#61;Z");
  const QString as_query = QStringLiteral("sk-Ab%2F9%2Bx%3DZ");
  const QString masked = mask.apply("<p>Key " + as_html + " refused; retry with ?key=" + as_query + "</p>");
  EXPECT_EQ(masked, "<p>Key " + QString(as_html.size(), '*') + " refused; retry with ?key=" +
                        QString(as_query.size(), '*') + "</p>");
  EXPECT_FALSE(mask.reveals(masked));
}

// What is not the secret stays as it was: a near miss, an escape that
// stands for another character, the escapes around a secret.
TEST(SecretMask, OnlyTheSecretIsMasked) {
  SecretMask mask;
  mask.add(QStringLiteral("sk-Ab/9+x=Z"));
  const QString untouched[] = {
      QStringLiteral("sk-Ab/9+x=Y"),                        // the last character differs
      QStringLiteral("sk-Ab/9 x=Z"),                        // a blank is not the "+" of the key
      QStringLiteral(R"(sk-Ab\u002e9+x=Z)"),                // "\u002e" is ".", not "/"
      QStringLiteral("sk-Ab%2E9+x=Z"),                      // "%2E" is "."
      QStringLiteral("sk-Ab&#46;9+x=Z"),                    // "&#46;" is "."
      QStringLiteral("sk-Ab&#4700;9+x=Z"),                  // another number
      QStringLiteral(R"(sk-Ab\n9+x=Z)"),                    // "\n" is a line break
      QStringLiteral(R"({"a":"\/","b":"%2F &amp; &#47;"})"),  // escapes with no key around them
      QStringLiteral("sk-Ab/9+x="),                         // cut short
  };
  for (const QString& text : untouched) {
    EXPECT_EQ(mask.apply(text), text) << text.toStdString();
    EXPECT_FALSE(mask.reveals(text)) << text.toStdString();
  }
  // The quotes and escapes around the key stay; only the key goes.
  const QString nested = QStringLiteral(R"(sk-Ab\\\/9+x=Z)");
  EXPECT_EQ(mask.apply(QStringLiteral(R"({"m":"{\"key\":\")") + nested + QStringLiteral(R"(\"}"})")),
            QStringLiteral(R"({"m":"{\"key\":\")") + QString(nested.size(), '*') + QStringLiteral(R"(\"}"})"));
}

// A password with a blank, letters beyond ASCII and a character beyond the
// first plane: "+" and "%20" for the blank, the UTF-8 bytes percent-encoded,
// "\u" escapes with a surrogate pair, references by code point.
TEST(SecretMask, ABlankAndCharactersBeyondAsciiInEverySpelling) {
  SecretMask mask;
  mask.add(QStringLiteral("açık 🔑"));
  const Spelling spellings[] = {
      {"as written", QStringLiteral("açık 🔑")},
      {"form-encoded", QStringLiteral("a%C3%A7%C4%B1k+%F0%9F%94%91")},
      {"percent-encoded, lower-case", QStringLiteral("a%c3%a7%c4%b1k%20%f0%9f%94%91")},
      {"ASCII JSON", QStringLiteral(R"(a\u00e7\u0131k \ud83d\udd11)")},
      {"ASCII JSON, upper-case hex", QStringLiteral(R"(a\u00E7\u0131k\u0020\uD83D\uDD11)")},
      {"a surrogate pair half escaped", QStringLiteral("a\\u00e7\\u0131k \\ud83d") + QChar(0xDD11)},
      {"HTML references", QStringLiteral("a&#231;&#x131;k&#32;&#x1F511;")},
  };
  for (const Spelling& s : spellings) expect_masked_whole(mask, s);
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
  EXPECT_EQ(joined.apply(QStringLiteral(R"(Bearer\u0020abcdef)")), QString(18, '*'));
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
