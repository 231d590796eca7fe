// The context analyser reads python names and type hints with hand-written
// scanners and finds lines without splitting the text. These tests hold it
// to a straightforward reference: the regular expressions the scanners stand
// for, run with the regex engine over the split lines, on hand-picked and on
// generated texts full of odd white space, letters outside the BMP, lone
// surrogates, repeated "=" and ":" and cursors anywhere.
#include <gtest/gtest.h>

#include <QHash>
#include <QSet>
#include <QVector>
#include <random>
#include <vector>

#include "core/assist/autocomplete/completion_words.h"
#include "core/assist/autocomplete/context_analyzer.h"
#include "core/common/regex_factory.h"
#include "core/common/text_utils.h"

namespace zelo::test {
namespace {

using assist::autocomplete::CodeContext;
using assist::autocomplete::ContextAnalyzer;

// The context of a python text as the regex engine reads it.
CodeContext scan_reference_context(const QString& code, int64_t position) {
  static const QRegularExpression names = common::make_regex(R"((\w+)[^\S\n]*=)");
  static const QRegularExpression hints = common::make_regex(R"((\w+)\s*:\s*(\w+))");
  static const QRegularExpression imports = common::make_regex(R"(import\s+(\w+)|from\s+(\w+)\s+import)");
  static const QRegularExpression function = common::make_regex(R"(def\s+(\w+)\s*\()");
  static const QRegularExpression klass = common::make_regex(R"(class\s+(\w+))");

  CodeContext ctx;
  const int64_t cp = std::max<int64_t>(position, 0);
  const qsizetype p16 = common::cp_index_to_utf16(code, cp);
  ctx.line_number = QStringView(code).left(p16).count(QLatin1Char('\n'));
  const qsizetype start16 = p16 == 0 ? 0 : code.lastIndexOf(QLatin1Char('\n'), p16 - 1) + 1;
  ctx.column_number = cp - common::utf16_index_to_cp(code, start16);
  const QStringList lines = code.split(QLatin1Char('\n'));
  const int line = static_cast<int>(ctx.line_number);
  ctx.current_line = lines[line];
  for (int i = std::max(0, line - 3); i <= std::min<int>(lines.size() - 1, line + 3); ++i) {
    ctx.surrounding_lines << lines[i];
  }

  const QString searched = common::replace_lone_surrogates(code);
  const QStringList searched_lines = searched.split(QLatin1Char('\n'));
  for (int i = line; i >= 0; --i) {
    const QRegularExpressionMatch f = function.match(searched_lines[i]);
    if (f.hasMatch()) {
      ctx.function_scope = f.captured(1);
      break;
    }
    const QRegularExpressionMatch c = klass.match(searched_lines[i]);
    if (c.hasMatch()) ctx.class_scope = c.captured(1);
  }
  const QString above = line == 0 ? QString() : searched_lines.mid(0, line).join(QLatin1Char('\n')) + "\n";
  for (const auto& m : common::re_find_all(names, above).matches) {
    if (!ctx.variable_scope.contains(m.captured(1))) ctx.variable_scope << m.captured(1);
  }
  for (const auto& m : common::re_find_all(imports, searched).matches) {
    const QString module = m.capturedStart(1) >= 0 ? m.captured(1) : m.captured(2);
    if (!ctx.import_statements.contains(module)) ctx.import_statements << module;
  }
  for (const auto& m : common::re_find_all(hints, searched).matches) {
    auto known = std::find_if(ctx.type_hints.begin(), ctx.type_hints.end(),
                              [&](const auto& hint) { return hint.first == m.captured(1); });
    if (known != ctx.type_hints.end()) {
      known->second = m.captured(2);
    } else {
      ctx.type_hints.emplace_back(m.captured(1), m.captured(2));
    }
  }
  return ctx;
}

void expect_same_context(const QString& text, int64_t position, const QString& why) {
  const CodeContext got = ContextAnalyzer().analyze_context(text, position, "a.py");
  const CodeContext want = scan_reference_context(text, position);
  const auto where = [&] {
    return (why + " @" + QString::number(position) + ": " + text.toHtmlEscaped()).toStdString();
  };
  EXPECT_EQ(got.line_number, want.line_number) << where();
  EXPECT_EQ(got.column_number, want.column_number) << where();
  EXPECT_EQ(got.current_line, want.current_line) << where();
  EXPECT_EQ(got.surrounding_lines, want.surrounding_lines) << where();
  EXPECT_EQ(got.function_scope, want.function_scope) << where();
  EXPECT_EQ(got.class_scope, want.class_scope) << where();
  EXPECT_EQ(got.variable_scope, want.variable_scope) << where();
  EXPECT_EQ(got.import_statements, want.import_statements) << where();
  EXPECT_EQ(got.type_hints, want.type_hints) << where();
}

// Every cursor position of the text, and a few beyond either end.
void expect_same_context_everywhere(const QString& text, const QString& why) {
  const int64_t length = common::cp_length(text);
  for (int64_t position = -1; position <= length + 2; ++position) expect_same_context(text, position, why);
}

TEST(ContextAnalyzerScan, HandPickedTextsMatchTheRegexReading) {
  const QChar high(0xD835), low(0xDC00);
  const QString astral_x = QString::fromUtf8("\xF0\x9D\x91\xA5");  // MATHEMATICAL ITALIC SMALL X, a letter
  const struct {
    const char* why;
    QString text;
  } cases[] = {
      {"plain python", "import os\nclass A:\n    def f(self, n: int):\n        total = n\n        return total\n"},
      // "==" and "<=": only a word right before an "=" is a name, and the
      // search resumes after each "=".
      {"comparisons", "if a == b and c <= d:\n  e=f=g\nh  =  i\n=j\n"},
      // White space other than a line break may stand between the name and
      // "="; a line break may not.
      {"odd blanks", "a\t=1\nb\u00A0=2\nc\u2003=3\nd\u180E=4\ne\u3000=5\nf\r=6\ng\n=7\nh\u0085=8\ni\u2028=9\n"},
      // A hint's white space may cross lines; "a:b:c" holds one hint, the
      // next search starting after its type.
      {"hints", "x: int\ny :\n  str\na:b:c\nd::e\n:f\ng:\n\n"},
      {"repeated hints", "x: int\nx: str\ny: int\nx: int\n"},
      // U+0870 is a letter of a newer Unicode than QChar knows: the regex
      // engine's tables decide.
      {"letters and digits beyond ascii",
       QString::fromUtf8("ğüş = 1\n٣x = 2\n½ = 3\nⅫ = 4\n\u0870 = 5\n") + astral_x + "y = 6\nz" + astral_x + ": " +
           astral_x + "t\n"},
      // A combining mark and a connector other than "_" are not word parts.
      {"marks and connectors", QString::fromUtf8("e\u0301 = 1\na\u203Fb = 2\nc\u0301: d\n")},
      {"lone surrogates", QString("ab") + high + "cd = 1\n" + low + "e = 2\nf" + high + ": g" + low + "\n" + high},
      {"no line break", "a = 1"},
      {"empty", ""},
      {"scopes", "class A:\n  class B:\n    x = 1\n  def g(\n    y: int\nclass C:\n  z\n"},
  };
  for (const auto& c : cases) expect_same_context_everywhere(c.text, c.why);
}

// Texts built from pieces chosen to sit next to each other in every way.
TEST(ContextAnalyzerScan, GeneratedTextsMatchTheRegexReading) {
  const QString pieces[] = {"a",      "_",      "Z9",     QString::fromUtf8("é"), QString::fromUtf8("\xF0\x9D\x91\xA5"),
                            " ",      "\t",     "\n",     "\n",                  QString::fromUtf8("\u00A0"),
                            "\r",     "=",      "==",     ":",                   "::",
                            "def ",   "class ", "(",      "import ",             "from ",
                            QChar(0xD800), QChar(0xDC00), QString::fromUtf8("\u0301"), QString::fromUtf8("\u2029"),
                            QString::fromUtf8("٣"), QString::fromUtf8("\u0870")};
  std::mt19937 random(61);
  std::uniform_int_distribution<size_t> piece(0, std::size(pieces) - 1);
  std::uniform_int_distribution<int> length(0, 30);
  for (int n = 0; n < 300; ++n) {
    QString text;
    for (int k = length(random); k > 0; --k) text += pieces[piece(random)];
    expect_same_context_everywhere(text, "generated " + QString::number(n));
    if (HasFailure()) return;
  }
}

// A line too long to search gives no names or hints, yet the lines after it
// keep their numbers and the scope scan passes over it.
TEST(ContextAnalyzerScan, LinesTooLongToSearchAreSkippedButCounted) {
  const QString long_line = QString(ContextAnalyzer::kMaxSearchedLine + 1, QLatin1Char('c')) + " = d: e";
  const QString text = "def f(a: int):\nb = 1\n" + long_line + "\ng = 2\nh: str\n  z";
  const CodeContext ctx = ContextAnalyzer().analyze_context(text, common::cp_length(text), "a.py");
  EXPECT_EQ(ctx.line_number, 5);
  EXPECT_EQ(ctx.column_number, 3);
  EXPECT_EQ(ctx.current_line, "  z");
  EXPECT_EQ(ctx.surrounding_lines, (QStringList{long_line, "g = 2", "h: str", "  z"}));
  EXPECT_EQ(ctx.function_scope, std::optional<QString>("f"));
  EXPECT_EQ(ctx.variable_scope, (QStringList{"b", "g"}));
  const std::vector<std::pair<QString, QString>> hints{{"a", "int"}, {"h", "str"}};
  EXPECT_EQ(ctx.type_hints, hints);
}

// The scanners classify code points as the regex engine's Unicode "\w" and
// "\s" do, over every code point (in runs, so that a library whose tables
// disagree shows the first code point they differ on).
TEST(ContextAnalyzerScan, WordAndSpaceClassesAreTheRegexClasses) {
  QString all;
  std::vector<char32_t> points;
  std::vector<size_t> point_at;  // UTF-16 index -> index into points
  all.reserve(2 * 0x110000);
  point_at.reserve(2 * 0x110000);
  for (char32_t cp = 1; cp <= 0x10FFFF; ++cp) {
    if (cp >= 0xD800 && cp <= 0xDFFF) continue;
    if (QChar::requiresSurrogates(cp)) {
      all += QChar(QChar::highSurrogate(cp));
      all += QChar(QChar::lowSurrogate(cp));
    } else {
      all += QChar(static_cast<char16_t>(cp));
    }
    while (point_at.size() < static_cast<size_t>(all.size())) point_at.push_back(points.size());
    points.push_back(cp);
  }
  const struct {
    const char* pattern;
    bool (*in_class)(char32_t);
  } classes[] = {{R"(\w+)", assist::autocomplete::is_regex_word_code_point},
                 {R"(\s+)", assist::autocomplete::is_regex_space_code_point}};
  for (const auto& c : classes) {
    std::vector<bool> matched(points.size(), false);
    for (const auto& m : common::re_find_all(common::make_regex(c.pattern), all).matches) {
      for (qsizetype i = m.capturedStart(0); i < m.capturedEnd(0); ++i) matched[point_at[static_cast<size_t>(i)]] = true;
    }
    for (size_t i = 0; i < points.size(); ++i) {
      ASSERT_EQ(c.in_class(points[i]), matched[i]) << c.pattern << " U+" << std::hex << uint32_t(points[i]);
    }
  }
}

}  // namespace
}  // namespace zelo::test
