#include "core/common/secret_mask.h"

#include <gtest/gtest.h>

#include <QUrl>
#include <algorithm>
#include <chrono>
#include <future>

#include "core/common/simd_level.h"
#include "support/hang_guard.h"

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
      // An escape whose result is itself an escape, or part of one.
      {"a backslash escape percent-encoded", QStringLiteral("sk-Ab%5C%2F9+x=Z")},
      {"a percent-encoding in a \\u escape", QStringLiteral(R"(sk-Ab\u00252F9+x=Z)")},
      {"a percent-encoding in a reference", QStringLiteral("sk-Ab&#37;2F9&#37;2Bx=Z")},
      {"percent-encoded three times", QStringLiteral("sk-Ab%25252F9+x=Z")},
      {"a reference escaped twice", QStringLiteral("sk-Ab&amp;amp;#47;9+x=Z")},
      // The other escapes of C, JavaScript, Python and Rust.
      {"braced \\u with and without leading zeros", QStringLiteral(R"(sk-Ab\u{2f}9\u{00002B}x=Z)")},
      {"\\U with eight digits", QStringLiteral(R"(sk-Ab\U0000002f9+x\U0000003DZ)")},
      {"octal", QStringLiteral(R"(sk-Ab\0579\53x\075Z)")},
      {"references padded past twelve digits", QStringLiteral("sk-Ab&#000000000000000047;9&#x00000000000000002b;x=Z")},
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

// The escapes a writer of each layer gives the characters it must escape
// (every character but letters, digits and "-").
QString html_layer(const QString& text) {
  QString out;
  for (const QChar c : text) {
    if (c.isLetterOrNumber() || c == '-') out += c;
    else out += QStringLiteral("&#%1;").arg(c.unicode());
  }
  return out;
}
QString json_layer(const QString& text) {
  QString out;
  for (const QChar c : text) {
    if (c.isLetterOrNumber() || c == '-') out += c;
    else if (c == '/' || c == '\\') out += QLatin1Char('\\') + c;
    else out += QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QLatin1Char('0'));
  }
  return out;
}
QString url_layer(const QString& text) { return QString::fromLatin1(QUrl::toPercentEncoding(text, "-")); }
QString base64_layer(const QString& text) { return QString::fromLatin1(text.toUtf8().toBase64()); }

// A key spelled through every order of three layers of HTML, JSON, URL and
// Base64, a layer more than once included ("%5Cu0026%2347%3B" is "/"
// through HTML, JSON, then URL; "\u00255C\u00252F" through JSON, URL,
// JSON; Base64 of the JSON-escaped key, percent-encoded): each spelling is
// masked whole, with no order listed in the matcher.
TEST(SecretMask, AKeyThroughAnyOrderOfThreeEscapeLayersIsMasked) {
  // Twelve bytes: its Base64 has no padding (its escaped forms' have).
  const QString key = QStringLiteral("sk-Ab/9+x=Zq");
  SecretMask mask;
  mask.add(key);
  using Layer = QString (*)(const QString&);
  const std::pair<const char*, Layer> layers[] = {
      {"html", html_layer}, {"json", json_layer}, {"url", url_layer}, {"base64", base64_layer}};
  for (const auto& [first_name, first] : layers) {
    for (const auto& [second_name, second] : layers) {
      for (const auto& [third_name, third] : layers) {
        const std::string order = std::string(first_name) + " > " + second_name + " > " + third_name;
        expect_masked_whole(mask, Spelling{order.c_str(), third(second(first(key)))});
      }
    }
  }
  expect_masked_whole(mask, Spelling{"only the reference's \"&\" escaped for JSON, then all for a URL",
                                     QStringLiteral("sk-Ab%5Cu0026%2347%3B9+x=Zq")});
  expect_masked_whole(mask, Spelling{"json > url > json, the JSON escapes only", QStringLiteral(R"(sk-Ab\u00255C\u00252F9+x=Zq)")});
}

// Base64 of data that holds the escaped key at any byte position, in a
// URL path whose "/" (a Base64 character) runs into it, percent-encoded
// or not: found from whichever character the data's quanta begin at; the
// path before it and the text after it stay.
TEST(SecretMask, Base64OfAnEscapedKeyInsideLongerDataIsMasked) {
  const QString key = QStringLiteral("sk-Ab/9+x=Zq");
  SecretMask mask;
  mask.add(key);
  using Layer = QString (*)(const QString&);
  const std::pair<const char*, Layer> inner[] = {{"html", html_layer}, {"json", json_layer}, {"url", url_layer}};
  const QString befores[] = {"", "u:", "{\"k\":\"", "xyz"};
  for (const auto& [name, escape] : inner) {
    for (const QString& before : befores) {
      const QString encoded = base64_layer(before + escape(key) + "\"}");
      for (const QString& spelled : {encoded, url_layer(encoded)}) {
        const QString text = "GET /v1/auth/" + spelled + " 401";
        const QString masked = mask.apply(text);
        const std::string why = std::string(name) + " after \"" + before.toStdString() + "\": " + text.toStdString();
        EXPECT_TRUE(mask.reveals(text)) << why;
        EXPECT_NE(masked, text) << why;
        EXPECT_FALSE(mask.reveals(masked)) << why << " -> " << masked.toStdString();
        EXPECT_TRUE(masked.startsWith(QStringLiteral("GET /v1/auth/"))) << masked.toStdString();
        EXPECT_TRUE(masked.endsWith(QStringLiteral(" 401"))) << masked.toStdString();
      }
    }
  }
}

// Base64 of data that holds the escaped key, whose very first character
// is "+" or "/" escaped by the layer above ("%2B", "&#43;", "\/"): the run
// is read from that escape, so a key with bytes in the first quantum is
// decoded whole.
TEST(SecretMask, Base64BeginningWithAnEscapedCharacterIsMasked) {
  const QString key = QStringLiteral("sk-Ab/9+x=Zq");
  SecretMask mask;
  mask.add(key);
  using Layer = QString (*)(const QString&);
  const std::pair<const char*, Layer> outer[] = {{"html", html_layer}, {"json", json_layer}, {"url", url_layer}};
  for (const char first : {'\xFA', '\xFE'}) {
    for (const QByteArray& before : {QByteArray(), QByteArray("o")}) {
      const QByteArray data = QByteArray(1, first) + before + json_layer(key).toUtf8() + "\"}";
      const QString encoded = QString::fromLatin1(data.toBase64());
      ASSERT_TRUE(encoded.startsWith('+') || encoded.startsWith('/')) << encoded.toStdString();
      for (const auto& [name, escape] : outer) {
        const QString text = "token " + escape(encoded) + " 401";
        const std::string why = std::string(name) + ": " + text.toStdString();
        EXPECT_TRUE(mask.reveals(text)) << why;
        EXPECT_FALSE(mask.reveals(mask.apply(text))) << why << " -> " << mask.apply(text).toStdString();
      }
    }
  }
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
      QStringLiteral("sk-Ab&#000000000000004700;9+x=Z"),   // padded, but another number
      QStringLiteral(R"(sk-Ab\u{2e}9+x=Z)"),                 // "."
      QStringLiteral("sk-Ab%5C%2E9+x=Z"),                   // "\." is "."
      QStringLiteral(R"(sk-Ab\0569+x=Z)"),                   // octal 056 is "."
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

// Base64 of the key, or of data that holds it ("Bearer <key>", a user and
// password, the key inside a JSON text), in the standard and the URL-safe
// alphabet, padded or not: whatever byte position the key starts at, what
// is left of the encoding no longer decodes to any part of it longer than a
// few bytes, and what came before the key stays readable.
TEST(SecretMask, Base64OfTheKeyAtAnyPositionIsMasked) {
  const QByteArray key("sk-proj-Ab/9+x=ZkQ7fT2mW4pL8vR1n~?>");
  SecretMask mask;
  mask.add(QString::fromLatin1(key));
  const QByteArray befores[] = {"", "Bearer ", "x", "user:", "{\"key\":\""};
  const QByteArray afters[] = {"", "\"}", "!"};
  // Whether any 6 bytes of the key decode from the text's Base64 runs,
  // read from each of the four positions a run may start at.
  const auto decodes_part_of_key = [&](const QString& text, QByteArray::Base64Options options) {
    const QByteArray bytes = text.toLatin1();
    for (int from = 0; from < bytes.size(); ++from) {
      for (int shift = 0; shift < 4; ++shift) {
        const QByteArray decoded = QByteArray::fromBase64(bytes.mid(from + shift), options);
        for (int i = 0; i + 6 <= key.size(); ++i) {
          if (decoded.contains(key.mid(i, 6))) return true;
        }
      }
    }
    return false;
  };
  for (const QByteArray& before : befores) {
    for (const QByteArray& after : afters) {
      for (const auto options : {QByteArray::Base64Encoding | QByteArray::KeepTrailingEquals,
                                 QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals}) {
        const QString encoded = QString::fromLatin1((before + key + after).toBase64(options));
        const QString text = QStringLiteral("Authorization: Basic ") + encoded + QStringLiteral(" (refused)");
        const QString masked = mask.apply(text);
        const std::string why = before.toStdString() + "<key>" + after.toStdString() + " as " + encoded.toStdString();
        EXPECT_TRUE(mask.reveals(text)) << why;
        EXPECT_TRUE(decodes_part_of_key(text, options)) << "the check itself: " << why;
        EXPECT_FALSE(decodes_part_of_key(masked.section(' ', 2, 2).replace('*', 'A'), options)) << why;
        EXPECT_TRUE(masked.startsWith(QStringLiteral("Authorization: Basic "))) << why;
        EXPECT_TRUE(masked.endsWith(QStringLiteral(" (refused)"))) << why;
        if (before == "Bearer ") {
          EXPECT_TRUE(masked.contains(QStringLiteral("QmVhcmVy"))) << "\"Bearer\" stays readable: " << masked.toStdString();
        }
      }
    }
  }
  // A short secret has no Base64 spelling: eight characters of it would
  // turn up in ordinary text.
  SecretMask short_one;
  short_one.add(QStringLiteral("pw1"));
  const QString encoded = QString::fromLatin1(QByteArray("pw1").toBase64());
  EXPECT_EQ(short_one.apply(encoded), encoded);
}

// Runs of the characters that begin escapes, megabytes long, are read to
// their end once: a key spelled after a run is still found (the run is
// masked with it), and text made only of such runs comes back unchanged.
TEST(SecretMask, LongRunsOfEscapeCharacters) {
  SecretMask mask;
  mask.add(QStringLiteral("sk-Ab/9+x=Z"));
  const QString run(1 << 20, QLatin1Char('\\'));
  const QString quoted = QStringLiteral("sk-Ab") + run + QStringLiteral("u002f9+x=Z");
  EXPECT_EQ(mask.apply(QStringLiteral("<") + quoted + QStringLiteral(">")),
            QStringLiteral("<") + QString(quoted.size(), '*') + QStringLiteral(">"));
  const QString bodies[] = {run, QString(1 << 20, QLatin1Char('%')), QStringLiteral("&#").repeated(1 << 19),
                            QStringLiteral("%25").repeated(1 << 18), QStringLiteral("&amp;").repeated(1 << 18),
                            QStringLiteral("sk-Ab%2").repeated(1 << 17)};
  for (const QString& body : bodies) {
    EXPECT_EQ(mask.apply(body), body) << body.left(12).toStdString();
    EXPECT_FALSE(mask.reveals(body)) << body.left(12).toStdString();
  }
}

// Bodies of megabytes that repeat a pattern or are one long Base64 run (the
// key's first characters again and again, their Base64, a data URI of
// random bytes, plain letters, the key itself repeated) are masked in time
// linear in their length: at most kPlainPasses times one plain pass over
// their units, also in the sanitizer build (measured there: 1.3 to 3.1
// times). A key quoted in the middle of each is masked, in every copy
// where the body repeats it, and nothing far from a key changes.
TEST(SecretMask, LongBodiesAreMaskedInLinearTime) {
  constexpr double kPlainPasses = 30;
  const QString key = QStringLiteral("sk-proj-Ab/9+x=ZkQ7fT2mW4pL8vR1nY6cH3dJ5gS0aE");
  SecretMask mask;
  mask.add(key);
  constexpr int kSize = 4 << 20;
  const QString prefix = key.left(40);
  const auto repeated = [](const QString& unit, int size) {
    return unit.repeated(size / static_cast<int>(unit.size()) + 1).left(size);
  };
  QByteArray random(kSize / 4 * 3, '\0');
  quint32 state = 11;
  for (char& b : random) {
    state = state * 1664525u + 1013904223u;
    b = static_cast<char>(state >> 24);
  }
  const QByteArray secret_json = "{\"token\":\"" + key.toUtf8() + "\"}";
  struct Body {
    const char* what;
    QString text;
    // Where a key stands in it (-1: none), and how many units it takes.
    qsizetype at = -1;
    qsizetype length = 0;
    // As masked, when the key stands as written.
    QString masked;
  };
  std::vector<Body> bodies;
  const auto with_key_in_the_middle = [&](const char* what, const QString& half, const QString& spelled) {
    bodies.push_back({what, half + spelled + half, half.size(), spelled.size(),
                      half + QString(spelled.size(), QLatin1Char('*')) + half});
  };
  with_key_in_the_middle("the key's first characters repeated", repeated(prefix, kSize / 2), key);
  with_key_in_the_middle("plain letters", repeated(QStringLiteral("abcdefghijklmnopqrstuvwxyz"), kSize / 2), key);
  {
    // Base64 of the prefix again and again, then of data that holds the
    // key, then of the prefix again: one run, read from its first character.
    const QByteArray half = prefix.toUtf8().repeated(kSize * 3 / 320);
    const QByteArray run = half + secret_json;
    const QString encoded = QString::fromLatin1((run + half).toBase64());
    bodies.push_back({"Base64 of the key's first characters repeated", encoded,
                      (run.size() - secret_json.size()) / 3 * 4, (secret_json.size() + 2) / 3 * 4 + 4});
  }
  {
    const QByteArray data = random.left(random.size() / 2 / 3 * 3) + secret_json + random.mid(random.size() / 2);
    const QString header = QStringLiteral("data:application/octet-stream;base64,");
    bodies.push_back({"a data URI of random bytes", header + QString::fromLatin1(data.toBase64()),
                      header.size() + random.size() / 2 / 3 * 4, (secret_json.size() + 2) / 3 * 4 + 4});
  }
  {
    const QString unit = key + QStringLiteral("; ");
    const int times = kSize / static_cast<int>(unit.size());
    bodies.push_back({"the key itself repeated", unit.repeated(times), -1, 0,
                      (QString(key.size(), QLatin1Char('*')) + QStringLiteral("; ")).repeated(times)});
  }
  using Clock = std::chrono::steady_clock;
  const auto seconds_since = [](Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
  };
  for (const Body& body : bodies) {
    SCOPED_TRACE(body.what);
    // Masking costs a few plain passes over the text; a scan that goes back
    // over what it read costs tens to hundreds (seen: 40 to 136 times a
    // plain pass in this build). Both are timed on this thread one after
    // the other, the best of up to three tries, so a busy machine slows
    // both alike and a preempted try is tried again.
    QString masked;
    double best_mask = 0;
    double best_pass = 0;
    for (int attempt = 0; attempt < 3; ++attempt) {
      auto start = Clock::now();
      unsigned sum = 0;
      for (const QChar c : body.text) sum += c.unicode();
      volatile unsigned sink = sum;
      (void)sink;
      const double pass = seconds_since(start);
      start = Clock::now();
      auto masking = std::async(std::launch::async, [&] { return mask.apply(body.text); });
      ASSERT_EQ(masking.wait_for(test::kHangGuard), std::future_status::ready);
      masked = masking.get();
      const double took = seconds_since(start);
      best_pass = attempt == 0 ? pass : std::min(best_pass, pass);
      best_mask = attempt == 0 ? took : std::min(best_mask, took);
      if (best_mask <= kPlainPasses * best_pass) break;
    }
    EXPECT_LE(best_mask, kPlainPasses * best_pass)
        << "masked in " << best_mask << " s, a plain pass over the same text " << best_pass << " s";
    ASSERT_EQ(masked.size(), body.text.size());
    EXPECT_FALSE(mask.reveals(masked));
    if (!body.masked.isEmpty()) {
      EXPECT_EQ(masked, body.masked);
      continue;
    }
    // Base64 carries a key's bits in a few characters around its own.
    constexpr qsizetype kAround = 8;
    EXPECT_TRUE(masked.mid(body.at + kAround, body.length - 2 * kAround).count(QLatin1Char('*')) > 0);
    EXPECT_EQ(masked.left(body.at - kAround), body.text.left(body.at - kAround));
    EXPECT_EQ(masked.mid(body.at + body.length + kAround), body.text.mid(body.at + body.length + kAround));
  }
}

// The mask reads long texts with the widest vector instructions the
// processor has; each level is also run on its own (a machine without one
// skips its runs), and every level must mask alike.
class SecretMaskAtEachLevel : public ::testing::TestWithParam<SimdLevel> {
 protected:
  void SetUp() override {
    cap_simd_level(GetParam());
    if (simd_level() != GetParam()) GTEST_SKIP() << "this processor lacks the instructions";
  }
  void TearDown() override { cap_simd_level(SimdLevel::avx512); }
};
INSTANTIATE_TEST_SUITE_P(Levels, SecretMaskAtEachLevel,
                         ::testing::Values(SimdLevel::scalar, SimdLevel::avx2, SimdLevel::avx512),
                         [](const ::testing::TestParamInfo<SimdLevel>& info) {
                           return std::string(info.param == SimdLevel::scalar ? "Scalar"
                                              : info.param == SimdLevel::avx2 ? "Avx2"
                                                                              : "Avx512");
                         });

QByteArray random_bytes(qsizetype size, quint32 seed) {
  QByteArray bytes(static_cast<int>(size), '\0');
  for (char& b : bytes) {
    seed = seed * 1664525u + 1013904223u;
    b = static_cast<char>(seed >> 24);
  }
  return bytes;
}

// A data URI of random bytes is one long Base64 run that the mask passes
// over in stretches of a few thousand characters, reading most of it a
// band of characters at a time and looking into it only where a stretch of
// printable bytes may begin: a key's Base64 at each of the three byte
// positions, the Base64 of a key percent-encoded (found only by decoding
// the run), and a key made only of Base64 characters written as itself,
// is masked wherever it stands, at the start, at the end and across the
// places where a stretch, a band or a block ends; the rest of the run stays.
TEST_P(SecretMaskAtEachLevel, AKeyInsideALongDataUriOfRandomBytesIsMaskedWhereverItStands) {
  const QByteArray key("sk-kimi-7Hq2Lm9Xv4Tr8Wn3Pz6Yb1Cd5Ef0Gh");
  SecretMask mask;
  mask.add(QString::fromLatin1(key));
  mask.add(QStringLiteral("zelonet-token-0f1e2d3c4b5a69788796a5b4c3d2e1f0"));
  const QByteArray random = random_bytes(15 * 1024, 5);
  const QString header = QStringLiteral("data:application/octet-stream;base64,");
  const qsizetype chars = random.size() / 3 * 4;
  // Character positions in the run: its ends (the last blocks of a text
  // are classified one by one), and around each thousand.
  std::vector<qsizetype> places{0, 1, 2, 5, chars - 140, chars - 120, chars - 100, chars - 80, chars - 60, chars - 54,
                                chars - 52};
  for (qsizetype k = 1024; k + 64 < chars; k += 1024) {
    for (const qsizetype by : {-40, -37, -20, -1, 0, 3}) places.push_back(k + by);
  }
  // Where the run changes, less what the key's Base64 takes of the
  // characters around it.
  const auto expect_masked = [&](const QString& text, qsizetype from, qsizetype to, const std::string& why) {
    const QString masked = mask.apply(text);
    ASSERT_EQ(masked.size(), text.size()) << why;
    EXPECT_TRUE(mask.reveals(text)) << why;
    EXPECT_FALSE(mask.reveals(masked)) << why;
    EXPECT_GT(masked.mid(from, to - from).count(QLatin1Char('*')), key.size() / 2) << why;
    EXPECT_EQ(masked.left(from - 2), text.left(from - 2)) << why;
    EXPECT_EQ(masked.mid(to + 2), text.mid(to + 2)) << why;
  };
  // The key with its dashes percent-encoded: its Base64 holds no spelling
  // the run could be searched for as written.
  const QByteArray escaped = QByteArray(key).replace("-", "%2D");
  for (const qsizetype place : places) {
    // Its Base64: the key's bytes put in place of the data's from the byte
    // the character begins, then that byte and the next.
    for (const QByteArray& spelled : {key, escaped}) {
      for (int shift = 0; shift < 3; ++shift) {
        const qsizetype byte = std::min<qsizetype>(place * 3 / 4 + shift, random.size() - spelled.size());
        QByteArray data = random;
        data.replace(static_cast<int>(byte), spelled.size(), spelled);
        const QString text = header + QString::fromLatin1(data.toBase64());
        const qsizetype from = header.size() + byte * 4 / 3;
        expect_masked(text, from, from + (spelled.size() * 4 + 2) / 3 + 1,
                      "Base64 of " + spelled.toStdString() + " from byte " + std::to_string(byte));
      }
    }
    // As written, in place of the run's characters there.
    const qsizetype at = std::min<qsizetype>(place, chars - key.size());
    QString text = header + QString::fromLatin1(random.toBase64());
    text.replace(header.size() + at, key.size(), QString::fromLatin1(key));
    expect_masked(text, header.size() + at, header.size() + at + key.size(), "as written at " + std::to_string(at));
  }
  // A text of 259 blocks of 32 units and a part: its last blocks are
  // classified after the rounds of four, and a key written there is found.
  for (qsizetype from_end = 60; from_end <= 140; from_end += 4) {
    QString text = QStringLiteral("data:,") + QString::fromLatin1(random.toBase64()).left(32 * 259 + 14);
    const qsizetype at = text.size() - from_end;
    text.replace(at, key.size(), QString::fromLatin1(key));
    expect_masked(text, at, at + key.size(), std::to_string(from_end) + " units before the end");
  }
}

// Every instruction level masks every text alike: long runs of Base64
// holding a key in each spelling the decoding finds, for secrets long
// enough for groups of 16 characters, of 8, and too short for either; text
// of other alphabets, surrogate pairs and escapes at the edges of blocks;
// and a long stretch that repeats, most of which is left out of the scan.
TEST(SecretMask, EveryInstructionLevelMasksAlike) {
  struct Uncapped {
    ~Uncapped() { cap_simd_level(SimdLevel::avx512); }
  } uncapped;
  // The secrets' lengths give groups of 16 one every 32 units, of 16 every
  // 16, of 8, and none.
  const QString keys[] = {QStringLiteral("sk-proj-Ab/9+x=ZkQ7fT2mW4pL8vR1nY6cH3dJ5gS0aE"),
                          QStringLiteral("tok/Zq7+pW3=xK9-AbCdEfGhIjKlMnO"), QStringLiteral("pw-Zq7/pW3=xK9+ab"),
                          QStringLiteral("Zq7/pW3=xK9")};
  const QByteArray random = random_bytes(24 * 1024, 17);
  // Base64 of a key in other data, spelled as the decoding must find it.
  const auto encoded = [&](const QString& key, qsizetype at, int how) {
    QByteArray spelled = key.toUtf8();
    if (how == 1) spelled = QString(key).replace(QLatin1Char('/'), QStringLiteral("\\/")).toUtf8();
    if (how == 2) spelled = spelled.toPercentEncoding();
    QByteArray data = random;
    data.replace(static_cast<int>(at), spelled.size(), spelled);
    return QString::fromLatin1(data.toBase64(how == 2 ? QByteArray::Base64UrlEncoding : QByteArray::Base64Encoding));
  };
  for (const QString& key : keys) {
    SCOPED_TRACE(key.toStdString());
    SecretMask mask;
    mask.add(key);
    std::vector<std::pair<std::string, QString>> texts;
    for (int how = 0; how < 3; ++how) {
      QString run = encoded(key, 5000 + how, how);
      run.replace(20000, key.size(), key);
      texts.emplace_back("Base64 spelling " + std::to_string(how), QStringLiteral("data:,") + run);
    }
    {
      // Units of other alphabets and pairs beside runs, keys and escapes,
      // some at the last units of a block of 32.
      QString mixed;
      for (int i = 0; mixed.size() < 40000; ++i) {
        mixed += QString::fromLatin1(random.mid(i * 48 % 20000, 48).toBase64());
        mixed += i % 3 == 0   ? QStringLiteral("çöü ğış ")
                 : i % 3 == 1 ? QStringLiteral("\\U0001F600 😀 ")
                              : QStringLiteral("&amp; %20");
        if (i % 50 == 7) mixed += QString(key).replace(QLatin1Char('/'), QStringLiteral("\\/"));
        if (i % 50 == 31) mixed += encoded(key, 3 * (i % 7), 1).mid(0, 200) + QLatin1Char(' ');
      }
      texts.emplace_back("other alphabets and escapes", mixed);
    }
    {
      const QString unit = QString::fromLatin1(random.left(300).toBase64());
      const QString half = unit.repeated(300);
      texts.emplace_back("a stretch that repeats", half + encoded(key, 600, 1).left(3000) + half);
    }
    for (const auto& [what, text] : texts) {
      SCOPED_TRACE(what);
      cap_simd_level(SimdLevel::scalar);
      const QString masked = mask.apply(text);
      EXPECT_TRUE(mask.reveals(text));
      EXPECT_FALSE(mask.reveals(masked));
      EXPECT_GT(masked.count(QLatin1Char('*')), 0);
      // The same at every level the processor has.
      for (const SimdLevel level : {SimdLevel::avx2, SimdLevel::avx512}) {
        cap_simd_level(level);
        EXPECT_EQ(mask.apply(text), masked) << "level " << static_cast<int>(level);
      }
    }
  }
}

// A text that may still go on: what may be the beginning of a spelling is
// open, what is before it is final, and a masked occurrence is never cut.
TEST(SecretMask, SettleLeavesOpenOnlyWhatMayStillBecomeASecret) {
  SecretMask mask;
  mask.add(QStringLiteral("sk-Ab/9+x=Z"));
  struct Case {
    const char* why;
    QString text;
    qsizetype open_from;
  };
  const Case cases[] = {
      {"ordinary text", QStringLiteral("no key here."), 12},
      {"the key's first characters at the end", QStringLiteral("your key sk-Ab/9"), 9},
      {"an escape cut short", QStringLiteral("a path C:\\"), 9},
      {"a reference that may still get its \";\"", QStringLiteral("sk-Ab/9+x&#61"), 0},
      {"a whole key, then text", QStringLiteral("sk-Ab/9+x=Z is yours."), 21},
      {"a whole key, then what may begin an escape", QStringLiteral("sk-Ab/9+x=Z&"), 11},
  };
  for (const Case& c : cases) {
    const SecretMask::Settled settled = mask.settle(c.text);
    EXPECT_EQ(settled.open_from, c.open_from) << c.why;
    EXPECT_EQ(settled.masked, mask.apply(c.text)) << c.why;
  }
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
