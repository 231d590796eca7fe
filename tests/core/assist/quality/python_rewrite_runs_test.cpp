// The Python rewrites against the real interpreter: each program of the
// table is run as written and again after every automatic rewrite the
// engine offers for it (list building, type hints), and must print the
// same. The list building that would change a program is not offered, and
// the table shows, by running the one-line form made regardless, that it
// would have changed it.
#include <gtest/gtest.h>

#include <algorithm>

#include "core/assist/quality/refactoring_engine.h"
#include "core/assist/quality/smart_refactoring.h"
#include "quality_fixtures.h"

using namespace zelo::assist::quality;

namespace {

const RefactoringEngine& python_engine() {
  static const RefactoringEngine e(test::real_analyzer());
  return e;
}

test::ProgramRun run_python(const QString& text) {
  return test::run_program(QStringLiteral("python3"), text, QStringLiteral("prog.py"));
}

bool is_list_building(const RefactoringSuggestion& s) {
  return s.suggestion_id.startsWith(QLatin1String("list_comprehension_"));
}

}  // namespace

TEST(PythonRewriteRuns, OfferedRewritesKeepWhatTheProgramPrints) {
  struct Case {
    const char* why;
    QString code;
    bool builds;  // the list building is offered
    // For a list building not offered: the one-line form, made regardless,
    // which prints something else or fails.
    QString forced = {};
  } cases[] = {
      {"a function's local list", "def doubled(xs):\n    out = []\n    for x in xs:\n        out.append(x * 2)\n"
                                  "    return out\n\n\nprint(doubled([1, 2, 3]))\n",
       true},
      {"a method's local list reading an attribute",
       "class Scaler:\n    def __init__(self, scale):\n        self.scale = scale\n\n"
       "    def apply(self, values):\n        out = []\n        for v in values:\n            out.append(v * self.scale)\n"
       "        return out\n\n\nprint(Scaler(3).apply([1, 2]))\n",
       true},
      {"a class body: its names are out of a comprehension's reach",
       "class Scaled:\n    scale = 3\n    values = []\n    for item in range(3):\n        values.append(item * scale)\n\n\n"
       "print(Scaled.values)\n",
       false,
       "class Scaled:\n    scale = 3\n    values = [item * scale for item in range(3)]\n\n\nprint(Scaled.values)\n"},
      {"the loop's name read by a function defined above the loop",
       "def main(items):\n    def show():\n        print(item)\n    out = []\n    for item in items:\n"
       "        out.append(item * 2)\n    show()\n    return out\n\n\nprint(main([1, 2]))\n",
       false,
       "def main(items):\n    def show():\n        print(item)\n    out = [item * 2 for item in items]\n    show()\n"
       "    return out\n\n\nprint(main([1, 2]))\n"},
      {"its twin: the function above reads something else",
       "def main(items):\n    def show(value):\n        print(value)\n    out = []\n    for item in items:\n"
       "        out.append(item * 2)\n    show(out)\n    return out\n\n\nprint(main([1, 2]))\n",
       true},
      {"the loop's name read by a lambda made before the loop",
       "def main(items):\n    last = lambda: item\n    out = []\n    for item in items:\n        out.append(item + 1)\n"
       "    print(last())\n    return out\n\n\nprint(main([1, 2]))\n",
       false,
       "def main(items):\n    last = lambda: item\n    out = [item + 1 for item in items]\n    print(last())\n"
       "    return out\n\n\nprint(main([1, 2]))\n"},
      {"the loop's name read before the loop, in an outer loop",
       "def main(items):\n    for rnd in range(2):\n        if rnd:\n            print(item)\n        out = []\n"
       "        for item in items:\n            out.append(item)\n    return out\n\n\nprint(main([5]))\n",
       false,
       "def main(items):\n    for rnd in range(2):\n        if rnd:\n            print(item)\n"
       "        out = [item for item in items]\n    return out\n\n\nprint(main([5]))\n"},
      {"the loop's name read after the loop",
       "def main(items):\n    out = []\n    for item in items:\n        out.append(item)\n    print(item)\n    return out\n\n\n"
       "print(main([7, 8]))\n",
       false,
       "def main(items):\n    out = [item for item in items]\n    print(item)\n    return out\n\n\nprint(main([7, 8]))\n"},
      {"at module level the list is a global the item's call reads",
       "def seen():\n    return len(out)\n\n\nout = []\nfor n in range(3):\n    out.append(seen())\nprint(out)\n", false,
       "def seen():\n    return len(out)\n\n\nout = [seen() for n in range(3)]\nprint(out)\n"},
      {"a list declared global",
       "out = None\n\n\ndef peek():\n    return -1 if out is None else len(out)\n\n\ndef fill(xs):\n    global out\n"
       "    out = []\n    for x in xs:\n        out.append(peek())\n\n\nfill([1, 2, 3])\nprint(out)\n",
       false,
       "out = None\n\n\ndef peek():\n    return -1 if out is None else len(out)\n\n\ndef fill(xs):\n    global out\n"
       "    out = [peek() for x in xs]\n\n\nfill([1, 2, 3])\nprint(out)\n"},
      {"a list a nested function reads",
       "def main(xs):\n    def size():\n        return len(out)\n    out = []\n    for x in xs:\n        out.append(size())\n"
       "    return out\n\n\nprint(main([1, 2, 3]))\n",
       false,
       "def main(xs):\n    def size():\n        return len(out)\n    out = [size() for x in xs]\n    return out\n\n\n"
       "print(main([1, 2, 3]))\n"},
      {"a list a lambda reads",
       "def main(xs):\n    size = lambda: len(out)\n    out = []\n    for x in xs:\n        out.append(size())\n"
       "    return out\n\n\nprint(main([1, 2]))\n",
       false,
       "def main(xs):\n    size = lambda: len(out)\n    out = [size() for x in xs]\n    return out\n\n\nprint(main([1, 2]))\n"},
  };
  SmartRefactoring applier(test::real_parse());
  for (const auto& c : cases) {
    const test::ProgramRun before = run_python(c.code);
    ASSERT_EQ(before.exit_code, 0) << c.why << "\n" << before.err.toStdString();
    const auto all = python_engine().suggest_refactorings(c.code, QStringLiteral("prog.py"));
    EXPECT_EQ(std::any_of(all.begin(), all.end(), is_list_building), c.builds) << c.why;
    if (!c.forced.isEmpty()) {
      const test::ProgramRun forced = run_python(c.forced);
      EXPECT_TRUE(forced.exit_code != before.exit_code || forced.out != before.out)
          << c.why << ": the one-line form printed the same";
    }
    for (const auto& s : all) {
      if (!s.auto_applicable) continue;
      const RefactoringResult r = applier.apply_refactoring(c.code, s, QStringLiteral("prog.py"));
      ASSERT_TRUE(r.success) << c.why << " / " << s.title.toStdString() << ": " << r.errors.join(";").toStdString();
      const test::ProgramRun after = run_python(r.refactored_code);
      EXPECT_EQ(after.exit_code, before.exit_code) << c.why << " / " << s.title.toStdString() << "\n"
                                                   << r.refactored_code.toStdString() << after.err.toStdString();
      EXPECT_EQ(after.out, before.out) << c.why << " / " << s.title.toStdString();
    }
  }
}

// An unsaved buffer is Python by its function or class headers, with or
// without an import line: it gets the same rewrites as the saved file.
TEST(PythonRewriteRuns, AnUntitledBufferGetsTheSavedFilesRewrites) {
  const QString code = "def doubled(xs):\n    out = []\n    for x in xs:\n        out.append(x * 2)\n"
                       "    print(out)\n";
  const auto ids = [&](const QString& path) {
    QStringList out;
    for (const auto& s : python_engine().suggest_refactorings(code, path)) out << s.suggestion_id;
    return out;
  };
  const QStringList saved = ids(QStringLiteral("p.py"));
  EXPECT_EQ(saved.size(), 2) << saved.join(' ').toStdString();  // the list building and the type hint
  EXPECT_EQ(ids(QStringLiteral("untitled.txt")), saved);
}
