#include <gtest/gtest.h>

#include "core/assist/quality/smart_refactoring.h"
#include "quality_fixtures.h"

using namespace zelo::assist::quality;
using zelo::analysis::PythonParseResult;

namespace {

RefactoringSuggestion suggestion(const char* type, const QString& before, const QString& after,
                                 std::vector<int> lines, const char* risk = "low") {
  RefactoringSuggestion s;
  s.suggestion_id = QStringLiteral("%1_x").arg(type);
  s.suggestion_type = type;
  s.title = "T";
  s.before_code = before;
  s.after_code = after;
  s.line_numbers = std::move(lines);
  s.risk_level = risk;
  return s;
}

}  // namespace

TEST(SmartRefactoring, AppliesByTypeAndReports) {
  SmartRefactoring applier(test::real_parse());
  const QString code = "def f(a):\n    return a\n";
  const auto hint = applier.apply_refactoring(
      code, suggestion("add_type_hints", "def f(a):", "def f(a) -> None:", {1}), "m.py");
  ASSERT_TRUE(hint.success) << hint.errors.join(";").toStdString();
  EXPECT_EQ(hint.refactored_code, "def f(a) -> None:\n    return a\n");
  EXPECT_EQ(hint.applied_suggestions, QStringList{"add_type_hints_x"});
  EXPECT_TRUE(hint.warnings.isEmpty());

  // Issue suggestions in Python put the comment header above the line.
  const QString risky = "x = 1\ny = eval(z)\n";
  const auto security = applier.apply_refactoring(
      risky, suggestion("fix_security", "y = eval(z)", "# Refactored code for security\ny = eval(z)", {2}, "high"),
      "m.py");
  ASSERT_TRUE(security.success);
  EXPECT_EQ(security.refactored_code, "x = 1\n# Refactored code for security\ny = eval(z)\n");
  EXPECT_EQ(security.warnings, QStringList{"High-risk refactoring - please review carefully"});

  const auto same = applier.apply_refactoring(code, suggestion("remove_duplication", "a", "b", {1, 2}), "m.py");
  ASSERT_TRUE(same.success);
  EXPECT_EQ(same.refactored_code, code);
  EXPECT_EQ(same.warnings, QStringList{"No changes made by refactoring"});
}

TEST(SmartRefactoring, ReplacesOnlyFromTheSuggestionsLine) {
  SmartRefactoring applier(test::real_parse());
  const QString code = "x = 1\ny = 2\nx = 1\n";
  const auto r = applier.apply_refactoring(code, suggestion("improve_style", "x = 1", "x = 10", {3}), "m.py");
  ASSERT_TRUE(r.success);
  EXPECT_EQ(r.refactored_code, "x = 1\ny = 2\nx = 10\n");
  // A line beyond the text finds nothing to replace.
  const auto beyond = applier.apply_refactoring(code, suggestion("improve_style", "x = 1", "x = 10", {9}), "m.py");
  EXPECT_EQ(beyond.refactored_code, code);
}

TEST(SmartRefactoring, RefusalsLeaveTheTextUnchanged) {
  SmartRefactoring applier(test::real_parse());
  struct Case {
    const char* why;
    QString code;
    RefactoringSuggestion s;
    const char* path;
    QString error;
  } cases[] = {
      {"one line is nothing to extract", "a = 1\nb = 2\n", suggestion("extract_method", "a = 1", "#", {1}), "m.py",
       "Cannot extract method from selected lines"},
      {"a line number past the end", "a = 1\nb = 2\n", suggestion("extract_method", "a", "#", {1, 9}), "m.py",
       "Cannot extract method from selected lines"},
      {"the original must parse", "x = (\n", suggestion("improve_style", "x", "y", {1}), "m.py",
       "Syntax error in original code: '(' was never closed (line 1)"},
      {"top-level extraction breaks Python", "a = 1\nb = 2\n", suggestion("extract_method", "a", "#", {1, 2}), "m.py",
       "Syntax error in refactored code: unexpected indent (line 1)"},
      {"a comment header breaks JavaScript", "let x = eval(y);\n",
       suggestion("fix_security", "let x = eval(y);", "# Refactored code for security\nlet x = eval(y);", {1}, "high"),
       "app.js", "Refactoring not applicable to this file type"},
      {"a def breaks CSS", "a { b: c }\nd { e: f }\n", suggestion("extract_method", "a", "#", {1, 2}), "s.css",
       "Refactoring not applicable to this file type"},
  };
  for (const auto& c : cases) {
    const auto r = applier.apply_refactoring(c.code, c.s, c.path);
    EXPECT_FALSE(r.success) << c.why;
    EXPECT_EQ(r.refactored_code, c.code) << c.why;
    ASSERT_FALSE(r.errors.isEmpty()) << c.why;
    EXPECT_EQ(r.errors.first(), c.error) << c.why;
  }
  EXPECT_TRUE(applier.get_refactoring_history().empty());

  // The JavaScript arrow rewrite still applies.
  const auto arrow = applier.apply_refactoring(
      "function add(a, b) {\n  return a + b;\n}\n",
      suggestion("simplify_logic", "function add(a, b) {", "const add = (a, b) => {", {1}), "app.js");
  ASSERT_TRUE(arrow.success);
  EXPECT_EQ(arrow.refactored_code, "const add = (a, b) => {\n  return a + b;\n}\n");
}

TEST(SmartRefactoring, WithoutAParserPythonChangesAreRefused) {
  SmartRefactoring applier([](const QString&) {
    PythonParseResult r;
    r.status = PythonParseResult::Status::Unavailable;
    return r;
  });
  const auto r = applier.apply_refactoring("def f():\n    pass\n",
                                           suggestion("add_type_hints", "def f():", "def f() -> None:", {1}), "m.py");
  EXPECT_FALSE(r.success);
  EXPECT_EQ(r.errors, QStringList{"Python parser unavailable"});
}

TEST(SmartRefactoring, ExtractsLinesIntoAMethodOutsidePythonFiles) {
  // An untitled text that reads as Python may take a def.
  SmartRefactoring applier(test::real_parse());
  const auto r = applier.apply_refactoring("import os\ndef f(): pass\nx = 1\ny = 2\n",
                                           suggestion("extract_method", "", "", {3, 4}), "untitled.txt");
  ASSERT_TRUE(r.success);
  EXPECT_EQ(r.refactored_code,
            "import os\ndef f(): pass\n    def extracted_method_3():\n        \"\"\"Extracted method\"\"\"\n"
            "        x = 1\n        y = 2\n        return None\n\n    extracted_method_3()\n");
}

TEST(SmartRefactoring, HistoryKeepsTheNewestFifty) {
  SmartRefactoring applier(test::real_parse());
  QString code = "x = 0\n";
  for (int i = 1; i <= 51; ++i) {
    auto s = suggestion("improve_style", QStringLiteral("x = %1").arg(i - 1), QStringLiteral("x = %1").arg(i), {1});
    s.suggestion_id = QStringLiteral("step_%1").arg(i);
    const auto r = applier.apply_refactoring(code, s, "m.py");
    ASSERT_TRUE(r.success);
    code = r.refactored_code;
  }
  const auto history = applier.get_refactoring_history();
  ASSERT_EQ(history.size(), 50u);
  EXPECT_EQ(history.front().suggestion_id, "step_2");
  EXPECT_EQ(applier.rollback_refactoring("m.py", "step_51"), QString("x = 50\n"));
  EXPECT_FALSE(applier.rollback_refactoring("m.py", "step_1").has_value());
}

TEST(SmartRefactoring, BatchRunsLowestRiskFirstAndStopsAtAFailure) {
  SmartRefactoring applier(test::real_parse());
  const QString code = "a = 1\nb = 2\n";
  auto risky = suggestion("improve_style", "b = 2", "b = 3", {2}, "high");
  auto safe = suggestion("improve_style", "a = 1", "a = 5", {1}, "low");
  safe.suggestion_id = "safe";
  auto broken = suggestion("extract_method", "", "", {1}, "medium");
  const auto r = applier.apply_multiple_refactorings(code, {risky, broken, safe}, "m.py");
  EXPECT_TRUE(r.success);
  EXPECT_EQ(r.applied_suggestions, QStringList{"safe"});
  EXPECT_EQ(r.refactored_code, "a = 5\nb = 2\n");
  EXPECT_EQ(r.errors, QStringList{"Cannot extract method from selected lines"});
}
