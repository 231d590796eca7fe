/*
 * Feeds short texts to the code quality analyser and checks its findings, metrics and language
 * detection against exact values. The path given with a text picks the language and so the checks
 * that run; a shared analyser with the real parser serves the plain cases. Issues are compared as
 * ordered lists of ids, so an extra, absent or reordered finding fails. Two tests build analysers
 * around their own parse functions, to run without a parser and to compare a narrowed tree with
 * the whole one.
 */
#include <gtest/gtest.h>

#include "core/assist/quality/code_quality_analyzer.h"
#include "quality_fixtures.h"

using namespace zelo::assist::quality;
using zelo::analysis::PythonParseResult;

namespace {

// Built on the first call and kept for the whole run. It is handed out const, so a test that needs
// another parser builds its own analyser.
const CodeQualityAnalyzer& analyzer() {
  static const auto shared = test::real_analyzer();
  return *shared;
}

QStringList ids(const QualityAnalysis& a) {
  QStringList out;
  for (const auto& i : a.issues) out << i.issue_id;
  return out;
}

QString lines_of(int n, const QString& body) {
  QString out;
  for (int i = 0; i < n; ++i) out += body + "\n";
  return out;
}

}  // namespace

// The extension wins over the content: Python code in page.html is still Html, and a.PY shows that
// letter case does not matter. The .txt rows and the unknown "notes" leave the choice to the text.
TEST(CodeQualityAnalyzer, DetectsLanguageByExtensionThenContent) {
  struct Case {
    const char* code;
    const char* path;
    SourceLanguage expected;
  } cases[] = {
      {"", "a.PY", SourceLanguage::Python},
      {"", "x.tsx", SourceLanguage::JavaScript},
      {"def f(): pass", "page.html", SourceLanguage::Html},
      {"", "s.css", SourceLanguage::Css},
      // Without a dot the whole path is the extension.
      {"", "py", SourceLanguage::Python},
      {"import os\ndef f(): pass", "untitled.txt", SourceLanguage::Python},
      // A function or class header alone tells Python; another language's
      // "def" has no closing colon.
      {"def f(): pass", "untitled.txt", SourceLanguage::Python},
      {"x = 1\n\nasync def f(a,\n b) -> int:\n    return 1", "untitled.txt", SourceLanguage::Python},
      {"class K(Base):\n    pass", "untitled.txt", SourceLanguage::Python},
      {"def f(a)\n  a + 1\nend", "untitled.txt", SourceLanguage::PlainText},
      {"const x = 1", "untitled.txt", SourceLanguage::JavaScript},
      {"<p>", "untitled.txt", SourceLanguage::Html},
      {"a { b: c }", "untitled.txt", SourceLanguage::Css},
      {"plain words", "notes", SourceLanguage::PlainText},
  };
  for (const auto& c : cases) EXPECT_EQ(detect_language(c.code, c.path), c.expected) << c.code << " " << c.path;
}

// A text that does not parse yields no issue at all, not even for the eval call, which the text
// patterns report elsewhere. The scores are still filled in.
TEST(CodeQualityAnalyzer, ANonParsingPythonTextGivesNoIssuesButScores) {
  const auto a = analyzer().analyze_code_quality("x = (\neval(y)\nx = (\n", "m.py");
  EXPECT_TRUE(a.issues.empty());
  EXPECT_EQ(a.metrics.complexity_score, 0.0);
  // Two of the three lines are equal, so one of three is a repeat. Maintainability then loses 20
  // times that ratio: 100 - 20 / 3 is about 93.33.
  EXPECT_NEAR(a.metrics.duplication_ratio, 1.0 / 3.0, 1e-9);
  EXPECT_NEAR(a.metrics.maintainability_index, 100.0 - 20.0 / 3.0, 1e-9);
  EXPECT_EQ(a.metrics.security_score, 100);
  EXPECT_EQ(a.metrics.performance_score, 100);
  EXPECT_EQ(a.metrics.style_compliance, 100);
}

TEST(CodeQualityAnalyzer, LineLengthsByLanguage) {
  const QString long_py = "x = '" + QString(123, 'a') + "'\n";  // 129 characters
  const auto py = analyzer().analyze_code_quality(long_py + "y = 1\n", "m.py");
  // Two limits apply to Python, the general 120 and its own 88, so one line of 129 gives two
  // issues. The id ends in the line's index from zero, and the column is the limit passed, not the
  // line's length.
  ASSERT_EQ(py.issues.size(), 2u);
  EXPECT_EQ(py.issues[0].issue_id, "long_line_0");
  EXPECT_EQ(py.issues[0].column_number, 120);
  EXPECT_EQ(py.issues[0].message, "Line too long: 129 characters");
  EXPECT_EQ(py.issues[1].issue_id, "style_line_length_0");
  EXPECT_EQ(py.issues[1].column_number, 88);
  EXPECT_EQ(py.issues[1].message, "Line exceeds 88 characters: 129");
  EXPECT_EQ(py.metrics.style_compliance, 90);

  // 9 characters before the b's, 90 of them and 2 after make 101, one over JavaScript's limit of
  // 100 and still under 120. Dropping the first character below gives exactly 100, which is
  // allowed.
  const QString js101 = "let v = '" + QString(90, 'b') + "';";
  ASSERT_EQ(js101.size(), 101);
  EXPECT_EQ(ids(analyzer().analyze_code_quality(js101, "a.js")), QStringList{"style_line_length_0"});
  EXPECT_TRUE(analyzer().analyze_code_quality(js101.mid(1), "a.js").issues.empty());
  // HTML and CSS have no limit of their own.
  EXPECT_TRUE(analyzer().analyze_code_quality(QString(120, 'h'), "p.html").issues.empty());
}

TEST(CodeQualityAnalyzer, PythonTreeChecks) {
  // An if with ten elifs: the if counts all eleven blocks, its first elif ten.
  QString chain = "if a:\n    pass\n";
  for (int i = 0; i < 10; ++i) chain += QStringLiteral("elif b%1:\n    pass\n").arg(i);
  const auto blocks = analyzer().analyze_code_quality(chain, "m.py");
  ASSERT_EQ(ids(blocks), (QStringList{"complexity_1", "complexity_3"}));
  EXPECT_EQ(blocks.issues[0].message, "High cyclomatic complexity: 12");
  EXPECT_EQ(blocks.issues[1].message, "High cyclomatic complexity: 11");
  EXPECT_DOUBLE_EQ(blocks.issues[0].impact_score, 1.2);
  EXPECT_DOUBLE_EQ(blocks.metrics.complexity_score, 1.15);

  // Boolean operations count once each, whatever their operands.
  const auto ops = analyzer().analyze_code_quality(
      "while x:\n    if a and b and c or d:\n" + lines_of(8, "        if e: pass"), "m.py");
  // Counted from the while: 1, the while, the if, two boolean operations (the and chain is one,
  // the or around it another) and eight inner ifs make 13. The outer if reaches 12 by the same
  // count, so the test looks at the first issue alone.
  ASSERT_FALSE(ops.issues.empty());
  EXPECT_EQ(ops.issues[0].message, "High cyclomatic complexity: 13");

  // The length is last line minus first: 53 lines of text count as 52, and the impact is 52 / 50.
  // The shorter body below has 51 lines, counts as 50 and is still allowed.
  const QString body52 = "def f():\n" + lines_of(51, "    x = 1") + "    return x\n";
  const auto long_function = analyzer().analyze_code_quality(body52, "m.py");
  ASSERT_EQ(ids(long_function), QStringList{"long_function_1"});
  EXPECT_EQ(long_function.issues[0].message, "Long function: 52 lines");
  EXPECT_DOUBLE_EQ(long_function.issues[0].impact_score, 1.04);
  const QString body50 = "def f():\n" + lines_of(49, "    x = 1") + "    return x\n";
  EXPECT_TRUE(analyzer().analyze_code_quality(body50, "m.py").issues.empty());
  // Async functions are not measured.
  EXPECT_TRUE(analyzer().analyze_code_quality("async " + body52, "m.py").issues.empty());

  // Every stored occurrence, never parameters, reads or attributes.
  const auto names = analyzer().analyze_code_quality(
      "MAX_SIZE = 1\ndef g(Param):\n    self.Attr = Param\n    return MAX_SIZE\nMAX_SIZE = 2\nfor Item in x: pass\n",
      "m.py");
  EXPECT_EQ(ids(names), (QStringList{"naming_1", "naming_5", "naming_6"}));
  EXPECT_EQ(names.issues[0].message, "Invalid variable name: MAX_SIZE");
  EXPECT_EQ(names.issues[0].suggestion, "Rename 'MAX_SIZE' to follow snake_case");
  // The column of a name counts from zero: Item stands after the four characters of "for ".
  EXPECT_EQ(names.issues[2].column_number, 4);
}

TEST(CodeQualityAnalyzer, TextPatterns) {
  const auto todo = analyzer().analyze_code_quality("a\nb\n# TODO fix\n// todo later\n", "notes");
  // The id holds the line's index from zero while line_number counts from one. The column of a
  // text pattern counts from one, unlike that of a name.
  ASSERT_EQ(ids(todo), QStringList{"todo_2"});
  EXPECT_EQ(todo.issues[0].line_number, 3);
  EXPECT_EQ(todo.issues[0].column_number, 1);

  const auto security = analyzer().analyze_code_quality("x = 1\n  y = EVAL (z)\nPASSWORD = 'p'\n", "notes");
  // The id joins line index and column: EVAL starts at the seventh character of the second line,
  // giving 1_7. Security patterns ignore case and allow blanks before the bracket.
  ASSERT_EQ(ids(security), (QStringList{"security_1_7", "security_2_1"}));
  EXPECT_EQ(security.issues[0].severity, "high");
  EXPECT_DOUBLE_EQ(security.issues[0].impact_score, 0.9);
  EXPECT_EQ(security.issues[0].message, R"(Security issue: eval\s*\()");
  EXPECT_EQ(security.issues[1].severity, "medium");
  EXPECT_EQ(security.metrics.security_score, 60);

  // Performance patterns are case-sensitive and may span lines.
  const auto performance = analyzer().analyze_code_quality("if len(x) >\n 0: pass\nif LEN(x) > 0: pass\n", "notes");
  ASSERT_EQ(ids(performance), QStringList{"performance_0_4"});
  EXPECT_EQ(performance.metrics.performance_score, 90);
}

// Lengths and columns count characters: an emoji is one, not its two
// UTF-16 units, and the parser's byte offsets become character columns.
TEST(CodeQualityAnalyzer, LengthsAndColumnsCountCharacters) {
  const QString emoji = QStringLiteral("\U0001F600");
  const auto long_line = analyzer().analyze_code_quality(emoji.repeated(61) + "\n", "notes");
  EXPECT_TRUE(long_line.issues.empty());  // 61 characters, not 122
  const auto longer = analyzer().analyze_code_quality(emoji.repeated(121) + "\n", "notes");
  ASSERT_EQ(ids(longer), QStringList{"long_line_0"});
  EXPECT_EQ(longer.issues[0].message, "Line too long: 121 characters");

  const auto todo = analyzer().analyze_code_quality(emoji.repeated(3) + "# TODO later\n", "notes");
  ASSERT_EQ(ids(todo), QStringList{"todo_0"});
  EXPECT_EQ(todo.issues[0].column_number, 4);
  const auto security = analyzer().analyze_code_quality("s = '" + emoji + "é'; eval(s)\n", "notes");
  // Ten characters stand before eval: five up to the opening quote, then the emoji, the é, the
  // closing quote, the semicolon and a blank. Counted in UTF-16 units they would be eleven, and
  // the column 12.
  ASSERT_EQ(ids(security), QStringList{"security_0_11"});
  EXPECT_EQ(security.issues[0].column_number, 11);

  const auto py = analyzer().analyze_code_quality(
      "s = '" + emoji + "é'; BadName = 1\nx = '" + QString(81, 'a') + emoji + "'\n", "m.py");
  ASSERT_EQ(ids(py), QStringList{"naming_1"});  // line 2 is 88 characters: within the limit
  // BadName starts at character 10 from zero; in UTF-8 that is byte 14, as the emoji takes four
  // bytes and the é two.
  EXPECT_EQ(py.issues[0].column_number, 10);
}

TEST(CodeQualityAnalyzer, JavaScriptFunctionComplexity) {
  QString js = "function busy(a, b) {\n";
  // Each line: one if and one "&&" (the ternary's "? 1 :" is no "?:").
  for (int i = 0; i < 5; ++i) js += "  if (a && b) { a = b ? 1 : 2; }\n";
  js += "}\nfunction calm() { return 1; }\n";
  const auto a = analyzer().analyze_code_quality(js, "x.js");
  // Ten decisions plus one give 11. If the ternaries counted too, it would be 16. The calm
  // function has no decision and stays unreported.
  ASSERT_EQ(ids(a), QStringList{"js_complexity_0"});
  EXPECT_EQ(a.issues[0].message, "High function complexity: 11");
  EXPECT_EQ(a.issues[0].description, "Function 'busy' is too complex");
}

TEST(CodeQualityAnalyzer, DuplicationRatio) {
  // Lines are trimmed and blank ones dropped, leaving a, b, a, a: two distinct of four, so (4 - 2)
  // / 4. The empty text below has no lines to divide by and gives 0.
  EXPECT_DOUBLE_EQ(analyzer().analyze_code_quality("a\n  b\n\na \na", "notes").metrics.duplication_ratio, 0.5);
  EXPECT_DOUBLE_EQ(analyzer().analyze_code_quality("", "notes").metrics.duplication_ratio, 0.0);
}

TEST(CodeQualityAnalyzer, WithoutAParserTheOtherChecksStillRun) {
  // Unlike a text that fails to parse, an unavailable parser costs the tree checks alone: MAX gets
  // no naming issue, but the eval pattern still reports.
  CodeQualityAnalyzer no_parser([](const QString&) {
    PythonParseResult r;
    r.status = PythonParseResult::Status::Unavailable;
    return r;
  });
  const auto a = no_parser.analyze_code_quality("MAX = eval(x)\n", "m.py");
  EXPECT_EQ(ids(a), QStringList{"security_0_7"});
}

TEST(CodeQualityAnalyzer, HostileTextsEndWithAResult) {
  // A megabyte without a break, very deep nesting and NUL bytes.
  const QString long_line(1 << 20, 'a');
  const auto big = analyzer().analyze_code_quality(long_line, "m.py");
  EXPECT_EQ(ids(big).first(), "long_line_0");
  QString deep;
  for (int i = 0; i < 500; ++i) deep += QString(i * 1, ' ') + "if x:\n";
  deep += QString(500, ' ') + "pass\n";
  // Nothing is asserted about the findings for 500 nested ifs: the call just has to come back.
  EXPECT_NO_FATAL_FAILURE(analyzer().analyze_code_quality(deep, "m.py"));
  EXPECT_TRUE(analyzer().analyze_code_quality(QString("x = 1\n") + QChar(0) + "\n", "m.py").issues.empty());
}

// snake_Tail and a1B begin like valid names, so a check of the start alone would pass them. çay is
// flagged for its first letter, which is not ASCII.
TEST(CodeQualityAnalyzer, NamingCheckMatchesWholeNames) {
  struct Case {
    const char* name;
    bool flagged;
  } cases[] = {
      {"snake_case", false}, {"_private", false}, {"x2", false},  {"__dunder__", false},
      {"Camel", true},       {"mixedCase", true}, {"UPPER", true}, {"snake_Tail", true},
      {"çay", true},         {"a1B", true},
  };
  for (const auto& c : cases) {
    const QString name = QString::fromUtf8(c.name);
    const auto a = analyzer().analyze_code_quality(name + " = 1\n", "m.py");
    EXPECT_EQ(ids(a).contains("naming_1"), c.flagged) << c.name;
  }
}

// The analyser asks the service for a narrowed tree; the findings must be
// those the whole tree gives, nesting and odd name positions included.
TEST(CodeQualityAnalyzer, NarrowedTreeGivesTheWholeTreesFindings) {
  CodeQualityAnalyzer whole([](const QString& code) { return test::python().tree(code); });
  CodeQualityAnalyzer narrowed(
      [](const QString& code) { return test::python().tree(code, kQualityTreeOptions); });
  QString chain = "def f(a):\n    if a:\n        pass\n";
  for (int i = 0; i < 10; ++i) chain += QStringLiteral("    elif [Y%1 := b for b in a if b or a]:\n        pass\n").arg(i);
  const QString body52 = "def g():\n" + lines_of(51, "    X = 1") + "    return X\n";
  const QString cases[] = {
      chain,
      body52,
      "import os as OS, sys\nfrom . import Q as R\nclass K:\n    Attr = 1\n    def m(self, P):\n        del Z\n"
      "        global G\n        G = [V for V in P if V and P]\n        with open(x) as (F, g):\n            pass\n",
      "try:\n    pass\nexcept (A, B) as E:\n    for I, J in k:\n        while I or J and K:\n" +
          lines_of(9, "            if I: pass") + "async def h():\n    async with a as W:\n        async for N in W: pass\n",
      "x = lambda: a and b or c\nAB, *CD = [1, 2, 3]\n(EF := 1)\n",
  };
  for (const auto& code : cases) {
    const auto expected = whole.analyze_code_quality(code, "m.py");
    const auto got = narrowed.analyze_code_quality(code, "m.py");
    // An empty expectation would let the comparison pass without showing anything, and equal sizes
    // are needed before indexing. Comparing the JSON covers each field it writes out.
    ASSERT_FALSE(expected.issues.empty()) << code.toStdString();
    ASSERT_EQ(got.issues.size(), expected.issues.size()) << code.toStdString();
    for (size_t i = 0; i < got.issues.size(); ++i) EXPECT_EQ(got.issues[i].to_json(), expected.issues[i].to_json());
    EXPECT_EQ(got.metrics.to_json(), expected.metrics.to_json());
  }
}
