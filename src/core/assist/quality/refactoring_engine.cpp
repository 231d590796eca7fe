#include "core/assist/quality/refactoring_engine.h"

#include <algorithm>
#include <functional>

#include "core/assist/quality/python_nested_scopes.h"
#include "core/assist/quality/script_source.h"
#include "core/assist/quality/source_lines.h"
#include "core/common/masked_cut.h"
#include "core/common/regex_factory.h"
#include "core/services/app_services.h"

namespace zelo::assist::quality {

using common::make_regex;
using nlohmann::ordered_json;

namespace {

struct Rule {
  const char* type;
  const char* description;
  const char* benefit;
  const char* effort;
  double confidence;
};

const Rule& rule_for(const QString& type) {
  static const Rule rules[] = {
      {"extract_method", "Extract complex code into separate methods", "high", "medium", 0.8},
      {"rename_variable", "Rename variables to follow naming conventions", "medium", "low", 0.9},
      {"remove_duplication", "Extract duplicated code into shared methods", "high", "medium", 0.7},
      {"optimize_performance", "Optimize performance bottlenecks", "high", "medium", 0.8},
      {"fix_security", "Fix security vulnerabilities", "critical", "high", 0.9},
      {"improve_style", "Improve code style and formatting", "low", "low", 0.7},
      {"simplify_logic", "Simplify complex conditional logic", "medium", "low", 0.6},
      {"add_type_hints", "Add type hints for better code documentation", "medium", "low", 0.8},
  };
  for (const auto& r : rules) {
    if (type == QLatin1String(r.type)) return r;
  }
  return rules[0];
}

QString type_for_issue(const QString& issue_type) {
  if (issue_type == QLatin1String("style")) return QStringLiteral("improve_style");
  if (issue_type == QLatin1String("security")) return QStringLiteral("fix_security");
  if (issue_type == QLatin1String("performance")) return QStringLiteral("optimize_performance");
  return QStringLiteral("extract_method");
}

RefactoringSuggestion issue_suggestion(const CodeQualityIssue& issue, const SourceLines& lines) {
  const QString type = type_for_issue(issue.issue_type);
  const Rule& rule = rule_for(type);
  const QString line = issue.line_number >= 1 && issue.line_number <= lines.count()
                           ? lines.line(issue.line_number - 1).toString()
                           : QString();
  QString risk;
  if (issue.issue_type == QLatin1String("security")) {
    risk = QStringLiteral("high");
  } else if (issue.issue_type == QLatin1String("complexity")) {
    risk = QStringLiteral("medium");
  } else {
    risk = issue.auto_fixable ? QStringLiteral("low") : QStringLiteral("medium");
  }
  return {QStringLiteral("%1_%2").arg(type).arg(issue.line_number),
          type,
          QString::fromLatin1(rule.description),
          issue.description,
          line,
          QStringLiteral("# Refactored code for %1\n%2").arg(issue.issue_type, line),
          {issue.line_number},
          rule.confidence,
          QString::fromLatin1(rule.effort),
          QString::fromLatin1(rule.benefit),
          issue.auto_fixable,
          risk};
}

void metric_suggestions(const QString& code, const SourceLines& lines, const QualityMetrics& m,
                        std::vector<RefactoringSuggestion>& out) {
  const QString before = common::masked_left(code, 200) + QStringLiteral("...");
  std::vector<int> numbers;
  for (int i = 1; i < lines.count(); ++i) numbers.push_back(i);
  auto add = [&](const char* id, const char* type, const char* title, const QString& description,
                 const char* comment, double confidence, const char* risk) {
    out.push_back({id, type, title, description, before, QString::fromLatin1(comment) + "\n" + before, numbers,
                   confidence, "medium", "high", false, risk});
  };
  if (m.complexity_score > 70) {
    add("reduce_complexity", "extract_method", "Reduce code complexity",
        "The code has high complexity score and should be simplified", "# Refactored code with lower complexity", 0.7,
        "low");
  }
  if (m.duplication_ratio > 0.1) {
    add("remove_duplication", "remove_duplication", "Remove code duplication",
        QStringLiteral("Code duplication ratio is %1%").arg(m.duplication_ratio * 100.0, 0, 'f', 1),
        "# Refactored code without duplication", 0.8, "medium");
  }
  if (m.maintainability_index < 60) {
    add("improve_maintainability", "extract_method", "Improve code maintainability",
        QStringLiteral("Maintainability index is %1").arg(m.maintainability_index, 0, 'f', 1),
        "# More maintainable code", 0.6, "low");
  }
}

// Whether the tree shows a function defined by the header at this 0-based
// line that gives no value: "-> None" is then what it returns. A function
// that returns a value or yields, or one the tree does not show (no tree,
// no such node, or a tree that does not say), gets no hint.
bool returns_none(const std::optional<std::vector<analysis::PythonTreeNode>>& functions, int line,
                  const QString& name) {
  if (!functions) return false;
  for (const auto& f : *functions) {
    if (f.line == line + 1 && f.column == 0 && f.kind == QLatin1String("FunctionDef") && f.name == name) {
      return f.gives_value.has_value() && !*f.gives_value;
    }
  }
  return false;
}

int indentation_of(QStringView line) {
  int n = 0;
  while (n < line.size() && (line[n] == u' ' || line[n] == u'\t')) ++n;
  return n;
}

bool is_identifier_char(QChar c) { return c == u'_' || c.isLetterOrNumber(); }

// The offsets where `word` stands as a whole word in text[from, to).
std::vector<int> word_offsets(const QString& text, const QString& word, int from, int to) {
  std::vector<int> out;
  // The search itself stops at `to`: a module's many definitions each ask
  // about their own lines only.
  const QStringView range = QStringView(text).left(std::min<qsizetype>(to, text.size()));
  for (int at = static_cast<int>(range.indexOf(word, from)); at >= 0;
       at = static_cast<int>(range.indexOf(word, at + 1))) {
    const int end = at + word.size();
    if ((at == 0 || !is_identifier_char(text[at - 1])) && (end >= text.size() || !is_identifier_char(text[end]))) {
      out.push_back(at);
    }
  }
  return out;
}

bool contains_word(const QString& text, const QString& word, int from, int to) {
  return !word_offsets(text, word, from, to).empty();
}

using Definitions = std::vector<analysis::PythonTreeNode>;

// The innermost definition (function or class) whose body holds the
// 1-based `line`; null at module level.
const analysis::PythonTreeNode* enclosing_definition(const Definitions& definitions, int line) {
  const analysis::PythonTreeNode* inner = nullptr;
  for (const auto& d : definitions) {
    if (d.line >= line || d.end_line < line) continue;
    if (!inner || d.line > inner->line || (d.line == inner->line && d.column > inner->column)) inner = &d;
  }
  return inner;
}

// The text offsets of a definition's lines, from its header to the end of
// its last line.
std::pair<int, int> definition_span(const SourceLines& lines, const analysis::PythonTreeNode& d) {
  const int first = std::clamp(d.line - 1, 0, lines.count() - 1);
  const int last = std::clamp(d.end_line - 1, first, lines.count() - 1);
  return {static_cast<int>(lines.start_of(first)), static_cast<int>(lines.start_of(last) + lines.line(last).size())};
}

// A scope's lines: a definition's (from its header to the end of its last
// line), or the whole text for the module.
std::pair<int, int> scope_span(const QString& code, const SourceLines& lines, const analysis::PythonTreeNode* scope) {
  return scope ? definition_span(lines, *scope) : std::pair<int, int>{0, static_cast<int>(code.size())};
}

// Whether `inner` is a definition inside `scope` (every definition is
// inside the module).
bool nested_in(const analysis::PythonTreeNode& inner, const analysis::PythonTreeNode* scope) {
  return !scope || (&inner != scope && inner.line > scope->line && inner.end_line <= scope->end_line);
}

// Whether the list built in `scope` is one that nothing else can see while
// the loop runs: not declared global or nonlocal, and not read by a
// function, class, lambda, comprehension or generator expression inside
// the scope (each of those would see it half built under the loop, and
// unbound or old under the one-line form: a generator made before the
// loop and advanced by its item reads the list it finds then; at module
// level that is every function of the file, which reads the list as a
// global).
bool unseen_list(const QString& code, const SourceLines& lines, const Definitions& definitions,
                 const analysis::PythonTreeNode* scope, const QString& list) {
  const auto [from, to] = scope_span(code, lines, scope);
  for (const int at : word_offsets(code, list, from, to)) {
    const QStringView text = lines.line(lines.line_of(at) - 1).trimmed();
    if (text.startsWith(QLatin1String("global")) || text.startsWith(QLatin1String("nonlocal"))) return false;
  }
  for (const auto& [span_from, span_to] : python_nested_scope_spans(code, from, to)) {
    if (contains_word(code, list, span_from, span_to)) return false;
  }
  for (const auto& inner : definitions) {
    if (!nested_in(inner, scope)) continue;
    const auto [inner_from, inner_to] = definition_span(lines, inner);
    if (contains_word(code, list, inner_from, inner_to)) return false;
  }
  return true;
}

// Whether the loop on the 1-based lines [first, last] may end in an
// exception that its scope catches and goes on after: inside a try
// statement (body, handler, else or finally) or a with statement (a context
// manager may swallow it) of the same scope. The loop would leave a partial
// list behind; the one-line form leaves none.
bool caught_in_scope(const std::vector<analysis::PythonTreeNode>& catching, const analysis::PythonTreeNode* scope,
                     int first, int last) {
  return std::any_of(catching.begin(), catching.end(), [&](const analysis::PythonTreeNode& b) {
    return b.line <= first && b.end_line >= last && (!scope || b.line > scope->line);
  });
}

// Whether an appended item is itself a generator ("f(x) for x in row"):
// as a comprehension's item it would become a second loop of it.
bool holds_loop(const QString& item) {
  int depth = 0;
  for (int i = 0; i < item.size(); ++i) {
    const QChar c = item[i];
    if (c == u'(' || c == u'[' || c == u'{') {
      ++depth;
    } else if (c == u')' || c == u']' || c == u'}') {
      --depth;
    } else if (depth == 0 && item.midRef(i, 3) == QLatin1String("for") && (i == 0 || !is_identifier_char(item[i - 1])) &&
               (i + 3 >= item.size() || !is_identifier_char(item[i + 3]))) {
      return true;
    }
  }
  return false;
}

// Whether an appended item means something else inside a comprehension,
// which is a function of its own: `yield` and `await` would belong to it
// (a SyntaxError, or an asynchronous comprehension), `:=` binds in the
// scope around it (refused at class level and for the loop's own name),
// and a zero-argument `super()` finds no method's first argument there.
bool item_changes_inside_comprehension(const QString& item) {
  static const QRegularExpression zero_argument_super = make_regex(R"(\bsuper\s*\(\s*\))");
  const int size = static_cast<int>(item.size());
  return contains_word(item, QStringLiteral("yield"), 0, size) || contains_word(item, QStringLiteral("await"), 0, size) ||
         item.contains(QLatin1String(":=")) ||
         common::re_match(zero_argument_super, item, 0, u"an appended item").hasMatch();
}

// Whether the scope reads its names by text or as a mapping (`locals()`,
// `vars()`, `globals()`, `eval`, `exec`): the loop's name, left bound by
// the loop and not by the one-line form, may be read there.
bool reads_names_dynamically(const QString& code, int from, int to) {
  static const QStringList readers{"locals", "vars", "globals", "eval", "exec"};
  return std::any_of(readers.begin(), readers.end(),
                     [&](const QString& word) { return contains_word(code, word, from, to); });
}

// The ")" that closes the call whose "(" is at `open`, on the same line
// (quoted texts skipped); -1 when the line, or a comment, comes first.
int call_end_on_line(const QString& code, int open) {
  int depth = 0;
  for (int i = open; i < code.size(); ++i) {
    const QChar c = code[i];
    if (c == u'\n' || c == u'#') return -1;
    if (c == u'\'' || c == u'"') {
      if (code.mid(i, 3) == QString(3, c)) return -1;
      int j = i + 1;
      while (j < code.size() && code[j] != c && code[j] != u'\n') j += code[j] == u'\\' ? 2 : 1;
      if (j >= code.size() || code[j] != c) return -1;
      i = j;
    } else if (c == u'(' || c == u'[' || c == u'{') {
      ++depth;
    } else if (c == u')' || c == u']' || c == u'}') {
      if (--depth == 0) return c == u')' ? i : -1;
    }
  }
  return -1;
}

// Whether the loop whose body ends with the 0-based line `last` (its `for`
// indented by `indent`) ends there: the next line that holds code is
// indented no deeper than the `for` and is not the loop's `else`.
bool loop_ends_after(const SourceLines& lines, int last, int indent) {
  for (int i = last + 1; i < lines.count(); ++i) {
    const QStringView line = lines.line(i);
    const QStringView text = line.trimmed();
    if (text.isEmpty() || text.startsWith(u'#')) continue;
    const int depth = indentation_of(line);
    if (depth > indent) return false;
    const bool is_else = text.startsWith(QLatin1String("else")) && (text.size() == 4 || text[4] == u':' || text[4].isSpace());
    return !(depth == indent && is_else);
  }
  return true;
}

// A pattern suggestion with the edit it makes: the text at [at, at +
// length) becomes `replacement`.
struct PatternRewrite {
  RefactoringSuggestion suggestion;
  int at = 0;
  int length = 0;
  QString replacement;
};

// What a syntax check says of a rewritten text.
enum class Verdict { Passes, Refused, Unknown };
using TextCheck = std::function<Verdict(const QString& text)>;

// The suggestions whose rewrite, applied alone, passes `check`, in the
// order given. One check of all of them applied together settles the
// usual case; only when it fails (or two edits overlap) is each checked
// alone. A check that cannot be made (Unknown) offers none of the rest:
// nothing is offered unchecked.
std::vector<RefactoringSuggestion> passing_rewrites(const QString& code, std::vector<PatternRewrite> rewrites,
                                                    const TextCheck& check) {
  std::vector<RefactoringSuggestion> out;
  if (rewrites.empty()) return out;
  std::vector<size_t> order(rewrites.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return rewrites[a].at < rewrites[b].at; });
  auto rewritten = [&](const std::vector<size_t>& which) {
    QString text;
    int from = 0;
    for (const size_t i : which) {
      text += QStringView(code).mid(from, rewrites[i].at - from);
      text += rewrites[i].replacement;
      from = rewrites[i].at + rewrites[i].length;
    }
    text += QStringView(code).mid(from);
    return text;
  };
  bool overlap = false;
  for (size_t k = 1; k < order.size(); ++k) {
    const auto& previous = rewrites[order[k - 1]];
    overlap = overlap || previous.at + previous.length > rewrites[order[k]].at;
  }
  if (!overlap) {
    const Verdict all = check(rewritten(order));
    if (all == Verdict::Unknown) return out;
    if (all == Verdict::Passes) {
      for (auto& r : rewrites) out.push_back(std::move(r.suggestion));
      return out;
    }
    if (rewrites.size() == 1) return out;
  }
  for (size_t i = 0; i < rewrites.size(); ++i) {
    const Verdict one = check(rewritten({i}));
    if (one == Verdict::Unknown) break;
    if (one == Verdict::Passes) out.push_back(std::move(rewrites[i].suggestion));
  }
  return out;
}

std::vector<PatternRewrite> python_pattern_rewrites(const QString& code, const SourceLines& lines,
                                                    const QualityAnalysis& analysis) {
  std::vector<PatternRewrite> out;
  // Without the syntax tree neither what a function returns nor the scope
  // of a loop is known, and nothing is offered.
  if (!analysis.python_definitions) return out;
  const Definitions& definitions = *analysis.python_definitions;
  // Only headers that start their line: methods and nested functions are left.
  static const QRegularExpression header = make_regex(R"(def\s+(\w+)\([^)]*\):)");
  for (int i = 0; i < lines.count(); ++i) {
    const QString line = lines.line(i).toString();
    if (!line.startsWith(QLatin1String("def")) || line.contains(QLatin1String("->"))) continue;
    const auto m = common::re_match(header, line, 0, u"a function header");
    if (!m.hasMatch() || !returns_none(analysis.python_definitions, i, m.captured(1))) continue;
    const qsizetype colon = m.capturedEnd() - 1;
    const QString hinted = line.left(colon) + QStringLiteral(" -> None") + line.mid(colon);
    out.push_back({{QStringLiteral("add_type_hint_%1").arg(i), "add_type_hints", "Add type hints",
                    QStringLiteral("Function '%1' should have type hints").arg(m.captured(1)), line, hinted, {i + 1},
                    0.8, "low", "medium", true, "low"},
                   static_cast<int>(lines.start_of(i)),
                   static_cast<int>(line.size()),
                   hinted});
  }
  // The appended item runs to the ")" that closes the call; the loop's body
  // must be the append alone (no more lines, no else), and the item must
  // not read the list being built nor mean something else inside a
  // comprehension. The scope is the innermost function around the loop,
  // or the module: not a class body (its names are out of a
  // comprehension's reach). The list must be one nothing else sees while
  // the loop runs, the loop must not stand where an exception can be
  // caught with the scope going on, and the loop's name must appear
  // nowhere else in the scope, before or after the loop, nested functions
  // and lambdas included (a comprehension keeps it to itself; at module
  // level any function may read it as a global).
  static const QRegularExpression building =
      make_regex(R"((\w+)\s*=\s*\[\]\s*\n\s*for\s+(\w+)\s+in\s+(\w+):\s*\n\s*(\w+)\.append\()");
  for (const auto& m : common::re_find_all(building, code, u"the refactored text").matches) {
    const QString list = m.captured(1);
    const QString name = m.captured(2);
    if (m.captured(4) != list || m.captured(3) == list || name == list) continue;
    const int open = m.capturedEnd() - 1;
    const int close = call_end_on_line(code, open);
    if (close < 0) continue;
    const QString item = code.mid(open + 1, close - open - 1).trimmed();
    if (item.isEmpty() || contains_word(item, list, 0, static_cast<int>(item.size())) || holds_loop(item) ||
        item_changes_inside_comprehension(item)) {
      continue;
    }
    const int append_line = lines.line_of(close) - 1;
    const int line_end = static_cast<int>(lines.start_of(append_line) + lines.line(append_line).size());
    const QString rest = code.mid(close + 1, line_end - close - 1).trimmed();
    if (!rest.isEmpty() && !rest.startsWith(QLatin1Char('#'))) continue;
    // The list is a plain name that starts its line: "obj.out = []" or
    // "if x: out = []" build something else.
    const int list_line = lines.line_of(m.capturedStart()) - 1;
    const int indent = indentation_of(lines.line(list_line));
    if (m.capturedStart() - lines.start_of(list_line) != indent) continue;
    if (indent != indentation_of(lines.line(lines.line_of(m.capturedStart(2)) - 1))) continue;
    if (!loop_ends_after(lines, append_line, indent)) continue;
    const analysis::PythonTreeNode* scope = enclosing_definition(definitions, list_line + 1);
    if (scope && scope->kind == QLatin1String("ClassDef")) continue;
    if (caught_in_scope(analysis.python_catching_blocks, scope, list_line + 1, append_line + 1)) continue;
    if (!unseen_list(code, lines, definitions, scope, list)) continue;
    const auto [scope_from, scope_to] = scope_span(code, lines, scope);
    if (reads_names_dynamically(code, scope_from, scope_to)) continue;
    const std::vector<int> uses = word_offsets(code, name, scope_from, scope_to);
    if (std::any_of(uses.begin(), uses.end(),
                    [&](int at) { return at != m.capturedStart(2) && (at <= open || at >= close); })) {
      continue;
    }
    const QString one_line = QStringLiteral("%1 = [%2 for %3 in %4]").arg(list, item, name, m.captured(3));
    out.push_back({{QStringLiteral("list_comprehension_%1").arg(m.capturedStart()), "optimize_performance",
                    "Use list comprehension", "Replace loop with list comprehension for better performance",
                    code.mid(m.capturedStart(), close + 1 - m.capturedStart()), one_line,
                    {lines.line_of(m.capturedStart())}, 0.9, "low", "medium", true, "low"},
                   m.capturedStart(),
                   close + 1 - m.capturedStart(),
                   one_line});
  }
  return out;
}

// Arrow functions only where the rewrite keeps the program's meaning and
// its result parses the way node reads the original.
std::vector<RefactoringSuggestion> javascript_pattern_suggestions(const QString& code, const QString& file_path,
                                                                  const SourceLines& lines,
                                                                  const ScriptSyntaxChecker& scripts) {
  static const QRegularExpression function = make_regex(R"(function\s+(\w+)\s*\(([^)]*)\)\s*\{)");
  const auto found = common::re_find_all(function, code, u"the refactored text").matches;
  if (found.empty() || !checkable_as_javascript(file_path)) return {};
  const ScriptSource source(code);
  std::vector<PatternRewrite> rewrites;
  for (const auto& m : found) {
    if (!source.arrow_rewrite_keeps_meaning(m.capturedStart(), m.captured(1), m.capturedEnd() - 1)) continue;
    const QString arrow = QStringLiteral("const %1 = (%2) => {").arg(m.captured(1), m.captured(2));
    rewrites.push_back({{QStringLiteral("arrow_function_%1").arg(m.capturedStart()), "simplify_logic",
                         "Use arrow function", QStringLiteral("Convert function '%1' to arrow function").arg(m.captured(1)),
                         m.captured(0), arrow, {lines.line_of(m.capturedStart())}, 0.7, "low", "low", true, "low"},
                        m.capturedStart(),
                        m.capturedLength(),
                        arrow});
  }
  if (rewrites.empty()) return {};
  // A text node refuses, or cannot be asked about, gets no rewrite.
  const ScriptSyntaxChecker::Reading reading = scripts.reading_of(code, file_path);
  if (!reading.result.parsed()) return {};
  return passing_rewrites(code, std::move(rewrites), [&](const QString& text) {
    const ScriptCheckResult r = scripts.check(text, reading.kind);
    if (r.parsed()) return Verdict::Passes;
    return r.status == ScriptCheckResult::Status::SyntaxError ? Verdict::Refused : Verdict::Unknown;
  });
}

double benefit_weight(const QString& benefit) {
  if (benefit == QLatin1String("critical")) return 1.0;
  if (benefit == QLatin1String("high")) return 0.8;
  if (benefit == QLatin1String("medium")) return 0.6;
  if (benefit == QLatin1String("low")) return 0.3;
  return 0.5;
}

double effort_weight(const QString& effort) {
  if (effort == QLatin1String("low")) return 0.9;
  if (effort == QLatin1String("high")) return 0.5;
  return 0.7;
}

double type_weight(const QString& type) {
  if (type == QLatin1String("fix_security")) return 1.0;
  if (type == QLatin1String("optimize_performance")) return 0.8;
  if (type == QLatin1String("remove_duplication")) return 0.7;
  if (type == QLatin1String("extract_method")) return 0.6;
  if (type == QLatin1String("improve_style")) return 0.3;
  return 0.5;
}

QString text_member(const ordered_json& record, const char* key, const QString& fallback = {}) {
  const auto it = record.find(key);
  return it != record.end() && it->is_string() ? QString::fromStdString(it->get<std::string>()) : fallback;
}

}  // namespace

double refactoring_priority(const RefactoringSuggestion& s) {
  return 0.3 * s.confidence + 0.3 * benefit_weight(s.benefit) + 0.2 * effort_weight(s.effort) +
         0.2 * type_weight(s.suggestion_type);
}

ordered_json RefactoringSuggestion::to_json() const {
  return {{"suggestion_id", suggestion_id.toStdString()},
          {"suggestion_type", suggestion_type.toStdString()},
          {"title", title.toStdString()},
          {"description", description.toStdString()},
          {"before_code", before_code.toStdString()},
          {"after_code", after_code.toStdString()},
          {"line_numbers", line_numbers},
          {"confidence", confidence},
          {"effort", effort.toStdString()},
          {"benefit", benefit.toStdString()},
          {"auto_applicable", auto_applicable},
          {"risk_level", risk_level.toStdString()}};
}

RefactoringSuggestion RefactoringSuggestion::from_json(const ordered_json& record) {
  RefactoringSuggestion s;
  if (!record.is_object()) return s;
  s.suggestion_id = text_member(record, "suggestion_id");
  s.suggestion_type = text_member(record, "suggestion_type");
  s.title = text_member(record, "title");
  s.description = text_member(record, "description");
  s.before_code = text_member(record, "before_code");
  s.after_code = text_member(record, "after_code");
  if (const auto it = record.find("line_numbers"); it != record.end() && it->is_array()) {
    for (const auto& n : *it) {
      if (n.is_number_integer()) s.line_numbers.push_back(n.get<int>());
    }
  }
  if (const auto it = record.find("confidence"); it != record.end() && it->is_number()) {
    s.confidence = it->get<double>();
  }
  s.effort = text_member(record, "effort");
  s.benefit = text_member(record, "benefit");
  if (const auto it = record.find("auto_applicable"); it != record.end() && it->is_boolean()) {
    s.auto_applicable = it->get<bool>();
  }
  s.risk_level = text_member(record, "risk_level", s.risk_level);
  return s;
}

RefactoringEngine::RefactoringEngine(std::shared_ptr<CodeQualityAnalyzer> analyzer,
                                     std::shared_ptr<const ScriptSyntaxChecker> scripts, PythonParse python_check)
    : _analyzer(std::move(analyzer)), _scripts(std::move(scripts)), _python_check(std::move(python_check)) {
  if (!_analyzer) _analyzer = get_code_quality_analyzer();
  if (!_scripts) _scripts = std::make_shared<ScriptSyntaxChecker>();
  if (!_python_check) {
    _python_check = [](const QString& source) { return analysis::get_python_syntax_service().compile(source); };
  }
}

std::vector<RefactoringSuggestion> RefactoringEngine::suggest_refactorings(const QString& code,
                                                                           const QString& file_path) const {
  const QualityAnalysis analysis = _analyzer->analyze_code_quality(code, file_path);
  const SourceLines lines(code);
  std::vector<RefactoringSuggestion> out;
  out.reserve(analysis.issues.size() + 8);
  for (const auto& issue : analysis.issues) out.push_back(issue_suggestion(issue, lines));
  metric_suggestions(code, lines, analysis.metrics, out);
  switch (detect_language(code, file_path)) {
    case SourceLanguage::Python:
      for (auto& s : passing_rewrites(code, python_pattern_rewrites(code, lines, analysis), [&](const QString& text) {
             const analysis::PythonParseResult r = _python_check(text);
             if (r.parsed()) return Verdict::Passes;
             return r.status == analysis::PythonParseResult::Status::Unavailable ? Verdict::Unknown : Verdict::Refused;
           })) {
        out.push_back(std::move(s));
      }
      break;
    case SourceLanguage::JavaScript:
      for (auto& s : javascript_pattern_suggestions(code, file_path, lines, *_scripts)) out.push_back(std::move(s));
      break;
    default:
      break;
  }
  std::vector<double> priority(out.size());
  std::vector<size_t> order(out.size());
  for (size_t i = 0; i < out.size(); ++i) {
    priority[i] = refactoring_priority(out[i]);
    order[i] = i;
  }
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return priority[a] > priority[b]; });
  std::vector<RefactoringSuggestion> ranked;
  for (size_t i = 0; i < order.size() && ranked.size() < static_cast<size_t>(kMaxSuggestions); ++i) {
    ranked.push_back(std::move(out[order[i]]));
  }
  return ranked;
}

constinit const services::SlotKey<RefactoringEngine> kRefactoringEngineSlot{"the refactoring engine"};

std::shared_ptr<RefactoringEngine> get_refactoring_engine() {
  return services::current().get(kRefactoringEngineSlot, [] { return std::make_shared<RefactoringEngine>(); });
}

std::vector<RefactoringSuggestion> get_refactoring_suggestions(const QString& code, const QString& file_path) {
  return get_refactoring_engine()->suggest_refactorings(code, file_path);
}

}  // namespace zelo::assist::quality
