#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "core/assist/quality/refactoring_engine.h"
#include "core/assist/quality/smart_refactoring.h"
#include "quality_fixtures.h"

using namespace zelo::assist::quality;

namespace {

std::vector<RefactoringSuggestion> suggest(const QString& code, const QString& path) {
  static const RefactoringEngine engine = test::real_engine();
  return engine.suggest_refactorings(code, path);
}

const RefactoringSuggestion* find(const std::vector<RefactoringSuggestion>& all, const QString& id) {
  for (const auto& s : all) {
    if (s.suggestion_id == id) return &s;
  }
  return nullptr;
}

}  // namespace

TEST(RefactoringEngine, TypeHintsGoBeforeTheHeadersClosingColon) {
  const auto all = suggest(
      "def area(r: float):  # circle: r\n    print(r)\n"
      "class K:\n    def m(self):\n        pass\n"
      "def typed(x) -> int:\n    return 1\n",
      "geo.py");
  const auto* hint = find(all, "add_type_hint_0");
  ASSERT_NE(hint, nullptr);
  EXPECT_EQ(hint->after_code, "def area(r: float) -> None:  # circle: r");
  EXPECT_EQ(hint->before_code, "def area(r: float):  # circle: r");
  EXPECT_EQ(hint->description, "Function 'area' should have type hints");
  EXPECT_TRUE(hint->auto_applicable);
  EXPECT_EQ(hint->line_numbers, std::vector<int>{1});
  // Methods and headers that already say what they return get none.
  EXPECT_EQ(find(all, "add_type_hint_3"), nullptr);
  EXPECT_EQ(find(all, "add_type_hint_5"), nullptr);
}

// "-> None" states what a function returns: only a function whose own body
// neither returns a value nor yields gets it. Nested functions, lambdas and
// classes return for themselves; what a nested def evaluates in its parent
// (a default value) belongs to the parent.
TEST(RefactoringEngine, TypeHintsOnlyForFunctionsThatGiveNoValue) {
  struct Case {
    const char* code;
    bool hinted;
  } cases[] = {
      {"def f(a):\n    print(a)\n", true},
      {"def f(a):\n    if a:\n        return\n    print(a)\n", true},
      {"def f(a):\n    return None\n", true},
      {"def total(items):\n    return sum(items)\n", false},
      {"def f(a):\n    if a:\n        return 1\n    print(a)\n", false},
      {"def f(a):\n    try:\n        pass\n    finally:\n        return a\n", false},
      {"def f(): return 1\n", false},
      {"def gen(n):\n    yield n\n", false},
      {"def gen(n):\n    x = yield\n    print(x)\n", false},
      {"def gen(n):\n    yield from range(n)\n", false},
      {"def outer():\n    def inner():\n        return 1\n    inner()\n", true},
      {"def outer():\n    def inner():\n        yield 1\n    list(inner())\n", true},
      {"def outer():\n    f = lambda: 1\n    f()\n", true},
      {"def outer():\n    class K:\n        def m(self):\n            return 1\n    K()\n", true},
      {"def outer():\n    def inner():\n        pass\n    return inner\n", false},
      {"def outer():\n    def inner(x=(yield)):\n        pass\n", false},
      {"def f(a):\n    'return 1'\n    print('yield', a)  # return a\n", true},
      // No tree to say what it returns: a text that does not parse.
      {"def f(a):\n    print(a\n", false},
  };
  for (const auto& c : cases) {
    const auto all = suggest(c.code, "m.py");
    const bool hinted = std::any_of(all.begin(), all.end(), [](const auto& s) {
      return s.suggestion_type == QLatin1String("add_type_hints");
    });
    EXPECT_EQ(hinted, c.hinted) << c.code;
  }

  // Without a parser, or with a tree that does not tell, no hint either.
  const QString plain = "def f(a):\n    print(a)\n";
  const RefactoringEngine no_parser(std::make_shared<CodeQualityAnalyzer>([](const QString&) {
    return zelo::analysis::PythonParseResult{};  // Unavailable
  }));
  const RefactoringEngine silent_tree(
      std::make_shared<CodeQualityAnalyzer>([](const QString& code) { return test::python().tree(code); }));
  for (const RefactoringEngine* engine : {&no_parser, &silent_tree}) {
    for (const auto& s : engine->suggest_refactorings(plain, "m.py")) EXPECT_NE(s.suggestion_type, "add_type_hints");
  }
}

TEST(RefactoringEngine, ListBuildingOnlyWhenTheSameListIsAppended) {
  const QString code = "import os\n\n\ndef f(items):\n    out = []\n    for it in items:\n        out.append(it * 2)\n"
                       "    return out\n";
  const auto all = suggest(code, "m.py");
  const auto* building = find(all, QStringLiteral("list_comprehension_%1").arg(code.indexOf("out = []")));
  ASSERT_NE(building, nullptr);
  EXPECT_EQ(building->after_code, "out = [it * 2 for it in items]");
  EXPECT_EQ(building->line_numbers, std::vector<int>{5});
  EXPECT_EQ(building->before_code, "out = []\n    for it in items:\n        out.append(it * 2)");

  QString other = code;
  other.replace("out.append", "other.append");
  for (const auto& s : suggest(other, "m.py")) EXPECT_FALSE(s.suggestion_id.startsWith("list_comprehension_"));
}

// The one-line form replaces the loop only where it means the same: the
// item runs to the call's own ")", the loop holds nothing else, and the
// loop's name is not read after it. Each offered result is applied and
// must parse.
TEST(RefactoringEngine, ListBuildingOnlyWhereTheOneLineFormMeansTheSame) {
  const QString head = "def f(paths):\n    out = []\n    for p in paths:\n";
  struct Case {
    const char* why;
    QString tail;      // the loop's body and what follows
    QString expected;  // the after text; empty: not offered
  } cases[] = {
      {"a call in the item", "        out.append(os.path.basename(p))\n    print(out)\n",
       "out = [os.path.basename(p) for p in paths]"},
      {"a comment after the call", "        out.append(str(p))  # keep\n",
       "out = [str(p) for p in paths]"},
      {"a closing parenthesis in a string", "        out.append(p + ')')\n", "out = [p + ')' for p in paths]"},
      {"more in the loop's body", "        out.append(p)\n        print(p)\n", ""},
      {"a loop with an else", "        out.append(p)\n    else:\n        print(out)\n", ""},
      {"the loop's name read after it", "        out.append(p)\n    print(p)\n", ""},
      {"the item reads the list", "        out.append(len(out))\n", ""},
      {"a generator item", "        out.append(x for x in p)\n", ""},
      {"a call that runs on", "        out.append(g(p,\n                     1))\n", ""},
  };
  SmartRefactoring applier(test::real_parse());
  for (const auto& c : cases) {
    const QString code = head + c.tail;
    const auto all = suggest(code, "m.py");
    const auto it = std::find_if(all.begin(), all.end(),
                                 [](const auto& s) { return s.suggestion_id.startsWith("list_comprehension_"); });
    if (c.expected.isEmpty()) {
      EXPECT_EQ(it, all.end()) << c.why;
      continue;
    }
    ASSERT_NE(it, all.end()) << c.why;
    EXPECT_EQ(it->after_code, c.expected) << c.why;
    const auto r = applier.apply_refactoring(code, *it, "m.py");
    EXPECT_TRUE(r.success) << c.why << ": " << r.errors.join(";").toStdString();
  }
  // A list that is not a plain name at the start of its line: the one-line
  // form would fill another object, or move the loop under the condition.
  for (const QString& first : {QStringLiteral("    obj.out = []\n"), QStringLiteral("    if ready: out = []\n")}) {
    const QString code = "def f(paths, obj, ready):\n" + first + "    for p in paths:\n        out.append(p)\n";
    for (const auto& s : suggest(code, "m.py"))
      EXPECT_FALSE(s.suggestion_id.startsWith("list_comprehension_")) << first.toStdString();
  }
}

// Each pattern rewrite is offered only when its result passes the Python
// check; a check that cannot be made offers none. Here a module-level list
// building and a type hint, against checks that judge by the text.
TEST(RefactoringEngine, PythonRewritesOfferedOnlyWhenTheirResultPasses) {
  using zelo::analysis::PythonParseResult;
  using Status = PythonParseResult::Status;
  const QString code =
      "def show(xs):\n    print(xs)\n\n\nitems = [1, 2]\nout = []\nfor x in items:\n    out.append(x * 2)\nshow(out)\n";
  const auto verdict = [](Status status) {
    PythonParseResult r;
    r.status = status;
    return r;
  };
  struct Case {
    const char* why;
    std::function<PythonParseResult(const QString&)> check;
    QStringList offered;
  } cases[] = {
      {"both pass", [&](const QString&) { return verdict(Status::Parsed); },
       {"list_comprehension_45", "add_type_hint_0"}},
      {"the hint's result is refused: the list building alone",
       [&](const QString& t) { return verdict(t.contains("-> None") ? Status::SyntaxError : Status::Parsed); },
       {"list_comprehension_45"}},
      {"the list building's result is refused: the hint alone",
       [&](const QString& t) { return verdict(t.contains("for x in items]") ? Status::SyntaxError : Status::Parsed); },
       {"add_type_hint_0"}},
      {"every result refused", [&](const QString&) { return verdict(Status::Invalid); }, {}},
      {"no check can be made", [&](const QString&) { return verdict(Status::Unavailable); }, {}},
  };
  for (const auto& c : cases) {
    const RefactoringEngine engine(test::real_analyzer(), {}, c.check);
    QStringList offered;
    for (const auto& s : engine.suggest_refactorings(code, "m.py")) {
      if (s.auto_applicable) offered << s.suggestion_id;
    }
    EXPECT_EQ(offered, c.offered) << c.why << ": " << offered.join(' ').toStdString();
  }
}

TEST(RefactoringEngine, ArrowFunctionsForJavaScriptOnly) {
  const auto js = suggest("function add(a, b) {\n  return a + b;\n}\n", "m.js");
  const auto* arrow = find(js, "arrow_function_0");
  ASSERT_NE(arrow, nullptr);
  EXPECT_EQ(arrow->after_code, "const add = (a, b) => {");
  EXPECT_EQ(arrow->before_code, "function add(a, b) {");
  // Another language gets only issue and score suggestions.
  for (const auto& s : suggest("function add(a, b) {\n}\n", "notes.css")) {
    EXPECT_FALSE(s.suggestion_id.startsWith("arrow_function_"));
  }
}

TEST(RefactoringEngine, ScoreSuggestions) {
  // a b c d e f g h i j: no repeats.
  EXPECT_EQ(find(suggest("a\nb\nc\nd\ne\nf\ng\nh\ni\nj", "n.txt"), "remove_duplication"), nullptr);
  // One repeat in ten lines: exactly 0.1, no suggestion.
  EXPECT_EQ(find(suggest("a\na\nc\nd\ne\nf\ng\nh\ni\nj", "n.txt"), "remove_duplication"), nullptr);
  const auto quarter = suggest("a\na\nb\nc", "n.txt");
  const auto* dup = find(quarter, "remove_duplication");
  ASSERT_NE(dup, nullptr);
  EXPECT_EQ(dup->description, "Code duplication ratio is 25.0%");
  EXPECT_EQ(dup->before_code, "a\na\nb\nc...");
  EXPECT_EQ(dup->line_numbers, (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(dup->risk_level, "medium");
  EXPECT_FALSE(dup->auto_applicable);
}

TEST(RefactoringEngine, IssuesMapToRankedSuggestions) {
  const auto all = suggest("# TODO tidy\nx = eval(y)\n", "notes");
  ASSERT_GE(all.size(), 2u);
  EXPECT_EQ(all[0].suggestion_id, "fix_security_2");
  EXPECT_EQ(all[0].risk_level, "high");
  EXPECT_EQ(all[0].after_code, "# Refactored code for security\nx = eval(y)");
  EXPECT_NEAR(refactoring_priority(all[0]), 0.87, 1e-9);
  const auto* todo = find(all, "extract_method_1");
  ASSERT_NE(todo, nullptr);
  EXPECT_EQ(todo->title, "Extract complex code into separate methods");
  EXPECT_EQ(todo->risk_level, "medium");
  EXPECT_NEAR(refactoring_priority(*todo), 0.74, 1e-9);
}

TEST(RefactoringEngine, PriorityTable) {
  struct Case {
    const char* type;
    const char* benefit;
    const char* effort;
    double confidence;
    double priority;
  } cases[] = {
      {"optimize_performance", "medium", "low", 0.9, 0.79},  // list building
      {"optimize_performance", "high", "medium", 0.8, 0.78},
      {"remove_duplication", "high", "medium", 0.8, 0.76},
      {"extract_method", "high", "medium", 0.7, 0.71},
      {"add_type_hints", "medium", "low", 0.8, 0.70},
      {"extract_method", "high", "medium", 0.6, 0.68},
      {"simplify_logic", "low", "low", 0.7, 0.58},
      {"improve_style", "low", "low", 0.7, 0.54},
      {"unknown", "odd", "odd", 0.0, 0.3 * 0.5 + 0.2 * 0.7 + 0.2 * 0.5},
  };
  for (const auto& c : cases) {
    RefactoringSuggestion s;
    s.suggestion_type = c.type;
    s.benefit = c.benefit;
    s.effort = c.effort;
    s.confidence = c.confidence;
    EXPECT_NEAR(refactoring_priority(s), c.priority, 1e-9) << c.type;
  }
}

TEST(RefactoringEngine, AtMostTwentyStableAmongEquals) {
  QString code;
  for (int i = 0; i < 30; ++i) code += QStringLiteral("v%1 = eval(x)\n").arg(i);
  const auto all = suggest(code, "notes");
  ASSERT_EQ(all.size(), 20u);
  for (int i = 0; i < 20; ++i) EXPECT_EQ(all[static_cast<size_t>(i)].suggestion_id, QStringLiteral("fix_security_%1").arg(i + 1));
}

TEST(RefactoringEngine, RecordsSurviveJsonRoundTrip) {
  const auto all = suggest("def f(a):\n    print(a)\nimport os\n", "m.py");
  ASSERT_FALSE(all.empty());
  const auto back = RefactoringSuggestion::from_json(all[0].to_json());
  EXPECT_EQ(back.to_json(), all[0].to_json());
  // A confused record keeps defaults instead of throwing.
  const auto odd = RefactoringSuggestion::from_json({{"line_numbers", "x"}, {"confidence", "high"}, {"title", 3}});
  EXPECT_TRUE(odd.line_numbers.empty());
  EXPECT_EQ(odd.risk_level, "low");
}
