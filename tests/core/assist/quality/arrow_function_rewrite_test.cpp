// The arrow-function rewrite against the real node: every declaration the
// engine offers, once applied, still parses (`node --check`), and a program
// that printed something prints the same afterwards; the declarations whose
// meaning an arrow function would change are not offered.
#include <gtest/gtest.h>

#include <QProcess>
#include <QTemporaryDir>

#include "core/assist/quality/refactoring_engine.h"
#include "core/assist/quality/smart_refactoring.h"
#include "quality_fixtures.h"

using namespace zelo::assist::quality;

namespace {

const RefactoringEngine& arrow_engine() {
  static const RefactoringEngine e(test::real_analyzer());
  return e;
}

QStringList offered(const QString& code, const QString& path) {
  QStringList names;
  for (const auto& s : arrow_engine().suggest_refactorings(code, path)) {
    if (s.suggestion_type == QLatin1String("simplify_logic")) names << s.description.section(u'\'', 1, 1);
  }
  return names;
}

struct NodeRun {
  int exit_code = -1;
  QString out;
  QString err;
};

// Runs node on a copy of the text named `name` (its extension decides
// script or module).
NodeRun run_node(const QString& text, const QString& name, const QStringList& options = {}) {
  QTemporaryDir dir;
  QFile file(dir.filePath(name));
  EXPECT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(text.toUtf8());
  file.close();
  QProcess process;
  process.start(QStringLiteral("node"), options + QStringList{file.fileName()});
  EXPECT_TRUE(process.waitForFinished(30000));
  return {process.exitCode(), QString::fromUtf8(process.readAllStandardOutput()),
          QString::fromUtf8(process.readAllStandardError())};
}

}  // namespace

TEST(ArrowFunctionRewrite, OfferedOnlyWhereTheMeaningStaysAndTheResultParses) {
  struct Case {
    const char* why;
    QString code;
    QStringList expected;  // the names offered
    const char* file = "app.cjs";
    bool runs = true;  // node can run it (no imports): its output must not change
  } cases[] = {
      {"a plain declaration used below it", "function add(a, b) {\n  return a + b;\n}\nconsole.log(add(1, 2));\n",
       {"add"}},
      {"async keeps its declaration", "async function load(url) {\n  return url;\n}\nload('x').then(console.log);\n",
       {}},
      {"a default export keeps its declaration", "export default function App() {\n  return 1;\n}\n", {}, "app.mjs",
       false},
      {"a named export becomes an exported const",
       "export function util(a) {\n  return a * 2;\n}\nconsole.log(util(2));\n", {"util"}, "app.mjs"},
      {"generators are not arrow functions",
       "function* gen() {\n  yield 1;\n}\nfunction *gen2() {\n  yield 2;\n}\nconsole.log([...gen(), ...gen2()]);\n", {}},
      {"a named function expression as an object's method",
       "const o = {\n  m: function named(a) {\n    return a;\n  },\n};\nconsole.log(o.m(3));\n", {}},
      {"a method assigned to a prototype",
       "function P() {}\nP.prototype.run = function run() {\n  return 1;\n};\nconsole.log(new P().run());\n", {}},
      {"a constructor that uses this",
       "function Person(name) {\n  this.name = name;\n}\nconsole.log(new Person('a').name);\n", {}},
      {"a function reading its arguments", "function count() {\n  return arguments.length;\n}\nconsole.log(count(1, 2));\n",
       {}},
      {"called above its declaration", "main();\nfunction main() {\n  console.log('hi');\n}\n", {}},
      {"called from a function above it",
       "function a() {\n  return b();\n}\nfunction b() {\n  return 2;\n}\nconsole.log(a());\n", {"a"}},
      {"declared in a block", "if (true) {\n  function inner() {\n    return 1;\n  }\n}\nconsole.log(inner());\n", {}},
      {"declared in a function body",
       "function outer() {\n  function inner(a) {\n    return a;\n  }\n  return inner(4);\n}\nconsole.log(outer());\n",
       {"outer", "inner"}},
      {"assigned to later", "function f() {\n  return 1;\n}\nf = () => 2;\nconsole.log(f());\n", {}},
      {"only in comments, strings, templates and patterns",
       "// function a(x) {\nconst s = 'function b(y) {';\nconst t = `${'function c(z) {'}`;\n"
       "const r = /function d(w) {/;\nconsole.log(s, t, r.source);\n",
       {}},
      {"after a statement without a semicolon", "const n = 1\nfunction show() {\n  console.log(n);\n}\nshow()\n",
       {"show"}},
      {"a label's body", "outer: function labelled() {}\nconsole.log(typeof labelled);\n", {}},
      {"TypeScript is not offered", "function add(a: number, b: number) {\n  return a + b;\n}\n", {}, "m.ts", false},
      {"JSX is not offered", "function App() {\n  return <div/>;\n}\n", {}, "App.jsx", false},
  };
  SmartRefactoring applier(test::real_parse());
  for (const auto& c : cases) {
    const QString path = QStringLiteral("/p/") + c.file;
    EXPECT_EQ(offered(c.code, path), c.expected) << c.why;
    const NodeRun before = c.runs ? run_node(c.code, c.file) : NodeRun{};
    for (const auto& s : arrow_engine().suggest_refactorings(c.code, path)) {
      if (s.suggestion_type != QLatin1String("simplify_logic")) continue;
      const auto r = applier.apply_refactoring(c.code, s, path);
      ASSERT_TRUE(r.success) << c.why << ": " << r.errors.join(";").toStdString();
      const NodeRun checked = run_node(r.refactored_code, c.file, {"--check"});
      EXPECT_EQ(checked.exit_code, 0) << c.why << "\n" << r.refactored_code.toStdString() << checked.err.toStdString();
      if (!c.runs) continue;
      const NodeRun after = run_node(r.refactored_code, c.file);
      EXPECT_EQ(after.exit_code, before.exit_code) << c.why << after.err.toStdString();
      EXPECT_EQ(after.out, before.out) << c.why;
    }
  }
}

TEST(ArrowFunctionRewrite, NotOfferedWithoutNode) {
  const RefactoringEngine without_node(test::real_analyzer(), std::make_shared<ScriptSyntaxChecker>("/nonexistent/node"));
  for (const auto& s : without_node.suggest_refactorings("function add(a, b) {\n  return a + b;\n}\n", "m.js")) {
    EXPECT_NE(s.suggestion_type, "simplify_logic");
  }
}
