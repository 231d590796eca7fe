/*
 * Turns one source text into findings and scores. The text is split into lines and its language
 * detected; Python then goes through tree checks, JavaScript through a brace-matching scan, and
 * line-length and pattern checks follow that also serve the other languages. The checks append to
 * one issue list, and compute_metrics runs last because it derives scores from that list. Regular
 * expressions are compiled once as function-local statics, and a search that gives up throws
 * CheckFailed, which analyze_code_quality catches.
 */
#include "core/assist/quality/code_quality_analyzer.h"

#include <QHash>
#include <algorithm>
#include <atomic>
#include <spdlog/spdlog.h>

#include "core/assist/quality/source_lines.h"
#include "core/common/regex_factory.h"
#include "core/logging/qstring_format.h"
#include "core/services/app_services.h"

namespace zelo::assist::quality {

using analysis::PythonParseResult;
using common::make_regex;
using common::RegexFlag;

namespace {

// The limits themselves pass: a value must be above its limit to be reported, so complexity 10 is
// accepted and 11 is a finding.
constexpr int kCyclomaticLimit = 10;
constexpr int kLongFunctionLines = 50;
// Applies whatever the language, next to the language's own limit below, so a 130-character line
// in Python that parses gives two style findings and costs 10 points of style_compliance.
constexpr int kLongLine = 120;
constexpr int kPythonLineLength = 88;
constexpr int kJavaScriptLineLength = 100;

// The texts do double duty: they are compiled without regard to case, and shown in the finding's
// message. A text containing eval or exec also raises the severity, so rewording one can change
// how its matches are rated.
const QStringList& security_patterns() {
  static const QStringList p{R"(eval\s*\()", R"(exec\s*\()", "shell=True",
                             R"(password\s*=)", R"(api_key\s*=)", R"(secret\s*=)"};
  return p;
}

const QStringList& performance_patterns() {
  static const QStringList p{R"(for\s+\w+\s+in\s+\w+\.keys\(\):)", R"(len\(\w+\)\s*>\s*0)",
                             R"(\w+\s*\+\s*\w+\s*\+\s*\w+)", R"(\.append\(.*\)\s*for\s+.*\s+in)"};
  return p;
}

bool is_block(const QString& kind) {
  return kind == QLatin1String("If") || kind == QLatin1String("While") || kind == QLatin1String("For") ||
         kind == QLatin1String("ExceptHandler") || kind == QLatin1String("With");
}

// Thrown inside the checks when the regular-expression engine gives up; it
// ends the checking like any other failure there.
struct CheckFailed {
  QString why;
};

// Turns a failed search into CheckFailed, so a caller never mistakes a partial result for a full
// one. The matches are a member of a local, which the return would copy without std::move.
std::vector<QRegularExpressionMatch> all_matches(const QRegularExpression& re, const QString& text) {
  auto found = common::re_find_all(re, text, u"the analysed text");
  if (found.failed) throw CheckFailed{QStringLiteral("pattern search gave up: %1").arg(re.pattern())};
  return std::move(found.matches);
}

// The parser gives columns as UTF-8 byte offsets; the findings count
// characters (code points) from 0.
int character_column(const SourceLines& lines, int line, int byte_offset) {
  // A line outside the text cannot be converted, so the byte offset itself is returned, with
  // negatives raised to 0.
  if (line < 1 || line > lines.count() || byte_offset <= 0) return std::max(byte_offset, 0);
  const QStringView text = lines.line(line - 1);
  int bytes = 0;
  int characters = 0;
  // Walks the line until the bytes passed reach the offset. In "çx" the x sits at byte 2: ç adds 2
  // bytes and one character, the loop stops, and the column is 1.
  for (qsizetype i = 0; i < text.size() && bytes < byte_offset; ++i, ++characters) {
    const char16_t c = text.at(i).unicode();
    // A surrogate pair is two UTF-16 units but one code point of 4 UTF-8 bytes, so the index skips
    // the second unit while the character count rises by one.
    if (QChar::isHighSurrogate(c) && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
      bytes += 4;
      ++i;
    } else {
      bytes += c < 0x80 ? 1 : c < 0x800 ? 2 : 3;
    }
  }
  return characters;
}

// The block, function and naming checks over the tree's nodes.
void python_tree_checks(const PythonParseResult& tree, const SourceLines& lines, std::vector<CodeQualityIssue>& issues) {
  // The tree is a flat list in which parent is an index into the same list and a negative parent
  // ends the way up.
  const auto& nodes = tree.tree;
  // Each node adds itself to every block above it (and to itself when it is
  // one): a block's count covers its whole subtree.
  std::vector<int> complexity(nodes.size(), 1);
  // An If holding a For and a separate BoolOp ends at 4: the initial 1, itself, the For and the
  // BoolOp. The For ends at 2.
  for (size_t i = 0; i < nodes.size(); ++i) {
    const bool counts = is_block(nodes[i].kind) || nodes[i].kind == QLatin1String("BoolOp");
    if (!counts) continue;
    if (is_block(nodes[i].kind)) ++complexity[i];
    for (int a = nodes[i].parent; a >= 0; a = nodes[a].parent) {
      if (is_block(nodes[a].kind)) ++complexity[a];
    }
  }
  // Anchored once here: a full match through the common helper compiles
  // its pattern again on every call, and a module assigns thousands of names.
  static const QRegularExpression snake =
      make_regex(QRegularExpression::anchoredPattern(QStringLiteral("^[a-z_][a-z0-9_]*$")));
  for (size_t i = 0; i < nodes.size(); ++i) {
    const auto& n = nodes[i];
    const int column = character_column(lines, n.line, n.column);
    // A block is reported once nine counted nodes lie below it: 1 for the start, 1 for itself and
    // 9 make 11. Blocks around it hold the same nodes and so are reported too.
    if (is_block(n.kind) && complexity[i] > kCyclomaticLimit) {
      issues.push_back({QStringLiteral("complexity_%1").arg(n.line), "complexity", "medium", n.line, column,
                        QStringLiteral("High cyclomatic complexity: %1").arg(complexity[i]),
                        "This code block is too complex and should be simplified",
                        "Consider breaking this into smaller functions", 0.8, false, complexity[i] / 10.0});
    } else if (n.kind == QLatin1String("FunctionDef") && n.end_line - n.line > kLongFunctionLines) {
      const int count = n.end_line - n.line;
      issues.push_back({QStringLiteral("long_function_%1").arg(n.line), "complexity", "medium", n.line, column,
                        QStringLiteral("Long function: %1 lines").arg(count),
                        "This function is too long and should be broken down",
                        "Consider extracting smaller functions from this one", 0.7, false, count / 50.0});
    } else if (n.kind == QLatin1String("Name") && n.context == QLatin1String("Store") &&
               !common::re_match(snake, n.name, 0, u"an assigned name").hasMatch()) {
      // Upper case fails the pattern anywhere in the name, so totalCount and MAX_SIZE are both
      // reported, once per assigned occurrence.
      issues.push_back({QStringLiteral("naming_%1").arg(n.line), "style", "low", n.line, column,
                        QStringLiteral("Invalid variable name: %1").arg(n.name),
                        "Variable name should follow snake_case convention",
                        QStringLiteral("Rename '%1' to follow snake_case").arg(n.name), 0.6, false, 0.3});
    }
  }
}

// Named JavaScript functions whose body holds too many branches.
void javascript_function_checks(const QString& code, const SourceLines& lines,
                                std::vector<CodeQualityIssue>& issues) {
  static const QRegularExpression function = make_regex(R"(function\s+(\w+)\s*\([^)]*\)\s*\{)");
  static const QRegularExpression branches[] = {
      make_regex(R"(\bif\b)"),   make_regex(R"(\bwhile\b)"), make_regex(R"(\bfor\b)"),
      make_regex(R"(\bcatch\b)"), make_regex(R"(\btry\b)"),   make_regex(R"(\?\s*:)"),
      make_regex(R"(\|\|)"),      make_regex(R"(\&\&)")};
  for (const auto& m : all_matches(function, code)) {
    const qsizetype open = code.indexOf(QLatin1Char('{'), m.capturedStart());
    // An unclosed body runs to the end of the text, so unfinished code is still measured.
    qsizetype end = code.size();
    int depth = 0;
    for (qsizetype i = open; i < code.size(); ++i) {
      const QChar c = code.at(i);
      if (c == QLatin1Char('{')) {
        ++depth;
      } else if (c == QLatin1Char('}') && --depth == 0) {
        end = i + 1;
        break;
      }
    }
    // The body includes the functions nested in it, so their branches count for the outer function
    // as well.
    const QString body = code.mid(open, end - open);
    // Starts at 1 for the straight path; try and catch add one each. Ten branch matches give 11
    // and a finding with impact 1.1.
    int complexity = 1;
    for (const auto& re : branches) complexity += static_cast<int>(all_matches(re, body).size());
    if (complexity <= kCyclomaticLimit) continue;
    const int line = lines.line_of(m.capturedStart());
    issues.push_back({QStringLiteral("js_complexity_%1").arg(line - 1), "complexity", "medium", line, 0,
                      QStringLiteral("High function complexity: %1").arg(complexity),
                      QStringLiteral("Function '%1' is too complex").arg(m.captured(1)),
                      "Consider breaking this function into smaller ones", 0.7, false, complexity / 10.0});
  }
}

// Searches the raw text, whatever the language, so a match inside a string or a comment counts
// like one in code.
void pattern_checks(const QString& code, const SourceLines& lines, std::vector<CodeQualityIssue>& issues) {
  static const QRegularExpression todo = make_regex(R"(#\s*TODO|//\s*TODO|/\*\s*TODO)");
  for (const auto& m : all_matches(todo, code)) {
    const int line = lines.line_of(m.capturedStart());
    issues.push_back({QStringLiteral("todo_%1").arg(line - 1), "maintenance", "low", line,
                      lines.column_of(m.capturedStart()), "TODO comment found", "TODO comments should be addressed",
                      "Complete the TODO task or create an issue", 0.9, false, 0.4});
  }
  // Built on first use and then shared; C++ initialises a local static once even when threads
  // race. Entry p belongs to security_patterns()[p], so both must keep the same order.
  static const std::vector<QRegularExpression> security = [] {
    std::vector<QRegularExpression> out;
    for (const auto& p : security_patterns()) out.push_back(make_regex(p, RegexFlag::IgnoreCase));
    return out;
  }();
  for (size_t p = 0; p < security.size(); ++p) {
    const QString& pattern = security_patterns()[static_cast<int>(p)];
    // Decided by the pattern's text, not by the matched code: the eval and exec patterns give high
    // with impact 0.9, the other four medium with 0.6.
    const bool high = pattern.contains(QLatin1String("eval")) || pattern.contains(QLatin1String("exec"));
    for (const auto& m : all_matches(security[p], code)) {
      const int line = lines.line_of(m.capturedStart());
      const int column = lines.column_of(m.capturedStart());
      // The column in the id keeps two matches of a pattern on one line apart.
      issues.push_back({QStringLiteral("security_%1_%2").arg(line - 1).arg(column), "security",
                        high ? "high" : "medium", line, column, QStringLiteral("Security issue: %1").arg(pattern),
                        "This pattern may introduce security vulnerabilities",
                        "Use safer alternatives or proper input validation", 0.8, false, high ? 0.9 : 0.6});
    }
  }
  static const std::vector<QRegularExpression> performance = [] {
    std::vector<QRegularExpression> out;
    for (const auto& p : performance_patterns()) out.push_back(make_regex(p));
    return out;
  }();
  for (size_t p = 0; p < performance.size(); ++p) {
    const QString& pattern = performance_patterns()[static_cast<int>(p)];
    for (const auto& m : all_matches(performance[p], code)) {
      const int line = lines.line_of(m.capturedStart());
      const int column = lines.column_of(m.capturedStart());
      issues.push_back({QStringLiteral("performance_%1_%2").arg(line - 1).arg(column), "performance", "medium",
                        line, column, QStringLiteral("Performance issue: %1").arg(pattern),
                        "This pattern may cause performance issues", "Use more efficient alternatives", 0.7, false,
                        0.5});
    }
  }
}

// Share of non-blank lines that repeat an earlier one, compared without surrounding white space.
// Lines a, b, a, a and a blank give 2 repeats in 4, so 0.5.
double estimate_duplication(const SourceLines& lines) {
  // The keys are views, not copies, so the table must not outlive the text behind lines.
  QHash<QStringView, int> seen;
  int non_blank = 0;
  int repeats = 0;
  for (int i = 0; i < lines.count(); ++i) {
    const QStringView line = lines.line(i).trimmed();
    if (line.isEmpty()) continue;
    ++non_blank;
    if (seen[line]++ > 0) ++repeats;
  }
  // A divisor of at least 1 keeps a blank text at 0 instead of dividing by zero.
  return static_cast<double>(repeats) / std::max(1, non_blank);
}

// Counts by the issue type exactly as the checks spell it; a new spelling would be left out
// silently. Maintenance findings count in none of the scores.
QualityMetrics compute_metrics(const SourceLines& lines, const std::vector<CodeQualityIssue>& issues) {
  double complexity_sum = 0.0;
  int complexity_count = 0;
  int security = 0;
  int performance = 0;
  int style = 0;
  for (const auto& issue : issues) {
    if (issue.issue_type == QLatin1String("complexity")) {
      complexity_sum += issue.impact_score;
      ++complexity_count;
    } else if (issue.issue_type == QLatin1String("security")) {
      ++security;
    } else if (issue.issue_type == QLatin1String("performance")) {
      ++performance;
    } else if (issue.issue_type == QLatin1String("style")) {
      ++style;
    }
  }
  QualityMetrics m;
  const double complexity = complexity_count > 0 ? complexity_sum / complexity_count : 0.0;
  m.complexity_score = std::min(complexity, 100.0);
  m.duplication_ratio = estimate_duplication(lines);
  // With a mean impact of 1.3 and half the lines repeated this gives 100 - 13 - 10 = 77.
  m.maintainability_index = std::max(0.0, 100.0 - complexity * 10.0 - m.duplication_ratio * 20.0);
  // Fixed at 0: nothing here measures coverage.
  m.test_coverage = 0.0;
  // This score and the two below lose a fixed amount per finding and stop at 0: three security
  // findings leave 40, five or more leave 0.
  m.security_score = std::max(0, 100 - 20 * security);
  m.performance_score = std::max(0, 100 - 10 * performance);
  m.style_compliance = std::max(0, 100 - 5 * style);
  return m;
}

}  // namespace

nlohmann::ordered_json CodeQualityIssue::to_json() const {
  return {{"issue_id", issue_id.toStdString()},
          {"issue_type", issue_type.toStdString()},
          {"severity", severity.toStdString()},
          {"line_number", line_number},
          {"column_number", column_number},
          {"message", message.toStdString()},
          {"description", description.toStdString()},
          {"suggestion", suggestion.toStdString()},
          {"confidence", confidence},
          {"auto_fixable", auto_fixable},
          {"impact_score", impact_score}};
}

nlohmann::ordered_json QualityMetrics::to_json() const {
  return {{"complexity_score", complexity_score}, {"duplication_ratio", duplication_ratio},
          {"maintainability_index", maintainability_index}, {"test_coverage", test_coverage},
          {"security_score", security_score}, {"performance_score", performance_score},
          {"style_compliance", style_compliance}};
}

SourceLanguage detect_language(const QString& code, const QString& file_path) {
  // Without a dot lastIndexOf gives -1 and the whole path is taken, so a file named just py counts
  // as Python. Lowering the case makes A.PY match too.
  const QString ext = file_path.mid(file_path.lastIndexOf(QLatin1Char('.')) + 1).toLower();
  if (ext == QLatin1String("py")) return SourceLanguage::Python;
  if (ext == QLatin1String("js") || ext == QLatin1String("ts") || ext == QLatin1String("jsx") ||
      ext == QLatin1String("tsx")) {
    return SourceLanguage::JavaScript;
  }
  if (ext == QLatin1String("html")) return SourceLanguage::Html;
  if (ext == QLatin1String("css")) return SourceLanguage::Css;
  // From here the content decides, and the first test that holds wins. JavaScript is tried before
  // HTML, so an unsaved page with a script using function is taken for JavaScript.
  if (code.contains(QLatin1String("def ")) && code.contains(QLatin1String("import "))) return SourceLanguage::Python;
  // A text with a Python function or class header is Python, import or not
  // (an unsaved buffer is often a few functions and nothing else). The
  // closing colon tells it from other languages' "def".
  static const QRegularExpression python_header = make_regex(
      R"(^[ \t]*(?:(?:async[ \t]+)?def[ \t]+\w+[ \t]*\((?:[^()]|\([^()]*\))*\)[ \t]*(?:->[^:\n]*)?|class[ \t]+\w+[ \t]*(?:\([^()\n]*\))?[ \t]*):)",
      RegexFlag::Multiline);
  if (code.contains(QLatin1String("def ")) || code.contains(QLatin1String("class "))) {
    if (common::re_search(python_header, code, 0, u"the analysed text").hasMatch()) return SourceLanguage::Python;
  }
  if (code.contains(QLatin1String("function")) || code.contains(QLatin1String("const "))) {
    return SourceLanguage::JavaScript;
  }
  if (code.contains(QLatin1Char('<')) && code.contains(QLatin1Char('>'))) return SourceLanguage::Html;
  if (code.contains(QLatin1Char('{')) && code.contains(QLatin1Char(':'))) return SourceLanguage::Css;
  return SourceLanguage::PlainText;
}

// A given source replaces the syntax service entirely, so its trees must hold the nodes the checks
// read. The default looks the service up at each call instead of keeping it.
CodeQualityAnalyzer::CodeQualityAnalyzer(PythonTreeSource python_tree) : _python_tree(std::move(python_tree)) {
  if (!_python_tree) {
    _python_tree = [](const QString& source) {
      return analysis::get_python_syntax_service().tree(source, kQualityTreeOptions);
    };
  }
}

QualityAnalysis CodeQualityAnalyzer::analyze_code_quality(const QString& code, const QString& file_path) const {
  QualityAnalysis out;
  const SourceLines lines(code);
  const SourceLanguage language = detect_language(code, file_path);
  // Cleared when the parser refuses the text. The scores are still computed then, from an empty
  // issue list and the repeated lines.
  bool checking = true;
  if (language == SourceLanguage::Python) {
    const PythonParseResult tree = _python_tree(code);
    if (tree.status == PythonParseResult::Status::Unavailable) {
      static std::atomic<bool> logged{false};
      // The exchange lets one thread through even when several arrive together, and the flag is
      // shared by all analyzers.
      if (!logged.exchange(true)) {
        spdlog::warn("Python parser unavailable ({}); syntax-tree checks are skipped", tree.message);
      }
    } else if (!tree.parsed()) {
      spdlog::debug("Code analysis failed: {}", tree.message);
      checking = false;
    } else {
      python_tree_checks(tree, lines, out.issues);
      // Engaged even when the text defines nothing, so an empty list means a parsed text and no
      // value means no tree.
      auto& definitions = out.python_definitions.emplace();
      for (const auto& node : tree.tree) {
        if (node.kind == QLatin1String("FunctionDef") || node.kind == QLatin1String("AsyncFunctionDef") ||
            node.kind == QLatin1String("ClassDef")) {
          definitions.push_back(node);
        } else if (node.kind == QLatin1String("Try") || node.kind == QLatin1String("TryStar") ||
                   node.kind == QLatin1String("With") || node.kind == QLatin1String("AsyncWith")) {
          out.python_catching_blocks.push_back(node);
        }
      }
    }
  }
  if (checking) {
    // Findings are appended directly to out, which is why those made before a CheckFailed survive
    // it; the checks placed after the failing one do not run.
    try {
      if (language == SourceLanguage::JavaScript) javascript_function_checks(code, lines, out.issues);
      // Ids count lines from 0, line_number from 1. The column is the limit itself, the first
      // character past it when counting from 0.
      for (int i = 0; i < lines.count(); ++i) {
        const int length = lines.length_of(i);
        if (length <= kLongLine) continue;
        out.issues.push_back({QStringLiteral("long_line_%1").arg(i), "style", "low", i + 1, kLongLine,
                              QStringLiteral("Line too long: %1 characters").arg(length),
                              "Lines should be limited to 120 characters for readability",
                              "Break this line into multiple lines", 0.8, false, 0.2});
      }
      pattern_checks(code, lines, out.issues);
      // 0 switches the loop below off for HTML, CSS and plain text.
      const int limit = language == SourceLanguage::Python       ? kPythonLineLength
                        : language == SourceLanguage::JavaScript ? kJavaScriptLineLength
                                                                 : 0;
      for (int i = 0; limit > 0 && i < lines.count(); ++i) {
        const int length = lines.length_of(i);
        if (length <= limit) continue;
        out.issues.push_back({QStringLiteral("style_line_length_%1").arg(i), "style", "low", i + 1, limit,
                              QStringLiteral("Line exceeds %1 characters: %2").arg(limit).arg(length),
                              QStringLiteral("Lines should be limited to %1 characters").arg(limit),
                              "Break this line into multiple lines", 0.8, false, 0.2});
      }
    } catch (const CheckFailed& failure) {
      spdlog::warn("Code analysis failed: {}", failure.why);
    }
  }
  out.metrics = compute_metrics(lines, out.issues);
  return out;
}

constinit const services::SlotKey<CodeQualityAnalyzer> kCodeQualityAnalyzerSlot{"the code quality analyzer"};

std::shared_ptr<CodeQualityAnalyzer> get_code_quality_analyzer() {
  return services::current().get(kCodeQualityAnalyzerSlot, [] { return std::make_shared<CodeQualityAnalyzer>(); });
}

QualityAnalysis analyze_code_quality(const QString& code, const QString& file_path) {
  return get_code_quality_analyzer()->analyze_code_quality(code, file_path);
}

}  // namespace zelo::assist::quality
