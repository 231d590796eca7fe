// The arrow-function rewrite against the real node: every declaration the
// engine offers, once applied, still parses (`node --check`), and a program
// that printed something prints the same afterwards; the declarations whose
// meaning an arrow function would change are not offered, and for the
// uses a lexical reading could miss the table shows, by running the
// rewrite made regardless, that it would break the program.
#include <gtest/gtest.h>


#include "core/assist/quality/refactoring_engine.h"
#include "core/assist/quality/smart_refactoring.h"
#include "quality_fixtures.h"

using namespace zelo::assist::quality;

namespace {

// Built on the first call and shared by all table cases. The test without node makes its own
// engine, because it needs a different checker.
const RefactoringEngine& arrow_engine() {
  static const RefactoringEngine e = test::real_engine();
  return e;
}

// Returns the names of the functions the engine would turn into arrow functions, in the order of
// its suggestions. Suggestions of other types are left out, so a case is not disturbed by advice
// about something else in the same code.
QStringList offered(const QString& code, const QString& path) {
  QStringList names;
  for (const auto& s : arrow_engine().suggest_refactorings(code, path)) {
    // The name is taken from the description, as the text between its first two single quotes:
    // splitting "x 'add' y" at the quotes gives "x ", "add" and " y", and section 1 is "add". A
    // description worded without those quotes would break the table's comparisons.
    if (s.suggestion_type == QLatin1String("simplify_logic")) names << s.description.section(u'\'', 1, 1);
  }
  return names;
}

// The name matters as well as the text: node treats .mjs as an ES module and .cjs as CommonJS,
// where top-level code runs inside a function. With no options the program runs; with "--check" it
// is only parsed.
test::ProgramRun run_node(const QString& text, const QString& name, const QStringList& options = {}) {
  return test::run_program(QStringLiteral("node"), text, name, options);
}

// Runs the text as a page's classic script: its top-level declarations
// become properties of the global object, which `window` and `self` name.
test::ProgramRun run_page_script(const QString& text, const QString& name) {
  // With -e, node runs this short loader and finds the script's path in process.argv[1]. The two
  // aliases are set first because the script may use them at once. runInThisContext then runs the
  // text in the global scope, without the function that CommonJS wraps around a module, so
  // "function shout" becomes globalThis.shout. A top-level const does not become such a property,
  // which is the difference the page cases depend on.
  return run_node(text, name,
                  {"-e", "globalThis.window = globalThis; globalThis.self = globalThis; "
                         "const file = process.argv[1]; "
                         "require('vm').runInThisContext(require('fs').readFileSync(file, 'utf8'), { filename: file });"});
}

// The rewrite made regardless of its meaning: the first declaration of
// `name` becomes a const arrow function.
QString forced_arrow(const QString& code, const QString& name) {
  // For "function add(a, b) {" the result is "const add = (a, b) => {". The bracket is part of the
  // search text, so a longer name starting with the same letters does not match.
  const QString header = QStringLiteral("function %1(").arg(name);
  const int at = code.indexOf(header);
  // The first closing bracket is taken as the end of the parameter list, so a case that uses this
  // helper must not have brackets inside its default values.
  const int close = code.indexOf(u')', at);
  const int brace = code.indexOf(u'{', close);
  // Unchanged code prints the same as before, so a wrong name in the table makes the caller's
  // check fail instead of passing unnoticed.
  if (at < 0 || close < 0 || brace < 0) return code;
  // Steps back to the opening bracket, the last character of the header. With "function add(a, b)
  // {" at 0, the header has 13 characters, params is 12 and close is 17, so 6 characters, "(a,
  // b)", are copied.
  const int params = at + header.size() - 1;
  return code.left(at) + QStringLiteral("const %1 = ").arg(name) + code.mid(params, close + 1 - params) +
         QStringLiteral(" => ") + code.mid(brace);
}

}  // namespace

// Each case is checked in stages: the names offered, a run of the original, a run of the forced
// rewrite where the case names one, and then each offered rewrite applied, parsed and run. The
// twins are near copies of a refused case with the harmful use removed; they keep the engine from
// refusing too much.
TEST(ArrowFunctionRewrite, OfferedOnlyWhereTheMeaningStaysAndTheResultParses) {
  struct Case {
    const char* why;
    QString code;
    // Compared as a list, so several names must stand in the order the engine offers them. An
    // empty list means that no declaration in the code may be offered.
    QStringList expected;  // the names offered
    // Used both for the path the engine sees and for the file node runs, so the extension has to
    // suit the code: import and export need .mjs.
    const char* file = "app.cjs";
    // When false, the case checks only what is offered, and neither the original nor a rewrite is
    // run.
    bool runs = true;  // node can run it (no imports): its output must not change
    // A declaration not offered whose rewrite, made regardless, changes
    // what the program prints or ends it with an error.
    const char* breaks = nullptr;
    // Needed where the code reaches a function through window, self, globalThis or top-level this.
    // In a CommonJS module a function declaration is local and those lookups would fail even
    // before the rewrite, so the original could not serve as a measure.
    bool page = false;  // run as a page's script rather than a CommonJS module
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
      {"a constructor that does not use this", "function Box() {}\nconsole.log(typeof new Box());\n", {}, "app.cjs",
       true, "Box"},
      {"a constructor in parentheses", "function Box() {}\nconsole.log(typeof new (Box)());\n", {}, "app.cjs", true,
       "Box"},
      {"a class's base", "function Base() {}\nclass Child extends Base {}\nconsole.log(typeof new Child());\n", {},
       "app.cjs", true, "Base"},
      {"called from a class's method: another function, whose calls the reading does not follow",
       "function base() {\n  return 1;\n}\nclass Child {\n  m() {\n    return base();\n  }\n}\n"
       "console.log(new Child().m());\n",
       {}},
      {"the right side of instanceof", "function Shape() {}\nconsole.log({} instanceof Shape);\n", {}, "app.cjs", true,
       "Shape"},
      {"its twin: on the left of instanceof",
       "function isShape(s) {\n  return typeof s;\n}\nconsole.log(isShape instanceof Function, isShape(1));\n",
       {"isShape"}},
      {"a function reading its arguments", "function count() {\n  return arguments.length;\n}\nconsole.log(count(1, 2));\n",
       {}},
      // Code made from text reads what the reading cannot see: the body's
      // own arguments and this, or the name above its declaration.
      {"eval reading the arguments",
       "function count() {\n  return eval('arguments.length');\n}\nconsole.log(count(1, 2, 3));\n", {},
       "app.cjs", true, "count"},
      {"eval through the global object's property",
       "function count() {\n  return globalThis.eval('typeof arguments');\n}\nconsole.log(count(1));\n", {}},
      {"eval by a quoted key of the global object",
       "function count() {\n  const run = globalThis['eval'];\n  return run('1 + 1');\n}\nconsole.log(count());\n", {}},
      {"eval handed on under another name",
       "const run = eval;\nfunction count() {\n  return run('2');\n}\nconsole.log(count());\n", {}},
      {"eval in a template's ${}",
       "function count() {\n  return `${eval('arguments.length')}`;\n}\nconsole.log(count(1, 2));\n", {}, "app.cjs",
       true, "count"},
      {"text code above the declaration calls it",
       "console.log(eval('shout()'));\nfunction shout() {\n  return 'hi';\n}\n", {}, "app.cjs", true, "shout"},
      {"the Function constructor",
       "const make = new Function('return shout()');\nconsole.log(make());\nfunction shout() {\n  return 'hi';\n}\n", {},
       "page.js", true, "shout", true},
      {"the Function constructor called plainly",
       "function build() {\n  return Function('return 7')();\n}\nconsole.log(build());\n", {}},
      {"a name spelled with an escape",
       "console.log(\\u0073hout());\nfunction shout() {\n  return 'hi';\n}\n", {}, "app.cjs", true, "shout"},
      {"its twin: eval only in a string and a comment",
       "// eval('x')\nfunction count(a) {\n  return 'eval(' + a + ')';\n}\nconsole.log(count(1));\n", {"count"}},
      // The parameter list is the function's own too: its default values
      // would read `this` and `arguments` from outside.
      {"this in a default value",
       "function pick(v = this.fallback) {\n  return v;\n}\nconsole.log(pick.call({ fallback: 'saved' }));\n", {},
       "app.cjs", true, "pick"},
      {"arguments in a default value", "function count(n = arguments.length) {\n  return n;\n}\nconsole.log(count());\n",
       {}, "app.cjs", true, "count"},
      {"new.target in a default value",
       "function made(t = new.target) {\n  return t === undefined;\n}\nconsole.log(made());\n", {}},
      {"its twin: a default value from outside",
       "const base = 2;\nfunction scale(v, by = base) {\n  return v * by;\n}\nconsole.log(scale(3));\n", {"scale"}},
      // A use written below the declaration still runs first when a
      // hoisted function holding it is called above.
      {"called before its line by a hoisted caller",
       "main();\nfunction shout(v) {\n  return 'run ' + v;\n}\nfunction main() {\n  console.log(shout(42));\n}\n", {},
       "app.cjs", true, "shout"},
      {"called from an arrow function's expression body",
       "const later = () => shout(1);\nfunction shout(v) {\n  return v;\n}\nconsole.log(later());\n", {}},
      {"called from a callback below it: another function",
       "function shout(v) {\n  return v;\n}\n[1].forEach((v) => console.log(shout(v)));\n", {}},
      {"its twin: only an object's key of that name inside another function",
       "function shout() {\n  return 1;\n}\nfunction wrap() {\n  return { shout: 2 };\n}\n"
       "console.log(shout(), wrap().shout);\n",
       {"shout", "wrap"}},
      {"called in a template's ${} above its declaration",
       "console.log(`got ${shout()}`);\nfunction shout() {\n  return 1;\n}\n", {}, "app.cjs", true, "shout"},
      {"called above its declaration", "main();\nfunction main() {\n  console.log('hi');\n}\n", {}},
      {"called from a function above it",
       "function a() {\n  return b();\n}\nfunction b() {\n  return 2;\n}\nconsole.log(a());\n", {"a"}},
      {"declared in a block", "if (true) {\n  function inner() {\n    return 1;\n  }\n}\nconsole.log(inner());\n", {}},
      {"declared in a function body: only the top-level one",
       "function outer() {\n  function inner(a) {\n    return a;\n  }\n  return inner(4);\n}\nconsole.log(outer());\n",
       {"outer"}},
      {"assigned to later", "function f() {\n  return 1;\n}\nf = () => 2;\nconsole.log(f());\n", {}},
      {"reassigned by destructuring",
       "function log(m) {\n  console.log('loud', m);\n}\nconst quiet = { log: (m) => console.log('quiet', m) };\n"
       "({ log } = quiet);\nlog('x');\n",
       {}, "app.cjs", true, "log"},
      {"its twin: another name destructured",
       "function log(m) {\n  console.log('loud', m);\n}\nconst quiet = { info: 'i' };\nlet info;\n"
       "({ info } = quiet);\nlog(info);\n",
       {"log"}},
      {"reassigned by array destructuring",
       "function pick() {\n  return 1;\n}\n[pick] = [() => 2];\nconsole.log(pick());\n", {}, "app.cjs", true, "pick"},
      {"the variable of a for...of",
       "function step() {\n  return 1;\n}\nfor (step of [() => 2]) {}\nconsole.log(step());\n", {}, "app.cjs", true,
       "step"},
      {"the variable of a for...in",
       "function key() {\n  return 1;\n}\nfor (key in { a: 1 }) {}\nconsole.log(key);\n", {}, "app.cjs", true, "key"},
      {"its twin: read inside a for...of",
       "function twice(n) {\n  return n * 2;\n}\nfor (const n of [1, 2]) console.log(twice(n));\n", {"twice"}},
      {"declared twice", "function dup() {\n  return 1;\n}\nfunction dup() {\n  return 2;\n}\nconsole.log(dup());\n",
       {}, "app.cjs", true, "dup"},
      {"declared again as a variable", "function v() {\n  return 1;\n}\nvar v;\nconsole.log(v());\n", {}, "app.cjs",
       true, "v"},
      {"a property of the global object (only a declaration makes one in a page's script)",
       "function greet() {\n  return 'hi';\n}\nconsole.log(typeof window === 'undefined' || window.greet());\n", {}},
      // The global object in every spelling, run as a page's script.
      {"globalThis with the name as a quoted key", "function shout() {\n  return 'hi';\n}\nconsole.log(globalThis[\"shout\"]());\n",
       {}, "page.js", true, "shout", true},
      {"window with a property", "function shout() {\n  return 'hi';\n}\nconsole.log(window.shout());\n", {}, "page.js",
       true, "shout", true},
      {"self with a single-quoted key", "function shout() {\n  return 'hi';\n}\nconsole.log(self['shout']());\n", {},
       "page.js", true, "shout", true},
      {"a key the reading cannot tell",
       "function shout() {\n  return 'hi';\n}\nconst key = 'sh' + 'out';\nconsole.log(globalThis[key]());\n", {},
       "page.js", true, "shout", true},
      {"the global object handed on",
       "function shout() {\n  return 'hi';\n}\nconsole.log(Reflect.get(window, 'shout')(), 'shout' in self);\n", {},
       "page.js", true, "shout", true},
      {"top-level this in a page's script", "function shout() {\n  return 'hi';\n}\nconsole.log(this.shout());\n", {},
       "page.js", true, "shout", true},
      {"its twin: other properties and keys, a type test and a binding named self",
       "function shout() {\n  return 'hi';\n}\nvar self = { name: 'me' };\n"
       "console.log(shout(), typeof window, typeof globalThis.setTimeout, globalThis['other'], self.name);\n",
       {"shout"}, "page.js", true, nullptr, true},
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
    // The folder is made up; the file name at its end carries the extension.
    const QString path = QStringLiteral("/p/") + c.file;
    EXPECT_EQ(offered(c.code, path), c.expected) << c.why;
    // Original, forced and offered versions of a case all go through this one choice of runner,
    // since output from a page script and from a module could differ for reasons unrelated to the
    // rewrite.
    const auto run = [&](const QString& text) { return c.page ? run_page_script(text, c.file) : run_node(text, c.file); };
    // Left empty when the case does not run. A case that names a function in breaks must therefore
    // also run, or the forced version would be compared with nothing.
    const test::ProgramRun before = c.runs ? run(c.code) : test::ProgramRun{};
    if (c.runs) {
      // The original has to succeed first. Otherwise a rewrite that fails in the same way would
      // count as unchanged.
      EXPECT_EQ(before.exit_code, 0) << c.why << "\n" << before.err.toStdString();
    }
    if (c.breaks) {
      // Shows that refusing this case is necessary, not just cautious. With
      // eval('arguments.length'), count(1, 2, 3) prints 3, but an arrow function has no arguments
      // of its own and would read the five of the CommonJS wrapper, printing 5. Other cases end
      // with an error: new on an arrow function, a call above the const, or a second declaration
      // of the name. Refused cases without a breaks name make no such claim; some, like the
      // callback below the declaration, would still work when rewritten.
      const test::ProgramRun forced = run(forced_arrow(c.code, c.breaks));
      EXPECT_TRUE(forced.exit_code != before.exit_code || forced.out != before.out)
          << c.why << ": the rewrite made regardless printed the same";
    }
    // Every suggestion is applied to the original code, not to the result of the one before. With
    // both shout and wrap offered, two programs are made and each has one function changed.
    for (const auto& s : arrow_engine().suggest_refactorings(c.code, path)) {
      if (s.suggestion_type != QLatin1String("simplify_logic")) continue;
      const auto r = applier.apply_refactoring(c.code, s, path);
      // An ASSERT ends the whole table here, because without a rewritten text the steps below have
      // nothing to check; the EXPECT lines let the other cases go on.
      ASSERT_TRUE(r.success) << c.why << ": " << r.errors.join(";").toStdString();
      // Parsing comes as a separate step, so a syntax error is reported together with the
      // rewritten text and not just as a different exit code.
      const test::ProgramRun checked = run_node(r.refactored_code, c.file, {"--check"});
      EXPECT_EQ(checked.exit_code, 0) << c.why << "\n" << r.refactored_code.toStdString() << checked.err.toStdString();
      // There is no earlier run to compare with in this case, so parsing is the last check.
      if (!c.runs) continue;
      const test::ProgramRun after = run(r.refactored_code);
      // Both exit code and output are compared: a program can print everything expected and still
      // end with an error afterwards.
      EXPECT_EQ(after.exit_code, before.exit_code) << c.why << after.err.toStdString();
      EXPECT_EQ(after.out, before.out) << c.why;
    }
  }
}

// The sample's declaration is the one the table's first case expects to be offered, so its absence
// here comes from the checker, which is given a path where no node exists. Without node to confirm
// that the result parses, the rewrite must not be suggested.
TEST(ArrowFunctionRewrite, NotOfferedWithoutNode) {
  const RefactoringEngine without_node = test::real_engine(std::make_shared<ScriptSyntaxChecker>("/nonexistent/node"));
  // Other kinds of suggestion may still appear, and an empty list passes too; only the arrow
  // rewrite is ruled out.
  for (const auto& s : without_node.suggest_refactorings("function add(a, b) {\n  return a + b;\n}\n", "m.js")) {
    EXPECT_NE(s.suggestion_type, "simplify_logic");
  }
}
