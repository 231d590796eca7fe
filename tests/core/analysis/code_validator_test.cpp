/*
 * Checks the rules that judge generated code before it is written. A table runs contents through
 * validate_code, which picks the rules by the file's extension, and compares every finding field
 * by field and in order. Later tests cover what refuses a write, how the checks behave without a
 * Python interpreter, the name suggestions and the extra findings for an edit. Severity is what
 * joins them: an error blocks a write, while warnings and infos are only reported.
 */
#include <gtest/gtest.h>

#include <QString>
#include <optional>
#include <vector>

#include "core/analysis/code_validator.h"
#include "core/analysis/python_syntax_service.h"

using namespace zelo::analysis;
using zelo::common::ordered_json;

namespace {

// One expected finding: severity, message, line, column (0: none), code, suggestion.
struct Expected {
  const char* severity;
  // Null for JSON errors, where the table leaves the parser's wording open and the loop checks
  // only the prefix.
  const char* message;
  int line = 0;
  int column = 0;
  const char* code = "";
  const char* suggestion = "";
};

// The path needs no file behind it; it only selects the rules through its extension. An empty
// issue list means that nothing at all may be reported.
struct Case {
  const char* name;
  const char* path;
  const char* content;
  std::vector<Expected> issues;
};

// A zero line or column leaves the optional field unset, so a finding without a position compares
// equal only to one that has none either.
ValidationIssue make(const Expected& e) {
  ValidationIssue i;
  i.severity = QString::fromUtf8(e.severity);
  i.message = QString::fromUtf8(e.message);
  if (e.line) i.line = e.line;
  if (e.column) i.column = e.column;
  i.code = QString::fromUtf8(e.code);
  i.suggestion = QString::fromUtf8(e.suggestion);
  return i;
}

// Prints the findings one per line with "-" for a missing position, so a failed case shows
// everything the validator returned.
std::string describe(const std::vector<ValidationIssue>& issues) {
  std::string out;
  for (const auto& i : issues) {
    out += i.severity.toStdString() + " | " + i.message.toStdString() + " | line " +
           (i.line ? std::to_string(*i.line) : "-") + " col " + (i.column ? std::to_string(*i.column) : "-") +
           " | " + i.code.toStdString() + " | " + i.suggestion.toStdString() + "\n";
  }
  return out;
}

ValidationIssue finding(const char* severity, const char* message, const char* suggestion = "") {
  return make(Expected{severity, message, 0, 0, "", suggestion});
}

const char* const kJsonHint = "Use strict JSON without comments, trailing commas, or unquoted keys";

}  // namespace

TEST(CodeValidator, WriteGuardTable) {
  // 120 characters is the longest line that passes, so this one must stay silent and the next, one
  // longer, must not.
  const std::string long120(120, 'a');
  const std::string long121(121, 'a');
  const std::string general = "ok\nx \r\ny\t\n" + long120 + "\n" + long121;
  const std::vector<Case> cases = {
      {"python syntax error", "app.py", "x = (",
       {{"error", "Syntax Error: '(' was never closed", 1, 5, "x = ("}}},
      {"syntax error line beyond the text keeps an empty code", "app.py", "def f(:\n",
       {{"error", "Syntax Error: invalid syntax", 1, 7, "def f(:"}}},
      {"naming and docstrings", "m.py",
       "def LoadData():\n    return 1\n\n\nclass my_model:\n    \"\"\"Model.\"\"\"\n",
       {{"warning", "Function name should follow snake_case: LoadData", 1, 0, "", "Rename to: load_data"},
        {"info", "Function LoadData missing docstring", 1, 0, "", "Add docstring"},
        {"warning", "Class name should follow PascalCase: my_model", 5, 0, "", "Rename to: MyModel"}}},
      {"outer definitions before inner ones", "m.py",
       "def outer():\n    \"\"\"Doc.\"\"\"\n    def Inner():\n        \"\"\"Doc.\"\"\"\n\n\nclass a_b:\n    pass\n"
       "\n\nasync def AsyncOne():\n    pass\n",
       {{"warning", "Class name should follow PascalCase: a_b", 7, 0, "", "Rename to: AB"},
        {"warning", "Function name should follow snake_case: Inner", 3, 0, "", "Rename to: inner"}}},
      {"duplicate imports anywhere", "m.py",
       "import os\nimport os.path as p\n\n\ndef f():\n    \"\"\"Doc.\"\"\"\n    import os\n    from . import x\n"
       "    from .m import y\n    from m import y\n    from . import x\n",
       {{"warning", "Duplicate import: os", 0, 0, "", "Remove duplicate import"},
        {"warning", "Duplicate import: .x", 0, 0, "", "Remove duplicate import"},
        {"warning", "Duplicate import: m.y", 0, 0, "", "Remove duplicate import"}}},
      {"json single quotes", "data.json", "{'a': 1}",
       {{"error", nullptr, 1, 2, "{'a': 1}", kJsonHint}}},
      {"json trailing comma counted in the trimmed text", "data.json", "\n\n  {\n  \"a\": 1,\n}\n",
       {{"error", nullptr, 3, 1, "}", kJsonHint}}},
      {"json blank", "data.json", "\n\n", {}},
      {"json top-level scalars", "n.json", "42", {}},
      {"json top-level string", "s.json", "\"x\"", {}},
      {"json unicode column in characters", "u.json", "{\"ğ\": 1,}", {{"error", nullptr, 1, 9, "{\"ğ\": 1,}", kJsonHint}}},
      {"php leaked marker ignores case, first marker only", "page.php",
       "<?php echo 1; ?>\n<parameter name=\"x\">[SYSTEM] hi",
       {{"error", "Suspicious truncated/system content leaked into PHP file: [system]", 0, 0, "",
         "Rewrite the file with only valid PHP/HTML source code"}}},
      {"php logic without opening tag", "page.php", "$_SESSION['a'] = 1;",
       {{"warning", "PHP file appears to contain PHP logic without an opening <?php tag", 0, 0, "",
         "Add a proper PHP opening tag or rewrite the file as plain HTML"}}},
      {"php with opening tag", "page.php", "<?php require_once 'x.php';", {}},
      {"js line containing 'if' is skipped", "a.js", "const diff = a - b", {}},
      {"js missing semicolon", "a.jsx", "// x = 1\ntotal = a + b\nlet c = 1;\nreturn {",
       {{"warning", "Missing semicolon", 2, 0, "total = a + b", "Add semicolon at end of line"}}},
      {"css", "s.scss", "a:hover,\n/* c: d */\ncolor: red;\nb { color: red }",
       {{"warning", "Missing semicolon", 1, 0, "a:hover,", "Add semicolon at end"},
        {"warning", "Missing semicolon", 4, 0, "b { color: red }", "Add semicolon at end"}}},
      {"html unclosed per occurrence", "i.html", "<!DOCTYPE html><p>a<p>b<br/><div></div>",
       {{"warning", "Unclosed tag: <p>", 0, 0, "", "Add </p> closing tag"},
        {"warning", "Unclosed tag: <p>", 0, 0, "", "Add </p> closing tag"}}},
      {"html self-closed svg path", "i.htm", "<svg><path d='M0'/></svg>",
       {{"warning", "Unclosed tag: <path>", 0, 0, "", "Add </path> closing tag"}}},
      {"general rules", "notes.ts", general.c_str(),
       {{"info", "Trailing whitespace", 3, 0, "", "Remove trailing spaces"},
        {"info", "Line too long (121 characters)", 5, 0, "", "Consider breaking this line"}}},
      {"markdown gets only the general rules", "readme.md", "x = 1\n<p>", {}},
  };
  CodeValidator validator;
  for (const auto& c : cases) {
    const auto got = validator.validate_code(QString::fromUtf8(c.content), QString::fromUtf8(c.path));
    // Stops the test on a different count, because the loop below uses the same index for both
    // lists.
    ASSERT_EQ(got.size(), c.issues.size()) << c.name << "\n" << describe(got);
    for (size_t i = 0; i < got.size(); ++i) {
      ValidationIssue want = make(c.issues[i]);
      // The text after the prefix is only required to be there. Copying the received message into
      // the expected finding then lets the full comparison still check severity, position, code
      // and suggestion.
      if (!c.issues[i].message) {
        EXPECT_TRUE(got[i].message.startsWith("Invalid JSON: ")) << c.name;
        EXPECT_GT(got[i].message.size(), QStringLiteral("Invalid JSON: ").size()) << c.name;
        want.message = got[i].message;
      }
      EXPECT_EQ(got[i], want) << c.name << "\n" << describe(got);
    }
  }
}

// The reason is the message of an error; warnings and infos alone, as for a PHP file without its
// opening tag or a badly named function, give no reason at all.
TEST(CodeValidator, OnlyErrorsRefuseAWrite) {
  CodeValidator validator;
  EXPECT_EQ(CodeValidator::refusal_reason(validator.validate_code("x = (", "a.py")),
            QStringLiteral("Syntax Error: '(' was never closed"));
  EXPECT_EQ(CodeValidator::refusal_reason(validator.validate_code("<?php // [read_file_result]", "a.php")),
            QStringLiteral("Suspicious truncated/system content leaked into PHP file: [read_file_result]"));
  EXPECT_FALSE(CodeValidator::refusal_reason(validator.validate_code("$_SESSION['a'] = 1;", "a.php")));
  EXPECT_FALSE(CodeValidator::refusal_reason(validator.validate_code("def Bad(): pass", "a.py")));
  // The warning in front is passed over, and an error with no message falls back to a general text
  // so that the refusal still has a reason.
  EXPECT_EQ(CodeValidator::refusal_reason({finding("warning", "w"), finding("error", "")}),
            QStringLiteral("Generated content failed validation"));
}

TEST(CodeValidator, PythonRulesAreSkippedWithoutAnInterpreter) {
  PythonSyntaxServiceOptions none;
  none.interpreter = QStringLiteral("/nonexistent/python3");
  // Without this the service could fall back to a real interpreter and report the syntax error.
  none.fallback_interpreters.clear();
  PythonSyntaxService missing(none);
  CodeValidator validator(&missing);
  // Unparsable text yields no finding here, since a missing interpreter says nothing about the
  // code. With a blank added at the end, the one finding comes from the general rules.
  EXPECT_TRUE(validator.validate_code("x = (", "a.py").empty());
  // The general rules still apply.
  EXPECT_EQ(validator.validate_code("x = ( ", "a.py").size(), 1u);
}

TEST(CodeValidator, NullBytesAreRefusedAsUnparsable) {
  CodeValidator validator;
  // The explicit length 6 keeps the null byte in the text; without it the string would end after
  // the five characters of "x = 1".
  const auto issues = validator.validate_code(QString::fromUtf8("x = 1\0", 6), "a.py");
  ASSERT_EQ(issues.size(), 1u);
  EXPECT_EQ(issues[0].severity, "error");
  EXPECT_TRUE(issues[0].message.startsWith("Syntax Error: ")) << issues[0].message.toStdString();
}

// The last dot of the file name decides and case is ignored, so A.JSX is JavaScript and the dot in
// the folder dir.v2 plays no part. A lone leading dot, as in ".py", starts no extension, while
// "..py" has one. An empty or unknown extension gives text.
TEST(CodeValidator, LanguageFromExtension) {
  const std::vector<std::pair<const char*, const char*>> cases = {
      {"a.py", "python"},       {"dir.v2/A.JSX", "javascript"}, {"x.tsx", "typescript"}, {"x.htm", "html"},
      {"x.sass", "css"},        {"x.json", "json"},             {"x.php", "php"},         {".py", "text"},
      {"Makefile", "text"},     {"file.", "text"},              {"..py", "python"},       {"a\\b.css", "css"},
      {"archive.tar.py", "python"},
  };
  for (const auto& [path, language] : cases) {
    EXPECT_EQ(CodeValidator::_detect_language(path), language) << path;
  }
}

// For snake case a run of capitals stays one word, getXMLData giving get_xml_data, and a capital
// after a digit starts a new one. An underscore already there is kept beside the inserted one,
// hence func__name. For Pascal case the name is split at underscores and each part gets a capital
// and a lower-case rest, so myClass becomes Myclass and the empty part before _private vanishes.
TEST(CodeValidator, SuggestedNames) {
  const std::vector<std::pair<const char*, const char*>> snake = {
      {"getXMLData", "get_xml_data"}, {"MyFunc", "my_func"},        {"setUp", "set_up"},
      {"loadData2X", "load_data2_x"}, {"Func_Name", "func__name"}, {"LoadData", "load_data"},
  };
  for (const auto& [in, out] : snake) EXPECT_EQ(CodeValidator::_to_snake_case(in), out) << in;
  const std::vector<std::pair<const char*, const char*>> pascal = {
      {"my_class", "MyClass"}, {"myClass", "Myclass"}, {"XML_parser", "XmlParser"}, {"_private", "Private"},
  };
  for (const auto& [in, out] : pascal) EXPECT_EQ(CodeValidator::_to_pascal_case(in), out) << in;
}

TEST(CodeValidator, EditsReportDeletedDefinitionsAndLargeChanges) {
  CodeValidator validator;
  // Ten lines, with one function that survives the edit and a function and a class that do not.
  const QString old_content = "def keep():\n    \"\"\"Doc.\"\"\"\n\n\ndef gone():\n    \"\"\"Doc.\"\"\"\n\n\nclass Old:\n    pass\n";
  QString new_content = "def keep():\n    \"\"\"Doc.\"\"\"\n";
  // Two kept lines and 110 new ones make 112, against 10 before: the reported difference of 102. A
  // change of 8 lines, as in the last check, is not reported as large.
  for (int i = 0; i < 110; ++i) new_content += "x = 1\n";
  const auto issues = validator.validate_edit(old_content, new_content, "m.py");
  QStringList messages;
  for (const auto& i : issues) messages << i.message;
  EXPECT_EQ(messages, (QStringList{"Large change: 102 lines difference", "Function deleted: gone", "Class deleted: Old"}));

  // Unparsable new content: its syntax error, no deletion warnings.
  const auto broken = validator.validate_edit(old_content, "def (", "m.py");
  ASSERT_EQ(broken.size(), 1u);
  EXPECT_EQ(broken[0].severity, "error");
  // Deletion warnings only for a lower-case ".py" path.
  EXPECT_TRUE(validator.validate_edit(old_content, "def keep():\n    \"\"\"Doc.\"\"\"\n", "m.PY").empty());
}

// The first non-empty value of action_type and then type is looked at, and it earns a finding only
// if it is a string of nothing but blanks. Null falls through to type, a number passes, and an
// action with neither key passes as well.
TEST(CodeValidator, ActionsAndQuickFixes) {
  CodeValidator validator;
  const std::vector<std::pair<ordered_json, size_t>> actions = {
      {{{"action_type", "  "}}, 1},
      {{{"action_type", ""}, {"type", " "}}, 1},
      {{{"action_type", nullptr}, {"type", "write"}}, 0},
      {{{"type", 3}}, 0},
      {ordered_json::object(), 0},
  };
  for (const auto& [action, count] : actions) {
    const auto result = validator.validate_action(action);
    // A blank type is reported but does not make the action invalid.
    EXPECT_TRUE(result.is_valid);
    EXPECT_EQ(result.issues.size(), count) << action.dump();
  }
  // The finding's own suggestion comes first, followed by the general advice for its severity.
  // Infos have no general advice, so one without a suggestion gives an empty list.
  EXPECT_EQ(CodeValidator::get_quick_fixes(finding("error", "m", "Do it")),
            (QStringList{"Do it", "Check syntax and fix errors"}));
  EXPECT_EQ(CodeValidator::get_quick_fixes(finding("warning", "m")), QStringList{"Review code quality"});
  EXPECT_TRUE(CodeValidator::get_quick_fixes(finding("info", "m")).isEmpty());
}
