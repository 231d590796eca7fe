// Python, CSS and script fallbacks: the unit of the replacement's name is
// replaced whole, everything around it stays, and a unit that cannot be
// bounded declines instead of taking its neighbours with it.
#include "core/agent/code_fallbacks.h"

#include <gtest/gtest.h>

#include "support/qt_text.h"

namespace zelo::agent {
namespace {

using test::text;

// One row of a fallback table. An empty expected text means declined, so a row cannot ask for an
// applied change that leaves an empty file. Such rows leave out strategy, which is not checked for
// them.
struct Case {
  const char* why;
  QString content;
  QString replacement;
  std::string expected;  // "" = declined
  std::string strategy = {};
};

using Strategy = SearchReplaceOutcome (*)(const QString&, const QString&, const QString&);

// Runs the rows through one dispatch function with the same file name, which is what selects or
// refuses the language. The checks are EXPECTs, so one failing row does not hide the others, and
// each prints its reason.
void run_table(Strategy dispatch, const char* filename, const std::vector<Case>& cases) {
  for (const auto& c : cases) {
    const auto o = dispatch(filename, c.content, c.replacement);
    if (c.expected.empty()) {
      EXPECT_FALSE(o.is_applied()) << c.why << ":\n" << text(o.new_content);
      // A declined outcome must not carry text either, so a caller cannot mistake a half-made
      // change for a result.
      EXPECT_TRUE(o.new_content.isEmpty()) << c.why;
      continue;
    }
    EXPECT_TRUE(o.is_applied()) << c.why;
    EXPECT_EQ(text(o.new_content), c.expected) << c.why;
    EXPECT_EQ(text(o.strategy_name()), c.strategy) << c.why;
  }
}

// The unit runs from its def line to the next line that is not indented deeper, and the blank
// lines after the body go with it. That is why the expected texts lose the blank line before the
// decorator, "if __name__" or "x = 1". Whatever follows must begin on its own line, so a
// replacement without a final newline gets one.
TEST(PythonFallbackTest, DefinitionsAreReplacedInPlace) {
  // The docstring row keeps a plain indentation scan from passing: "Usage:" stands at column 0,
  // and a unit ending there would leave half a string behind. Units are matched by their whole
  // name and not by their parameters, so area(w, h) is found for area(w, h, scale=1), but ab is
  // not found for a, which is then inserted at the end. The tab and CRLF rows show that
  // indentation and line ends around the unit are kept.
  run_table(try_python_dispatch_fallback, "app/main.py",
            {
                {"a method after a blank line: in place, no second definition",
                 "class A:\n    def a(self):\n        return 1\n\n    def b(self):\n        return 2\n",
                 "    def b(self):\n        return 3",
                 "class A:\n    def a(self):\n        return 1\n\n    def b(self):\n        return 3\n", "py:def_replace"},
                {"the decorator of the next definition and the module code stay",
                 "def a():\n    return 1\n\n@decorator\ndef b():\n    pass\n\nprint(b())\n",
                 "def a():\n    return 2\n",
                 "def a():\n    return 2\n@decorator\ndef b():\n    pass\n\nprint(b())\n", "py:def_replace"},
                {"module code after the last top-level function stays",
                 "def main():\n    run()\n\nif __name__ == '__main__':\n    main()\n", "def main():\n    go()",
                 "def main():\n    go()\nif __name__ == '__main__':\n    main()\n", "py:def_replace"},
                {"a docstring with text at column 0 belongs to its function",
                 "def usage():\n    return \"\"\"\nUsage: tool [options]\n\"\"\"\n\ndef main():\n    pass\n",
                 "def usage():\n    return 'short'\n",
                 "def usage():\n    return 'short'\ndef main():\n    pass\n", "py:def_replace"},
                {"a changed signature still names the same unit",
                 "def area(w, h):\n    return w * h\n\nx = 1\n", "def area(w, h, scale=1):\n    return w * h * scale\n",
                 "def area(w, h, scale=1):\n    return w * h * scale\nx = 1\n", "py:def_replace"},
                {"tab indentation", "class A:\n\tdef a(self):\n\t\treturn 1\n\tdef b(self):\n\t\tpass\n",
                 "\tdef a(self):\n\t\treturn 9\n", "class A:\n\tdef a(self):\n\t\treturn 9\n\tdef b(self):\n\t\tpass\n",
                 "py:def_replace"},
                {"CRLF lines", "def a():\r\n    return 1\r\n\r\ndef b():\r\n    pass\r\n", "def a():\r\n    return 2\r\n",
                 "def a():\r\n    return 2\r\ndef b():\r\n    pass\r\n", "py:def_replace"},
                {"trailing blanks, and a blank line of spaces inside the range",
                 "def a():  \n    return 1   \n    \ndef b():\n    pass\n", "def a():\n    return 2\n",
                 "def a():\n    return 2\ndef b():\n    pass\n", "py:def_replace"},
                {"a longer name is another function", "def ab():\n    pass\n", "def a():\n    return 1",
                 "def ab():\n    pass\ndef a():\n    return 1\n", "py:insert"},
                {"unicode around the unit is kept", "# çay ☕ 🎉\ndef f():\n    return 'ğ'\n\ns = 'İ'\n",
                 "def f():\n    return 'ş'\n", "# çay ☕ 🎉\ndef f():\n    return 'ş'\ns = 'İ'\n", "py:def_replace"},
            });
}

// Indented code needs a class to live in. The class with the first "theme" is taken, and the name
// ThemeBox is enough, so letter case does not count. With no "theme" at all, the method goes to
// the first class, A, and not to B. Unindented code goes to the end of the file.
TEST(PythonFallbackTest, NewCodeIsInsertedWhereItFits) {
  // In the dataclass row the end of A lies before "@dataclass", not before "class B". Inserted
  // between those two lines, the method would take the decorator away from its class. Where the
  // file has no final newline, as with "import os", one is added first so that the two statements
  // do not run together.
  run_table(try_python_dispatch_fallback, "app.py",
            {
                {"an indented method goes to the end of the class before the first 'theme'",
                 "class App:\n    def __init__(self):\n        self.theme = 'dark'\n\nclass Other:\n    pass\n",
                 "    def toggle(self):\n        pass",
                 "class App:\n    def __init__(self):\n        self.theme = 'dark'\n\n    def toggle(self):\n        "
                 "pass\n\nclass Other:\n    pass\n",
                 "py:insert"},
                {"with 'theme' only in the second class it goes there",
                 "class App:\n    pass\nclass ThemeBox:\n    pass\n", "    def x(self):\n        pass\n",
                 "class App:\n    pass\nclass ThemeBox:\n    pass\n    def x(self):\n        pass\n", "py:insert"},
                {"the next class's decorator stays with its class",
                 "class A:\n    x = 1\n\n@dataclass\nclass B:\n    y: int\n", "    def m(self):\n        pass\n",
                 "class A:\n    x = 1\n\n    def m(self):\n        pass\n\n@dataclass\nclass B:\n    y: int\n",
                 "py:insert"},
                {"unindented code without a def goes to the end", "import os", "x = 1",
                 "import os\nx = 1\n", "py:insert"},
                {"an empty file takes the replacement", "", "def f():\n    pass", "def f():\n    pass\n", "py:insert"},
                {"a blank replacement declines", "x = 1\n", " \n ", ""},
            });
  // The extension decides before the content is looked at: ".pyw" is declined although the same
  // kind of text is accepted for ".py".
  EXPECT_FALSE(try_python_dispatch_fallback("a.pyw", "x", "y").is_applied());
}

// The rule is found by the selector in front of the replacement's first brace, and its end by
// counting braces, so a media block goes with the rules nested in it. The replacement gets a
// newline of its own and the text after the old closing brace follows unchanged. Hence ".a { x: 3
// }" is followed by an empty line, and in the CRLF row by the old "\r\n".
TEST(CssFallbackTest, RuleBlocksAreReplacedOrAppended) {
  // The file name also shows that the extension is matched in any letter case. In the row with the
  // URL, "//" must not be read as a comment, since CSS has none of that form: it would hide the
  // rest of the line with the brace that ends the rule. An empty file is a miss here, whereas the
  // Python dispatch fills it.
  run_table(try_css_dispatch_fallback, "static/Style.CSS",
            {
                {"a selector in other case replaces the whole media block with its nested rules",
                 "body { margin: 0; }\n\n@MEDIA (MAX-WIDTH: 600px) {\n  .nav { display: none; }\n}\n\nfooter { color: red; }\n",
                 "@media (max-width: 600px) {\n  .nav { display: block; }\n}",
                 "body { margin: 0; }\n@media (max-width: 600px) {\n  .nav { display: block; }\n}\n\n\nfooter { color: "
                 "red; }\n",
                 "css:selector_block_replace"},
                {"a missing selector is appended after a blank line", "a { b: c }", ".new { x: y }",
                 "a { b: c }\n\n.new { x: y }\n", "css:append_block"},
                {"a selector is matched whole: .btn is not .btn-primary",
                 ".btn-primary { color: red }\n", ".btn { color: blue }",
                 ".btn-primary { color: red }\n\n.btn { color: blue }\n", "css:append_block"},
                {"only the first of two equal rules is replaced", ".a { x: 1 }\n.a { x: 2 }\n", ".a { x: 3 }",
                 ".a { x: 3 }\n\n.a { x: 2 }\n", "css:selector_block_replace"},
                {"a brace in a quoted value or comment, and a URL's slashes, do not end the rule",
                 ".a { content: \"}\"; background: url(http://x.png) /* } */ }\n.b { c: d }\n", ".a { e: f }",
                 ".a { e: f }\n\n.b { c: d }\n", "css:selector_block_replace"},
                {"CRLF lines around the rule stay as they are", ".a {\r\n  x: 1;\r\n}\r\n.b {}\r\n", ".a { x: 2 }",
                 ".a { x: 2 }\n\r\n.b {}\r\n", "css:selector_block_replace"},
                {"no brace, no CSS strategy", ".a { x: 1 }", "color: red;", ""},
                {"an empty file is a miss", "", ".a { x: 1 }", ""},
            });
  // Only the last line in front of the brace is kept, trimmed, so a selector list written over
  // several lines is known by its last line.
  EXPECT_EQ(text(css_selector_header("  h1,\n  h2 .title  {x}")), "h2 .title");
  EXPECT_TRUE(css_selector_header(" { x }").isEmpty());
}

TEST(CssFallbackTest, AnUnclosedRuleIsNeverReplaced) {
  // Two braces open and one closes, so the count never gets back to zero and .a has no end. Taking
  // the first closing brace as the end would delete .b as well. The replace step is called
  // directly here, so that the append step of the dispatch plays no part in the result.
  const QString file = ".a { color: red;\n.b { margin: 0 }\n";
  EXPECT_FALSE(try_css_selector_block_replace_fallback(file, ".a { color: blue }").is_applied());
}

// The unit is found by its name, and its range ends with the brace that closes its body. The old
// semicolon after an arrow function lies outside that range and stays, which gives the line with a
// lone ";" in the expected text. The indentation in front of the unit belongs to the range, so
// inner() comes back at column 0, as the replacement has it.
TEST(ScriptFallbackTest, NamedUnitsAreReplacedWhole) {
  // Finding the body is the hard part. Braces in parameters, comments, strings and template
  // literals must not count, and neither may the apostrophe in "Don't" open a string, or the
  // closing brace would be missed. "const x = 1" ends at its semicolon or line end; a search going
  // on to the next brace would swallow f. Where no body can be bounded, as with the unclosed
  // function, the code is appended and the old text stays untouched.
  run_table(try_js_dispatch_fallback, "src/app.js",
            {
                {"a function with a changed signature",
                 "function add(a, b) {\n  return a + b;\n}\n\nfunction sub(a, b) {\n  return a - b;\n}\n",
                 "function add(a, b, c) {\n  return a + b + c;\n}",
                 "function add(a, b, c) {\n  return a + b + c;\n}\n\n\nfunction sub(a, b) {\n  return a - b;\n}\n",
                 "js:named_block_replace"},
                {"an arrow function bound by const",
                 "const greet = (name) => {\n  return name;\n};\nconst x = 2;\n",
                 "const greet = (name, p) => {\n  return p + name;\n};",
                 "const greet = (name, p) => {\n  return p + name;\n};\n;\nconst x = 2;\n", "js:named_block_replace"},
                {"a destructured parameter is not the body",
                 "function draw({x, y}) {\n  return x;\n}\nmore();\n", "function draw({x, y}) {\n  return y;\n}",
                 "function draw({x, y}) {\n  return y;\n}\n\nmore();\n", "js:named_block_replace"},
                {"an exported class", "export class Store {\n  get() {}\n}\nexport const a = 1;\n",
                 "export class Store {\n  get() { return 1; }\n}",
                 "export class Store {\n  get() { return 1; }\n}\n\nexport const a = 1;\n", "js:named_block_replace"},
                {"a unicode name and text around it",
                 "// ☕ başla\nfunction çiz() {\n  return '🎉';\n}\nfunction b() {}\n",
                 "function çiz() {\n  return 'ğ';\n}",
                 "// ☕ başla\nfunction çiz() {\n  return 'ğ';\n}\n\nfunction b() {}\n", "js:named_block_replace"},
                {"the name declared twice: only the first is replaced",
                 "function f() { return 1; }\nfunction f() { return 2; }\n", "function f() { return 3; }",
                 "function f() { return 3; }\n\nfunction f() { return 2; }\n", "js:named_block_replace"},
                {"a constant without a block of its own is not swallowed with the next function",
                 "const x = 1;\nfunction f() {\n  return x;\n}\n", "const x = () => {\n  return 2;\n};",
                 "const x = 1;\nfunction f() {\n  return x;\n}\n\nconst x = () => {\n  return 2;\n};\n",
                 "js:append_block"},
                {"the same without semicolons",
                 "const x = 1\nfunction f() {\n  return x\n}\n", "const x = () => {\n  return 2\n}",
                 "const x = 1\nfunction f() {\n  return x\n}\n\nconst x = () => {\n  return 2\n}\n", "js:append_block"},
                {"a brace in a comment before the body is not the body",
                 "const h = async (e) => // note {\n{\n  go();\n}\nkeep();\n", "const h = async (e) => {\n  stop();\n}",
                 "const h = async (e) => {\n  stop();\n}\n\nkeep();\n", "js:named_block_replace"},
                {"a function never closed is appended to, not replaced",
                 "function f() {\n  if (x) {\n", "function f() {}",
                 "function f() {\n  if (x) {\n\nfunction f() {}\n", "js:append_block"},
                {"a brace inside a string does not end the function",
                 "function f() {\n  return '}' + \"{\" + `}${x}`;\n}\nkeep();\n", "function f() {\n  return 1;\n}",
                 "function f() {\n  return 1;\n}\n\nkeep();\n", "js:named_block_replace"},
                {"an apostrophe in markup text is not a string",
                 "function C() {\n  return <p>Don't {x}</p>;\n}\nkeep();\n", "function C() {\n  return null;\n}",
                 "function C() {\n  return null;\n}\n\nkeep();\n", "js:named_block_replace"},
                {"an indented function: its indentation goes with it, its neighbours stay",
                 "(function () {\n  function inner() {\n    return 1;\n  }\n  inner();\n})();\n",
                 "function inner() {\n  return 2;\n}",
                 "(function () {\nfunction inner() {\n  return 2;\n}\n\n  inner();\n})();\n", "js:named_block_replace"},
                {"a missing function is appended after a blank line", "function a() {}", "function b() {}",
                 "function a() {}\n\nfunction b() {}\n", "js:append_block"},
                {"an empty file is a miss", "", "function b() {}", ""},
            });
  // The extension is compared without regard to letter case, but only listed ones count: ".mjs" is
  // refused although it is a script by content.
  EXPECT_TRUE(is_script_file("x.TSX"));
  EXPECT_FALSE(is_script_file("x.mjs"));
}

}  // namespace
}  // namespace zelo::agent
