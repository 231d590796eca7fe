#include "core/protocol/call_scanner.h"

#include <gtest/gtest.h>

#include <QRegularExpression>
#include <random>

#include "core/common/regex_factory.h"
#include "support/pattern_call_grammar.h"
#include "support/qt_text.h"

using namespace zelo::protocol;

namespace {

using zelo::test::u;

QString shown(const QString& text) { return text.left(400); }

// Replies put together from pieces of the grammar, broken and whole: openers
// and closers in any case, with every kind of whitespace, mixed and missing
// quotes, parameters with and without close tags, CDATA and Base64 values,
// thought tags, and text in several scripts with line ends of both kinds.
class ReplyGenerator {
 public:
  explicit ReplyGenerator(unsigned seed) : _rng(seed) {}

  QString reply() {
    QString out;
    const int pieces = pick(1, 60);
    for (int i = 0; i < pieces; ++i) out += piece();
    return out;
  }

 private:
  int pick(int low, int high) { return std::uniform_int_distribution<int>(low, high)(_rng); }
  template <std::size_t N>
  QString one_of(const char* const (&options)[N]) {
    return u(options[pick(0, static_cast<int>(N) - 1)]);
  }

  // The word with each ASCII letter in a random case.
  QString any_case(const char* word) {
    QString out = u(word);
    for (auto& c : out) {
      if (c.unicode() < 128 && c.isLetter() && pick(0, 2) == 0) c = pick(0, 1) ? c.toUpper() : c.toLower();
    }
    return out;
  }

  QString blanks() {
    static const char* const kinds[] = {" ", "  ", "\n", "\t", "\r\n", " \n ", "\u00a0", "\u3000", "\u2003", "\u0085",
                                        "\u180e", "\u000b", "\u000c", ""};
    return one_of(kinds);
  }

  QString quote() { return pick(0, 1) ? QStringLiteral("\"") : QStringLiteral("'"); }

  QString opener(const char* word, const char* const* names, int name_count) {
    QString out = QStringLiteral("<") + any_case(word) + blanks();
    out += pick(0, 8) ? any_case("name=") : one_of({"name =", "nam=", "id=\"1\" name="});
    const int shape = pick(0, 9);
    const QString name = u(names[pick(0, name_count - 1)]);
    if (shape == 0) return out + name + QStringLiteral(">");       // unquoted
    if (shape == 1) return out + quote() + quote() + QStringLiteral(">");  // empty name
    out += quote() + name + quote();
    if (shape == 2) return out + one_of({" >", "/>", "", " x=\"1\">"});
    return out + QStringLiteral(">");
  }

  QString closer(const char* word) {
    const int shape = pick(0, 9);
    if (shape == 0) return QStringLiteral("</") + any_case(word);
    if (shape == 1) return QStringLiteral("</ ") + any_case(word) + QStringLiteral(">");
    return QStringLiteral("</") + any_case(word) + QStringLiteral(">");
  }

  QString piece() {
    static const char* const tools[] = {"WRITE_FILE", "read_file", "Terminal", "read file", "a<b", "x>y", "çağrı",
                                        "😀"};
    static const char* const params[] = {"file_path", "content", "FILE_PATH", "param_name", "search", "c<d", "ş"};
    static const char* const prose[] = {
        "Here is the file.", "Tamam, dosyayı yazıyorum.", "AI: ", "ai:", "😀", "İşlem", "x", "<", ">", "/", "=", "\"",
        "'", "\n", "\r\n", "\r", "\t", " ", "<div class=\"a\">", "</div>", "<p>", "name=", "<call", "<invoke",
        "</call", "<par", "<parameter", "<thought", "</thought", "</param", "ß", "\u0130", "\U0001F600\U0001F601"};
    switch (pick(0, 16)) {
      case 0: case 1:
        return opener(pick(0, 2) ? "call" : "invoke", tools, std::size(tools));
      case 2: case 3:
        return closer(pick(0, 1) ? "call" : "invoke");
      case 4: case 5:
        return opener("parameter", params, std::size(params));
      case 6:
        return closer("parameter");
      case 7:
        return u("<![CDATA[") + one_of({"a < b", "</call>", "x", "<parameter name=\"z\">"}) +
               (pick(0, 2) ? u("]]>") : QString());
      case 8:
        return one_of({"[BASE64:aGVsbG8=]", "[BASE64:PC9jYWxsPg==]", "[BASE64:aGk]", "[base64:aGk=]", "[BASE64:]"});
      case 9:
        return any_case(pick(0, 1) ? "<thought>" : "</thought>");
      default:
        return one_of(prose);
    }
  }

  std::mt19937 _rng;
};

template <class Span>
std::string describe(const std::vector<Span>& spans) {
  std::string out;
  for (const auto& s : spans) {
    out += "[" + std::to_string(s.whole.start) + "," + std::to_string(s.whole.end) + ") ";
  }
  return out;
}

}  // namespace

TEST(CallScanner, WhitespaceIsWhatThePatternsCallWhitespace) {
  const auto space = zelo::common::make_regex(QStringLiteral("\\s"));
  for (char32_t c = 0; c <= 0xFFFF; ++c) {
    if (c >= 0xD800 && c <= 0xDFFF) continue;
    const QString text(QChar(static_cast<char16_t>(c)));
    EXPECT_EQ(is_pattern_space(static_cast<char16_t>(c)), space.match(text).hasMatch()) << std::hex << static_cast<unsigned>(c);
  }
}

TEST(CallScanner, TagLettersAreAsciiAndOnlyTheKelvinSignDiffers) {
  // The patterns ignore case with Unicode folding; the scanner compares ASCII
  // letters. The one character that the difference concerns is the Kelvin
  // sign, which folds to the "k" of "invoke"; the generated replies of the
  // differential test therefore never hold it.
  const auto letters = zelo::common::make_regex(QStringLiteral("[acdeghiklmnoprtuv_=/]"), zelo::common::RegexFlag::IgnoreCase);
  std::vector<char32_t> folded;
  for (char32_t c = 0x80; c <= 0xFFFF; ++c) {
    if (c >= 0xD800 && c <= 0xDFFF) continue;
    if (letters.match(QString(QChar(static_cast<char16_t>(c)))).hasMatch()) folded.push_back(c);
  }
  EXPECT_EQ(folded, std::vector<char32_t>{0x212A});
  const QString kelvin = u("<invo\u212Ae name=\"A\">x</invoke>");
  EXPECT_EQ(zelo::test::pattern_calls(kelvin).spans.size(), 1u);
  EXPECT_TRUE(scan_calls(kelvin).empty());
}

TEST(CallScanner, FindsWhatThePatternsFindInGeneratedReplies) {
  ReplyGenerator generator(20240611);
  int compared = 0, calls = 0, params = 0;
  for (int i = 0; i < 4000; ++i) {
    const QString reply = generator.reply();
    const auto expected = zelo::test::pattern_calls(reply);
    if (expected.failed) continue;  // the patterns hit a limit: nothing to compare with
    ++compared;
    const auto got = scan_calls(reply);
    ASSERT_EQ(got, expected.spans) << shown(reply).toStdString() << "\nscanner: " << describe(got)
                                   << "\npatterns: " << describe(expected.spans);
    calls += static_cast<int>(got.size());

    // Parameters of every body, and of the whole reply as the readers of a
    // cut-off call read a tail.
    std::vector<QString> texts{reply};
    for (const auto& call : got) texts.push_back(call.body.of(reply).toString());
    for (const auto& text : texts) {
      for (const auto form : {ParamForm::Lenient, ParamForm::Strict}) {
        const auto want = zelo::test::pattern_params(text, form);
        if (want.failed) continue;
        const auto have = scan_params(text, form);
        ASSERT_EQ(have, want.spans) << (form == ParamForm::Strict ? "strict " : "lenient ")
                                    << shown(text).toStdString() << "\nscanner: " << describe(have)
                                    << "\npatterns: " << describe(want.spans);
        params += static_cast<int>(have.size());
      }
    }
  }
  // The generator must actually produce calls and parameters to compare.
  EXPECT_GT(compared, 3900);
  EXPECT_GT(calls, 1000);
  EXPECT_GT(params, 1000);
}

TEST(CallScanner, HandWrittenEdgesAgreeWithThePatterns) {
  const char* const replies[] = {
      // A name holding "<" that starts a second opener, whose own quotes fail.
      "<call name=\"a<call name=\"B\">x</call>",
      "<call name=\"a<invoke name='B'>x</call>",
      // Whitespace of every kind before name=, none at all.
      "<call\u3000name='A'>1</call><call\u00a0name='B'>2</call><callname='C'>3</call>",
      // An opener without closer, then a whole call: one call bearing the first name.
      "<call name=\"A\">no closer <call name=\"B\">x</call> <call name=\"C\">",
      // The lenient value stops before a final line feed, not before "\r\n".
      "<parameter name=\"a\">1\n",
      "<parameter name=\"a\">1\r\n",
      "<parameter name=\"a\">\n",
      "<parameter name=\"a\">",
      // A value ending at a malformed next parameter opener.
      "<parameter name=\"a\">1<parameter name=b>2</parameter><parameter  name='c'>3",
      // Strict: a parameter without close tag, then none is found.
      "<parameter name=\"a\">1<parameter name=\"b\">2",
      "<PARAMETER\tNAME=\"a\">1</Parameter>",
  };
  for (const char* text : replies) {
    const QString reply = u(text);
    EXPECT_EQ(scan_calls(reply), zelo::test::pattern_calls(reply).spans) << text;
    for (const auto form : {ParamForm::Lenient, ParamForm::Strict}) {
      EXPECT_EQ(scan_params(reply, form), zelo::test::pattern_params(reply, form).spans) << text;
    }
  }
}

TEST(CallScanner, StreamingStepsFindWhatOneWholeReadFinds) {
  // Fed one character at a time, the scanner waits in front of unfinished
  // openers, calls without closers and open thought blocks, and ends up
  // with the items of one read of the whole text.
  const QString reply = u("a <call name=\"A\">1</call> <thought>t <call name=\"T\">x</call></thought>"
                          "<invoke\n name='B'>2 <thought> in body</INVOKE> <call name=\"C\">3</call>");
  auto items_of = [&](CallScanner& scanner, bool stepwise) {
    std::vector<std::pair<int, TextRange>> items;
    for (qsizetype n = stepwise ? 1 : reply.size(); n <= reply.size(); ++n) {
      const QStringView text = QStringView(reply).left(n);
      while (auto item = scanner.next(text, /*complete=*/n == reply.size() && !stepwise)) {
        items.emplace_back(static_cast<int>(item->kind),
                           item->kind == CallScanner::Item::Kind::Call ? item->call.whole : item->thought);
      }
    }
    return items;
  };
  CallScanner whole(CallScanner::Thoughts::AreSkipped);
  CallScanner stepwise(CallScanner::Thoughts::AreSkipped);
  const auto expected = items_of(whole, false);
  ASSERT_EQ(expected.size(), 4u);  // A, the thought block, B (its "<thought>" is body text), C
  EXPECT_EQ(items_of(stepwise, true), expected);
}
