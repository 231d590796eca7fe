/*
 * These tests hand SmartRefactoring a text, one suggestion and a path, and check the text that
 * comes back. A change is made from the suggestion's line onwards, and the result is then checked
 * as Python by the real parser or as JavaScript by node. A refusal returns the original text with
 * an error, and only applied changes enter the history that rollback reads. The last tests cover
 * batches, which run by rising risk, and the function that turns node's exit code and output into
 * a verdict. The JavaScript cases need a working node on the machine.
 */
#include <gtest/gtest.h>

#include "core/assist/quality/smart_refactoring.h"
#include "quality_fixtures.h"

using namespace zelo::assist::quality;
using zelo::analysis::PythonParseResult;

namespace {

// Builds a suggestion whose id is its type followed by "_x", so "add_type_hints" is reported as
// "add_type_hints_x". Two suggestions of one type therefore share an id unless the test sets
// another.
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
  const QString code = "def f(a):\n    print(a)\n";
  const auto hint = applier.apply_refactoring(
      code, suggestion("add_type_hints", "def f(a):", "def f(a) -> None:", {1}), "m.py");
  ASSERT_TRUE(hint.success) << hint.errors.join(";").toStdString();
  EXPECT_EQ(hint.refactored_code, "def f(a) -> None:\n    print(a)\n");
  EXPECT_EQ(hint.applied_suggestions, QStringList{"add_type_hints_x"});
  EXPECT_TRUE(hint.warnings.isEmpty());

  // Issue suggestions in Python put the comment header above the line.
  const QString risky = "x = 1\ny = eval(z)\n";
  const auto security = applier.apply_refactoring(
      risky, suggestion("fix_security", "y = eval(z)", "# Refactored code for security\ny = eval(z)", {2}, "high"),
      "m.py");
  // High risk does not block a change: it is applied, and the warning below goes with it.
  ASSERT_TRUE(security.success);
  EXPECT_EQ(security.refactored_code, "x = 1\n# Refactored code for security\ny = eval(z)\n");
  EXPECT_EQ(security.warnings, QStringList{"High-risk refactoring - please review carefully"});

  // A suggestion that changes nothing is not reported applied.
  const auto same = applier.apply_refactoring(code, suggestion("remove_duplication", "a", "b", {1, 2}), "m.py");
  EXPECT_FALSE(same.success);
  EXPECT_EQ(same.refactored_code, code);
  EXPECT_EQ(same.errors, QStringList{"No changes made by refactoring"});
  EXPECT_TRUE(same.applied_suggestions.isEmpty());
  // Three calls were made, but only the type hint and the security comment were applied, so the
  // history holds two entries.
  EXPECT_EQ(applier.get_refactoring_history().size(), 2u);
}

TEST(SmartRefactoring, ReplacesOnlyFromTheSuggestionsLine) {
  SmartRefactoring applier(test::real_parse());
  const QString code = "x = 1\ny = 2\nx = 1\n";
  const auto r = applier.apply_refactoring(code, suggestion("improve_style", "x = 1", "x = 10", {3}), "m.py");
  ASSERT_TRUE(r.success);
  EXPECT_EQ(r.refactored_code, "x = 1\ny = 2\nx = 10\n");
  // A line beyond the text finds nothing to replace.
  const auto beyond = applier.apply_refactoring(code, suggestion("improve_style", "x = 1", "x = 10", {9}), "m.py");
  EXPECT_FALSE(beyond.success);
  EXPECT_EQ(beyond.refactored_code, code);
}

TEST(SmartRefactoring, RefusalsLeaveTheTextUnchanged) {
  SmartRefactoring applier(test::real_parse());
  // A row gives a text, a suggestion and a path that must end in a refusal. The rows cover the
  // stages at which one can happen: the selected lines, the original text, the changed text and
  // the file type.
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
      // The grammar allows these and Python refuses them when the file
      // runs: the check compiles, it does not only parse.
      {"a yield moved into a comprehension",
       "def gen(xs):\n    out = []\n    for x in xs:\n        out.append((yield x))\n",
       suggestion("optimize_performance", "out = []\n    for x in xs:\n        out.append((yield x))",
                  "out = [(yield x) for x in xs]", {2}),
       "m.py", "Syntax error in refactored code: 'yield' inside list comprehension (line 2)"},
      {"a walrus rebinding the comprehension's name",
       "def f(xs):\n    out = []\n    for x in xs:\n        out.append((x := x + 1))\n",
       suggestion("optimize_performance", "out = []\n    for x in xs:\n        out.append((x := x + 1))",
                  "out = [(x := x + 1) for x in xs]", {2}),
       "m.py", "Syntax error in refactored code: assignment expression cannot rebind comprehension iteration variable 'x' (line 2)"},
      {"an original that only parses", "return 1\n", suggestion("improve_style", "return 1", "return 2", {1}), "m.py",
       "Syntax error in original code: 'return' outside function (line 1)"},
      {"a comment header breaks JavaScript", "let x = eval(y);\n",
       suggestion("fix_security", "let x = eval(y);", "# Refactored code for security\nlet x = eval(y);", {1}, "high"),
       "app.js", "Refactoring not applicable to this file type"},
      {"a def breaks CSS", "a { b: c }\nd { e: f }\n", suggestion("extract_method", "a", "#", {1, 2}), "s.css",
       "Refactoring not applicable to this file type"},
  };
  // Only the first error is compared, so further ones would not fail a row. The text must come
  // back exactly as it went in.
  for (const auto& c : cases) {
    const auto r = applier.apply_refactoring(c.code, c.s, c.path);
    EXPECT_FALSE(r.success) << c.why;
    EXPECT_EQ(r.refactored_code, c.code) << c.why;
    ASSERT_FALSE(r.errors.isEmpty()) << c.why;
    EXPECT_EQ(r.errors.first(), c.error) << c.why;
  }
  // None of the refusals above may leave an entry, since rollback would otherwise offer to undo a
  // change that was not made.
  EXPECT_TRUE(applier.get_refactoring_history().empty());

  // The JavaScript arrow rewrite still applies.
  const auto arrow = applier.apply_refactoring(
      "function add(a, b) {\n  return a + b;\n}\n",
      suggestion("simplify_logic", "function add(a, b) {", "const add = (a, b) => {", {1}), "app.js");
  // The type decides, not just the path: this rewrite is valid JavaScript, while the comment
  // header and the extracted def refused above are Python.
  ASSERT_TRUE(arrow.success);
  EXPECT_EQ(arrow.refactored_code, "const add = (a, b) => {\n  return a + b;\n}\n");
}

TEST(SmartRefactoring, WithoutAParserPythonChangesAreRefused) {
  // Stands in for a machine without a Python parser by giving the same answer for any text.
  SmartRefactoring applier([](const QString&) {
    PythonParseResult r;
    r.status = PythonParseResult::Status::Unavailable;
    return r;
  });
  // The change itself would be valid Python. It is refused because nothing can confirm that, so a
  // missing parser means no change rather than an unchecked one.
  const auto r = applier.apply_refactoring("def f():\n    pass\n",
                                           suggestion("add_type_hints", "def f():", "def f() -> None:", {1}), "m.py");
  EXPECT_FALSE(r.success);
  EXPECT_EQ(r.errors, QStringList{"Python parser unavailable"});
}

// A text that reads as Python is checked as Python whatever its path: an
// unsaved buffer ("untitled.txt") gets the same checks as a ".py" file.
TEST(SmartRefactoring, UntitledPythonIsCheckedAsPython) {
  SmartRefactoring applier(test::real_parse());
  // The rows have no path, as "untitled.txt" is passed for all of them; only the imports and defs
  // in the text mark it as Python.
  struct Case {
    const char* why;
    QString code;
    RefactoringSuggestion s;
    QString error;  // empty: applied
  } cases[] = {
      {"an extracted def at the top level does not parse", "import os\ndef f(): pass\nx = 1\ny = 2\n",
       suggestion("extract_method", "", "", {3, 4}), "Syntax error in refactored code: unexpected indent (line 3)"},
      {"a replacement whose result does not parse",
       "import os\ndef f(ps):\n    out = []\n    for p in ps:\n        out.append(g(p))\n    print(out)\n",
       suggestion("optimize_performance", "out = []\n    for p in ps:\n        out.append(g(p)",
                  "out = [g(p for p in ps]", {3}),
       "Syntax error in refactored code: closing parenthesis ']' does not match opening parenthesis '(' (line 3)"},
      {"the original must parse too", "import os\ndef f(:\n", suggestion("improve_style", "import os", "import sys", {1}),
       "Syntax error in original code: invalid syntax (line 2)"},
      {"a sound change is applied", "import os\ndef f(a):\n    print(a)\n",
       suggestion("add_type_hints", "def f(a):", "def f(a) -> None:", {2}), ""},
  };
  for (const auto& c : cases) {
    const auto r = applier.apply_refactoring(c.code, c.s, "untitled.txt");
    if (c.error.isEmpty()) {
      EXPECT_TRUE(r.success) << c.why << ": " << r.errors.join(";").toStdString();
      // Comparing for inequality is enough here, since the exact result of this type hint is
      // covered in the first test.
      EXPECT_NE(r.refactored_code, c.code) << c.why;
      continue;
    }
    EXPECT_FALSE(r.success) << c.why;
    EXPECT_EQ(r.refactored_code, c.code) << c.why;
    EXPECT_EQ(r.errors, QStringList{c.error}) << c.why;
  }
}

TEST(SmartRefactoring, HistoryKeepsTheNewestFifty) {
  SmartRefactoring applier(test::real_parse());
  QString code = "x = 0\n";
  // Step i turns "x = i-1" into "x = i", so 51 steps run from "x = 0" to "x = 51". That is one
  // more than the history holds, and step_1 drops out.
  for (int i = 1; i <= 51; ++i) {
    auto s = suggestion("improve_style", QStringLiteral("x = %1").arg(i - 1), QStringLiteral("x = %1").arg(i), {1});
    // The shared "_x" id would make the steps indistinguishable, and rollback finds its entry by
    // id.
    s.suggestion_id = QStringLiteral("step_%1").arg(i);
    const auto r = applier.apply_refactoring(code, s, "m.py");
    ASSERT_TRUE(r.success);
    // The next step looks for the value this one wrote, so the result has to be carried forward.
    code = r.refactored_code;
  }
  const auto history = applier.get_refactoring_history();
  ASSERT_EQ(history.size(), 50u);
  EXPECT_EQ(history.front().suggestion_id, "step_2");
  // Rolling back gives the text from before the step: step_51 changed 50 to 51, so "x = 50"
  // returns. The dropped step_1 gives no value at all.
  EXPECT_EQ(applier.rollback_refactoring("m.py", "step_51"), QString("x = 50\n"));
  EXPECT_FALSE(applier.rollback_refactoring("m.py", "step_1").has_value());
}

TEST(SmartRefactoring, BatchRunsLowestRiskFirstAndStopsAtAFailure) {
  SmartRefactoring applier(test::real_parse());
  const QString code = "a = 1\nb = 2\n";
  auto risky = suggestion("improve_style", "b = 2", "b = 3", {2}, "high");
  auto safe = suggestion("improve_style", "a = 1", "a = 5", {1}, "low");
  // Both style suggestions would otherwise be called "improve_style_x", and the applied list could
  // not show which of them ran.
  safe.suggestion_id = "safe";
  // An extraction over a single line is refused, which makes this the failing step of the batch.
  auto broken = suggestion("extract_method", "", "", {1}, "medium");
  // Given as high, medium, low, they run as low, medium, high. The low one sets a to 5, the medium
  // one fails and the high one is not reached, so b stays 2. The batch still counts as a success,
  // because one change was applied, and the failure is listed in errors.
  const auto r = applier.apply_multiple_refactorings(code, {risky, broken, safe}, "m.py");
  EXPECT_TRUE(r.success);
  EXPECT_EQ(r.applied_suggestions, QStringList{"safe"});
  EXPECT_EQ(r.refactored_code, "a = 5\nb = 2\n");
  EXPECT_EQ(r.errors, QStringList{"Cannot extract method from selected lines"});
}

// JavaScript changes are checked by the real node before they are written:
// node reads the text as a script, else as a module, and the result must
// parse the same way. TypeScript and JSX have no check, and without node
// nothing is written.
TEST(SmartRefactoring, ScriptChangesAreCheckedByNode) {
  SmartRefactoring applier(test::real_parse());
  // The path does not exist, so this checker cannot start node; the applier above uses the default
  // checker.
  SmartRefactoring without_node(test::real_parse(), std::make_shared<ScriptSyntaxChecker>("/nonexistent/node"));
  const auto arrow = [](const char* before, const char* after) {
    return suggestion("simplify_logic", before, after, {1});
  };
  // A row names its own applier, so that the one without node can share the table. In the first
  // row the replaced piece starts at "function", so the "async" before it stays and the result
  // reads "async const load", which node refuses. "export default const" fails in the same way,
  // while "export const" is valid in a module.
  struct Case {
    const char* why;
    SmartRefactoring* applier;
    QString code;
    const char* path;
    RefactoringSuggestion s;
    QString error;     // empty: applied
    QString expected;  // the result when applied
  } cases[] = {
      {"an async declaration would lose its meaning", &applier, "async function load(url) {\n  return url;\n}\n",
       "app.js", arrow("function load(url) {", "const load = (url) => {"),
       "Syntax error in refactored code: Unexpected token 'const' (line 1)", ""},
      {"a module's default export reads as a module and still refuses", &applier,
       "export default function App() {\n  return 1;\n}\n", "app.js", arrow("function App() {", "const App = () => {"),
       "Syntax error in refactored code: Unexpected token 'const' (line 1)", ""},
      {"a module's named export is applied", &applier,
       "import fs from 'fs';\nexport function util(a) {\n  return fs.existsSync(a);\n}\n", "lib.js",
       arrow("function util(a) {", "const util = (a) => {"), "",
       "import fs from 'fs';\nexport const util = (a) => {\n  return fs.existsSync(a);\n}\n"},
      {"an untitled script is checked too", &applier, "function add(a, b) {\n  return a + b;\n}\n", "untitled.txt",
       arrow("function add(a, b) {", "const add = (a, b) => {"), "",
       "const add = (a, b) => {\n  return a + b;\n}\n"},
      {"the original must parse", &applier, "function f( {\n}\n", "app.js", arrow("function f( {", "const f = () => {"),
       "Syntax error in original code: Unexpected end of input (line 3)", ""},
      {"TypeScript is not checked, so not changed", &applier, "function f(a: number) {\n  return a;\n}\n", "m.ts",
       arrow("function f(a: number) {", "const f = (a: number) => {"), "No syntax check for TypeScript or JSX files",
       ""},
      {"without node nothing is written", &without_node, "function f(a) {\n  return a;\n}\n", "app.js",
       arrow("function f(a) {", "const f = (a) => {"), "JavaScript checker unavailable", ""},
  };
  for (const auto& c : cases) {
    const auto r = c.applier->apply_refactoring(c.code, c.s, c.path);
    if (c.error.isEmpty()) {
      // ASSERT ends the whole test at the first sound change that is refused, so later rows are
      // then not tried.
      ASSERT_TRUE(r.success) << c.why << ": " << r.errors.join(";").toStdString();
      EXPECT_EQ(r.refactored_code, c.expected) << c.why;
      continue;
    }
    EXPECT_FALSE(r.success) << c.why;
    EXPECT_EQ(r.refactored_code, c.code) << c.why;
    EXPECT_EQ(r.errors, QStringList{c.error}) << c.why << ": " << r.errors.join(";").toStdString();
  }
}

TEST(ScriptSyntaxChecker, ReadsNodesVerdict) {
  // The line number comes from the first line, "<text>:3", and the message is what follows
  // "SyntaxError: ". The stack frame and the version line after it must not leak into the message.
  const auto refused = script_check_verdict(
      1, "<text>:3\nasync const load = (url) => {\n      ^^^^^\n\nSyntaxError: Unexpected token 'const'\n"
         "    at wrapSafe (node:internal/modules/cjs/loader:1464:18)\n\nNode.js v20.20.2");
  EXPECT_EQ(refused.status, ScriptCheckResult::Status::SyntaxError);
  EXPECT_EQ(refused.message, "Unexpected token 'const'");
  EXPECT_EQ(refused.line, 3);
  // Exit code 0 means the text parsed; no output is needed to say so.
  EXPECT_TRUE(script_check_verdict(0, "").parsed());
  // A failure that is not a verdict on the text (a bad option, a crash)
  // gives no answer rather than a syntax error.
  EXPECT_EQ(script_check_verdict(9, "node: bad option: --check").status, ScriptCheckResult::Status::Unavailable);
  // A path that cannot be run is noticed by available() itself, before any text is checked.
  EXPECT_FALSE(ScriptSyntaxChecker("/nonexistent/node").available());
}
