/*
 * Checks source text by language and reports what it finds as a list of issues. validate_code
 * picks the rules from the path's extension, Python through the syntax service, JSON through a
 * real parser and the others by searching the text, and then adds the general line checks.
 * validate_edit runs the same checks on the new text and compares it with the old one.
 * refusal_reason reduces such a list to the first error, so severity decides whether a finding can
 * block a change or is just advice. The checks keep no results between calls.
 */
#include "core/analysis/code_validator.h"

#include <QSet>
#include <map>
#include <spdlog/spdlog.h>

#include "core/common/regex_factory.h"
#include "core/common/text_utils.h"
#include "core/analysis/python_syntax_service.h"

namespace zelo::analysis {

using common::cp_length;
using common::make_regex;
using common::ordered_json;
using common::py_lower;
using common::py_strip;

namespace {

// The last two parameters are in the opposite order to the struct's last two fields: callers pass
// the suggestion before the code. The column is left unset here, and callers that know it assign
// it afterwards.
ValidationIssue issue(const QString& severity, const QString& message, std::optional<int> line = std::nullopt,
                      const QString& suggestion = {}, const QString& code = {}) {
  return ValidationIssue{severity, message, line, std::nullopt, code, suggestion};
}

void append(std::vector<ValidationIssue>& out, std::vector<ValidationIssue> more) {
  out.insert(out.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
}

// Line `number` (1-based) of the text split at line feeds; empty when absent.
QString line_of(const QString& text, std::optional<int> number) {
  // A missing or non-positive number gives an empty string, so callers can pass a parser's
  // optional line straight in.
  if (!number || *number < 1) return {};
  const QStringList lines = text.split(QLatin1Char('\n'));
  return *number <= lines.size() ? lines.at(*number - 1) : QString();
}

// A SAX consumer that builds nothing and keeps the first parse error, so a
// large or deeply nested document is checked without building it.
class JsonErrorCatcher final : public nlohmann::json_sax<nlohmann::ordered_json> {
 public:
  // Stays empty unless parse_error runs, so an empty position after the parse means the text is
  // valid.
  std::optional<std::size_t> position;
  std::string what;

  // Returning true tells the reader to go on. The values are ignored, since only the syntax
  // matters here.
  bool null() override { return true; }
  bool boolean(bool) override { return true; }
  bool number_integer(number_integer_t) override { return true; }
  bool number_unsigned(number_unsigned_t) override { return true; }
  bool number_float(number_float_t, const string_t&) override { return true; }
  bool string(string_t&) override { return true; }
  bool binary(binary_t&) override { return true; }
  bool start_object(std::size_t) override { return true; }
  bool key(string_t&) override { return true; }
  bool end_object() override { return true; }
  bool start_array(std::size_t) override { return true; }
  bool end_array() override { return true; }
  bool parse_error(std::size_t pos, const std::string&, const nlohmann::detail::exception& ex) override {
    // Copies the wording, because the exception object belongs to the reader and cannot be relied
    // on after the callback.
    position = pos;
    what = ex.what();
    return false;
  }
};

// The reader's wording without its "[json.exception.parse_error.N] " tag.
QString json_error_text(const std::string& what) {
  QString text = common::from_utf8(what);
  static const QRegularExpression tag = make_regex(R"(^\[json\.exception\.[a-z_]+\.\d+\]\s*)");
  return common::re_sub_literal(tag, text, QString());
}

bool ends_with_any(const QString& s, std::initializer_list<const char*> suffixes) {
  for (const char* suffix : suffixes) {
    if (s.endsWith(QLatin1String(suffix))) return true;
  }
  return false;
}

bool contains_any(const QString& s, std::initializer_list<const char*> parts) {
  for (const char* part : parts) {
    if (s.contains(QLatin1String(part))) return true;
  }
  return false;
}

}  // namespace

CodeValidator::CodeValidator(PythonSyntaxService* python) : _python_service(python) {}

PythonSyntaxService& CodeValidator::_python() const {
  return _python_service ? *_python_service : get_python_syntax_service();
}

QString CodeValidator::_detect_language(const QString& file_path) {
  // Extension of the last component as a path library gives it: from the
  // last dot, not for a name whose only dot leads, not for a trailing dot.
  const qsizetype cut = std::max(file_path.lastIndexOf(QLatin1Char('/')), file_path.lastIndexOf(QLatin1Char('\\')));
  // Without a separator `cut` is -1 and the whole path is the name. For "src/app.min.js" the name
  // is "app.min.js", its last dot is at 7 and the extension is "js", so the result is
  // "javascript". ".gitignore" has its dot at 0 and "notes." ends in one, so both give "text".
  const QString name = file_path.mid(cut + 1);
  const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
  if (dot <= 0 || dot == name.size() - 1) return QStringLiteral("text");
  const QString ext = py_lower(name.mid(dot + 1));
  static const std::map<QString, QString> table = {
      {"py", "python"},      {"js", "javascript"}, {"jsx", "javascript"}, {"ts", "typescript"},
      {"tsx", "typescript"}, {"html", "html"},     {"htm", "html"},       {"css", "css"},
      {"scss", "css"},       {"sass", "css"},      {"json", "json"},      {"php", "php"},
  };
  const auto it = table.find(ext);
  return it == table.end() ? QStringLiteral("text") : it->second;
}

// Works in two passes and then lowers the case. The first puts an underscore before a capital
// followed by small letters, the second between a small letter or digit and a capital.
// "getHTTPResponse" becomes "getHTTP_Response", then "get_HTTP_Response", then
// "get_http_response". The first pass is what separates an acronym from the word after it.
QString CodeValidator::_to_snake_case(const QString& name) {
  static const QRegularExpression word_start = make_regex(R"((.)([A-Z][a-z]+))");
  static const QRegularExpression lower_upper = make_regex(R"(([a-z0-9])([A-Z]))");
  QString s = name;
  s.replace(word_start, QStringLiteral("\\1_\\2"));
  s.replace(lower_upper, QStringLiteral("\\1_\\2"));
  return py_lower(s);
}

QString CodeValidator::_to_pascal_case(const QString& name) {
  QString out;
  for (const QString& part : name.split(QLatin1Char('_'))) {
    // Leading, trailing and doubled underscores produce empty parts, which add nothing to the
    // result.
    if (part.isEmpty()) continue;
    // Splits after the first code point instead of the first UTF-16 unit, so a character stored as
    // a surrogate pair is not cut in half. The rest of each part is lowered: "HTTP_server" gives
    // "HttpServer".
    const qsizetype first = common::cp_index_to_utf16(part, 1);
    out += common::py_upper(part.left(first)) + py_lower(part.mid(first));
  }
  return out;
}

// The language's own findings come before the general ones, and refusal_reason relies on list
// order to choose its message. "typescript" and "text" have no branch here and get the general
// checks alone.
std::vector<ValidationIssue> CodeValidator::validate_code(const QString& content, const QString& file_path) const {
  std::vector<ValidationIssue> issues;
  const QString language = _detect_language(file_path);
  if (language == "python") {
    append(issues, _validate_python(content));
  } else if (language == "javascript") {
    append(issues, _validate_javascript(content));
  } else if (language == "html") {
    append(issues, _validate_html(content));
  } else if (language == "css") {
    append(issues, _validate_css(content));
  } else if (language == "json") {
    append(issues, _validate_json(content));
  } else if (language == "php") {
    append(issues, _validate_php(content));
  }
  append(issues, _validate_general(content));
  return issues;
}

std::vector<ValidationIssue> CodeValidator::_validate_python(const QString& content) const {
  std::vector<ValidationIssue> issues;
  const PythonParseResult parsed = _python().outline(content);
  using Status = PythonParseResult::Status;
  // Without a parser nothing can be said about the syntax, so the result is empty. Reporting an
  // error here would make refusal_reason turn down every Python file on a machine without an
  // interpreter.
  if (parsed.status == Status::Unavailable) {
    spdlog::debug("Python rules skipped: {}", common::to_utf8(parsed.message));
    return issues;
  }
  if (parsed.status != Status::Parsed) {
    // A syntax error is the only Python finding in this case, because the naming, import and
    // docstring rules need the outline. It carries the position and the text of the offending
    // line.
    ValidationIssue e = issue(QStringLiteral("error"), QStringLiteral("Syntax Error: ") + parsed.message, parsed.line);
    e.column = parsed.column;
    e.code = line_of(content, parsed.line);
    issues.push_back(std::move(e));
    return issues;
  }
  // A parsed tree never holds a for/while/if/with/try with an empty body, so
  // the empty-block rule has nothing to report here.

  // Imports, anywhere in the file.
  std::vector<QString> order;
  // `counts` is sorted by name, so `order` keeps the sequence in which the names first appear and
  // the warnings follow the source.
  std::map<QString, int> counts;
  for (const auto& node : parsed.nodes) {
    if (node.kind != PythonOutlineNode::Kind::Import) continue;
    for (const QString& name : node.import.names) {
      const QString key = node.import.is_from ? node.import.module + QLatin1Char('.') + name : name;
      // The old count is tested, so a key enters `order` once. With `import os` three times the
      // count ends at 3 and a single warning results.
      if (counts[key]++ == 0) order.push_back(key);
    }
  }
  for (const QString& name : order) {
    if (counts[name] > 1) {
      issues.push_back(issue(QStringLiteral("warning"), QStringLiteral("Duplicate import: ") + name, std::nullopt,
                             QStringLiteral("Remove duplicate import")));
    }
  }

  // Naming and docstrings, outer definitions first.
  static const QRegularExpression snake = make_regex(R"([a-z_][a-z0-9_]*)");
  static const QRegularExpression pascal = make_regex(R"([A-Z][a-zA-Z0-9]*)");
  for (const auto& node : parsed.nodes) {
    if (node.kind != PythonOutlineNode::Kind::Definition) continue;
    const auto& d = node.definition;
    if (d.kind == "function") {
      if (!common::re_fullmatch(snake, d.name)) {
        issues.push_back(issue(QStringLiteral("warning"),
                               QStringLiteral("Function name should follow snake_case: ") + d.name, d.line,
                               QStringLiteral("Rename to: ") + _to_snake_case(d.name)));
      }
      // A docstring that is present but empty is reported like a missing one.
      if (!d.docstring || d.docstring->isEmpty()) {
        issues.push_back(issue(QStringLiteral("info"), QStringLiteral("Function %1 missing docstring").arg(d.name),
                               d.line, QStringLiteral("Add docstring")));
      }
    } else if (d.kind == "class") {
      if (!common::re_fullmatch(pascal, d.name)) {
        issues.push_back(issue(QStringLiteral("warning"),
                               QStringLiteral("Class name should follow PascalCase: ") + d.name, d.line,
                               QStringLiteral("Rename to: ") + _to_pascal_case(d.name)));
      }
    }
  }
  return issues;
}

std::vector<ValidationIssue> CodeValidator::_validate_json(const QString& content) {
  const QString trimmed = py_strip(content);
  if (trimmed.isEmpty()) return {};
  const std::string bytes = common::to_utf8(trimmed);
  JsonErrorCatcher catcher;
  // With `strict`, anything left after the first value is an error, so `{} x` is rejected. The
  // outcome is read from the catcher and not from the return value.
  nlohmann::ordered_json::sax_parse(bytes, &catcher, nlohmann::detail::input_format_t::json, /*strict=*/true);
  if (!catcher.position) return {};

  // The reader reports the 1-based byte index of the offending character;
  // line and column are counted in characters of the trimmed text.
  const std::size_t offset = std::min(*catcher.position > 0 ? *catcher.position - 1 : 0, bytes.size());
  const std::string before(bytes.data(), offset);
  const int line = static_cast<int>(std::count(before.begin(), before.end(), '\n')) + 1;
  const std::size_t line_start = before.rfind('\n') == std::string::npos ? 0 : before.rfind('\n') + 1;
  // Example: in `{`, line feed, ` "a": x}` the reader stops at byte 9, the `x`. The offset is 8,
  // one line feed lies before it, so the line is 2; six characters stand before the `x` on that
  // line, so the column is 7. Counting code points makes a multi-byte letter one column.
  const int column = static_cast<int>(cp_length(common::from_utf8(before.substr(line_start)))) + 1;

  ValidationIssue e = issue(QStringLiteral("error"), QStringLiteral("Invalid JSON: ") + json_error_text(catcher.what),
                            line, QStringLiteral("Use strict JSON without comments, trailing commas, or unquoted keys"));
  e.column = column;
  e.code = line_of(trimmed, line);
  return {e};
}

std::vector<ValidationIssue> CodeValidator::_validate_php(const QString& content) {
  std::vector<ValidationIssue> issues;
  const QString lower = py_lower(content);
  // These are searched for in lower-cased content, so a new marker must be written in lower case
  // or it cannot match.
  static const QStringList markers = {
      QStringLiteral("[ara kısım kesildi]"),      QStringLiteral("---last_output_tail---"),
      QStringLiteral("critical rules for continuation"), QStringLiteral("[system]"),
      QStringLiteral("[read_file_result]"),       QStringLiteral("<call name="),
      QStringLiteral("<parameter name="),         QStringLiteral("partial file recovered:"),
      QStringLiteral("validation rewrite allowed:"),
  };
  for (const QString& marker : markers) {
    if (lower.contains(marker)) {
      issues.push_back(issue(QStringLiteral("error"),
                             QStringLiteral("Suspicious truncated/system content leaked into PHP file: ") + marker,
                             std::nullopt, QStringLiteral("Rewrite the file with only valid PHP/HTML source code")));
      // One marker is enough to condemn the file, so the search ends with the first in list order.
      // As an error, this finding makes refusal_reason return a message.
      break;
    }
  }
  // Looks for typical server-side names when the opening tag is absent. A file with nothing but
  // `require_once 'db.php';` gets the warning, while plain HTML without these names passes.
  if (!lower.contains(QLatin1String("<?php")) &&
      contains_any(lower, {"$_session", "password_hash", "require_once"})) {
    issues.push_back(issue(QStringLiteral("warning"),
                           QStringLiteral("PHP file appears to contain PHP logic without an opening <?php tag"),
                           std::nullopt,
                           QStringLiteral("Add a proper PHP opening tag or rewrite the file as plain HTML")));
  }
  return issues;
}

// Judges each line alone by its ending and content, without parsing. `let x = 5` has an operator
// and no accepted ending, so it is reported; `let x = 5;` passes by its ending, and `run()` passes
// because it holds none of the operators. The findings are guesses and therefore stay warnings.
std::vector<ValidationIssue> CodeValidator::_validate_javascript(const QString& content) {
  std::vector<ValidationIssue> issues;
  const QStringList lines = content.split(QLatin1Char('\n'));
  for (int i = 0; i < lines.size(); ++i) {
    const QString line = py_strip(lines.at(i));
    if (line.isEmpty() || line.startsWith(QLatin1String("//")) || line.startsWith(QLatin1String("/*"))) continue;
    // These endings mean a block opens or closes, a list goes on, or the statement is already
    // ended.
    if (ends_with_any(line, {"{", "}", ",", ";"})) continue;
    // Deliberately loose: "diff", "form" or "notify" skip the line too.
    if (contains_any(line, {"function", "if", "for"})) continue;
    if (contains_any(line, {"=", "+", "-", "*", "/"})) {
      issues.push_back(issue(QStringLiteral("warning"), QStringLiteral("Missing semicolon"), i + 1,
                             QStringLiteral("Add semicolon at end of line"), line));
    }
  }
  return issues;
}

// Takes a colon as the sign of a declaration. `color: red` is reported, `color: red;` passes, and
// a selector such as `a:hover {` passes because of its brace.
std::vector<ValidationIssue> CodeValidator::_validate_css(const QString& content) {
  std::vector<ValidationIssue> issues;
  const QStringList lines = content.split(QLatin1Char('\n'));
  for (int i = 0; i < lines.size(); ++i) {
    const QString line = py_strip(lines.at(i));
    if (line.isEmpty() || line.startsWith(QLatin1String("/*"))) continue;
    if (line.contains(QLatin1Char(':')) && !line.endsWith(QLatin1Char(';')) && !line.endsWith(QLatin1Char('{'))) {
      issues.push_back(issue(QStringLiteral("warning"), QStringLiteral("Missing semicolon"), i + 1,
                             QStringLiteral("Add semicolon at end"), line));
    }
  }
  return issues;
}

std::vector<ValidationIssue> CodeValidator::_validate_html(const QString& content) {
  // A tag name must directly follow the bracket, so `</p>` and `<!DOCTYPE html>` do not count as
  // openers.
  static const QRegularExpression opening = make_regex(R"(<(\w+)[^>]*>)");
  static const QRegularExpression closing = make_regex(R"(</(\w+)>)");
  // These elements have no closing tag in HTML, so an opener alone is complete.
  static const QSet<QString> void_elements = {"br",   "hr",   "col",   "img",   "wbr",   "area",  "base",
                                              "link", "meta", "embed", "input", "track", "source"};
  // A search the engine gives up on (reported) leaves this check without
  // findings rather than with findings drawn from half the tags.
  const auto closers = common::re_find_all(closing, content, u"the file being written");
  const auto openers = common::re_find_all(opening, content, u"the file being written");
  if (closers.failed || openers.failed) return {};
  // A set of names is enough, since a name counts as closed once one closing tag with it occurs
  // anywhere; nesting and numbers are not compared. An opener whose name is absent here is
  // reported at each occurrence, so `<p>a<p>b` gives two warnings.
  QSet<QString> closed;
  for (const auto& m : closers.matches) closed.insert(m.captured(1));
  std::vector<ValidationIssue> issues;
  for (const auto& m : openers.matches) {
    const QString name = m.captured(1);
    if (void_elements.contains(name) || closed.contains(name)) continue;
    issues.push_back(issue(QStringLiteral("warning"), QStringLiteral("Unclosed tag: <%1>").arg(name), std::nullopt,
                           QStringLiteral("Add </%1> closing tag").arg(name)));
  }
  return issues;
}

// Applies to files of all kinds and reports at "info" level only, so it cannot cause a refusal.
// One line can yield both findings.
std::vector<ValidationIssue> CodeValidator::_validate_general(const QString& content) {
  std::vector<ValidationIssue> issues;
  const QStringList lines = content.split(QLatin1Char('\n'));
  for (int i = 0; i < lines.size(); ++i) {
    const QString& line = lines.at(i);
    // A "\r" before the line feed stays part of the line.
    if (line.endsWith(QLatin1Char(' ')) || line.endsWith(QLatin1Char('\t'))) {
      issues.push_back(issue(QStringLiteral("info"), QStringLiteral("Trailing whitespace"), i + 1,
                             QStringLiteral("Remove trailing spaces")));
    }
    const qsizetype length = cp_length(line);
    // Exactly 120 characters are accepted and 121 are reported. Code points are counted, so an
    // emoji outside the basic plane is one character and not two.
    if (length > 120) {
      issues.push_back(issue(QStringLiteral("info"), QStringLiteral("Line too long (%1 characters)").arg(length),
                             i + 1, QStringLiteral("Consider breaking this line")));
    }
  }
  return issues;
}

ActionValidationResult CodeValidator::validate_action(const nlohmann::ordered_json& action) const {
  ActionValidationResult result;
  // value() throws on anything but an object, so other JSON kinds skip the check and yield no
  // issues.
  if (action.is_object()) {
    nlohmann::ordered_json kind = action.value("action_type", nlohmann::ordered_json());
    // Only null, a missing key or a truly empty string falls back to "type". {"action_type": "",
    // "type": "edit"} is judged by "edit", while an action_type of blanks is kept and then
    // reported as empty. If neither key is present, the kind stays null and nothing is reported.
    const bool unset = kind.is_null() || (kind.is_string() && kind.get_ref<const std::string&>().empty());
    if (unset) kind = action.value("type", nlohmann::ordered_json());
    if (kind.is_string() && py_strip(common::from_utf8(kind.get_ref<const std::string&>())).isEmpty()) {
      result.issues.push_back(issue(QStringLiteral("warning"), QStringLiteral("Action type is empty"),
                                    std::nullopt, QStringLiteral("Provide a non-empty action type")));
    }
  }
  for (const auto& i : result.issues) {
    // Only an error clears the flag; the warning above leaves it as it was.
    if (i.severity == "error") result.is_valid = false;
  }
  return result;
}

// Checks the whole new text, so problems that were already in the old one are reported again. Size
// and deletion findings follow as warnings, which do not make refusal_reason return a message.
std::vector<ValidationIssue> CodeValidator::validate_edit(const QString& old_content, const QString& new_content,
                                                          const QString& file_path) const {
  std::vector<ValidationIssue> issues = validate_code(new_content, file_path);
  const qsizetype old_lines = old_content.count(QLatin1Char('\n')) + 1;
  const qsizetype new_lines = new_content.count(QLatin1Char('\n')) + 1;
  // Compares line counts and not contents: going from 250 lines to 149 differs by 101 and is
  // reported, a difference of 100 is not, and a full rewrite of equal length counts as 0.
  const qsizetype diff = std::abs(old_lines - new_lines);
  if (diff > 100) {
    issues.push_back(issue(QStringLiteral("warning"), QStringLiteral("Large change: %1 lines difference").arg(diff),
                           std::nullopt, QStringLiteral("Consider breaking this into smaller changes")));
  }
  if (!file_path.endsWith(QLatin1String(".py"))) return issues;
  const auto old_tree = _python().outline(old_content);
  // Both texts must parse before names are compared. With an unreadable new text every old name
  // would look deleted, and its syntax error is already in the list from validate_code.
  if (!old_tree.parsed()) return issues;
  const auto new_tree = _python().outline(new_content);
  if (!new_tree.parsed()) return issues;

  // Collects each name once, in outline order, so a function defined twice in the old text gives
  // one warning when it goes.
  auto names_of = [](const PythonParseResult& tree, const char* kind) {
    std::vector<QString> names;
    for (const auto& node : tree.nodes) {
      if (node.kind == PythonOutlineNode::Kind::Definition && node.definition.kind == QLatin1String(kind) &&
          std::find(names.begin(), names.end(), node.definition.name) == names.end()) {
        names.push_back(node.definition.name);
      }
    }
    return names;
  };
  for (const auto& [kind, label, hint] :
       {std::tuple{"function", "Function deleted: ", "Make sure this function is not used elsewhere"},
        std::tuple{"class", "Class deleted: ", "Make sure this class is not used elsewhere"}}) {
    const auto before = names_of(old_tree, kind);
    const auto after = names_of(new_tree, kind);
    for (const QString& name : before) {
      // Matches by name alone, so a rename looks like a deletion: `load` turned into `fetch` gives
      // "Function deleted: load".
      if (std::find(after.begin(), after.end(), name) == after.end()) {
        issues.push_back(issue(QStringLiteral("warning"), QLatin1String(label) + name, std::nullopt,
                               QLatin1String(hint)));
      }
    }
  }
  return issues;
}

// The issue's own suggestion comes first, followed by a general hint for errors and warnings. An
// "info" issue without a suggestion gives an empty list.
QStringList CodeValidator::get_quick_fixes(const ValidationIssue& issue) {
  QStringList fixes;
  if (!issue.suggestion.isEmpty()) fixes << issue.suggestion;
  if (issue.severity == "error") {
    fixes << QStringLiteral("Check syntax and fix errors");
  } else if (issue.severity == "warning") {
    fixes << QStringLiteral("Review code quality");
  }
  return fixes;
}

// No value means nothing blocks the content, even if there are warnings. The first error in list
// order supplies the text, and a fixed sentence replaces an empty message so that a refusal has a
// reason to show.
std::optional<QString> CodeValidator::refusal_reason(const std::vector<ValidationIssue>& issues) {
  for (const auto& i : issues) {
    if (i.severity != "error") continue;
    return i.message.isEmpty() ? QStringLiteral("Generated content failed validation") : i.message;
  }
  return std::nullopt;
}

}  // namespace zelo::analysis
