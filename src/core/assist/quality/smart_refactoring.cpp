/*
 * Turns a refactoring suggestion into a new text and hands it out only after the checks for its
 * language have passed. apply_refactoring() is the core: it checks the given text, runs
 * transform(), checks the outcome and then adds an entry to the history that
 * rollback_refactoring() searches. apply_multiple_refactorings() sorts a list and feeds the output
 * of one application into the next. The helpers report "nothing to do" by giving the text back
 * unchanged, and the core turns that into a failure. The free functions at the end forward to one
 * applier shared through the application services.
 */
#include "core/assist/quality/smart_refactoring.h"

#include <QDateTime>
#include <algorithm>
#include <variant>
#include <spdlog/spdlog.h>

#include "core/assist/quality/source_lines.h"
#include "core/logging/qstring_format.h"
#include "core/services/app_services.h"

namespace zelo::assist::quality {

using analysis::PythonParseResult;

namespace {

// Counted in lines, in either direction. A larger difference adds a warning and does not refuse
// the change; a difference of exactly 100 passes without one.
constexpr int kLargeChange = 100;

QString syntax_error_line(const char* which, QString message, const std::optional<int>& line) {
  if (line) message += QStringLiteral(" (line %1)").arg(*line);
  return QStringLiteral("Syntax error in %1 code: %2").arg(QLatin1String(which), message);
}

// Null when the text parses; else the error line for the chat.
std::optional<QString> python_error(const PythonParse& parse, const QString& code, const char* which) {
  const PythonParseResult r = parse(code);
  if (r.parsed()) return std::nullopt;
  // Kept apart from a syntax error, since here nothing is known about the text; the refusal
  // therefore names neither the original nor the refactored code.
  if (r.status == PythonParseResult::Status::Unavailable) return QStringLiteral("Python parser unavailable");
  return syntax_error_line(which, r.message, r.line);
}

QString script_unavailable(const ScriptCheckResult& r) {
  spdlog::info("JavaScript change refused, no check: {}", r.message);
  return QStringLiteral("JavaScript checker unavailable");
}

// How node reads the original text (the first way it parses), or the
// error line for the chat.
std::variant<ScriptKind, QString> script_kind_of(const ScriptSyntaxChecker& scripts, const QString& code,
                                                 const QString& file_path) {
  // Comes before the checker is asked, as node would report the type annotations or tags of such a
  // file as syntax errors.
  if (!checkable_as_javascript(file_path)) return QStringLiteral("No syntax check for TypeScript or JSX files");
  const ScriptSyntaxChecker::Reading reading = scripts.reading_of(code, file_path);
  if (reading.result.parsed()) return reading.kind;
  if (reading.result.status == ScriptCheckResult::Status::Unavailable) return script_unavailable(reading.result);
  return syntax_error_line("original", reading.result.message, reading.result.line);
}

std::optional<QString> script_error(const ScriptSyntaxChecker& scripts, const QString& code, ScriptKind kind) {
  // The rewrite is read as the kind the original parsed as, with no second try. An `import` put
  // into a text that was read as a CommonJS script is thus refused, though the same text might
  // parse as a module.
  const ScriptCheckResult r = scripts.check(code, kind);
  if (r.parsed()) return std::nullopt;
  if (r.status == ScriptCheckResult::Status::Unavailable) return script_unavailable(r);
  return syntax_error_line("refactored", r.message, r.line);
}

// A suggestion whose application writes Python text: an extracted def or
// a "#" comment header above the old lines.
bool inserts_python_text(const RefactoringSuggestion& s) {
  return s.suggestion_type == QLatin1String("extract_method") || s.after_code.startsWith(QLatin1Char('#'));
}

// Counts as SourceLines::count() does: an empty text has one part, and "a\n" has two, the second
// one empty.
int part_count(const QString& code) { return static_cast<int>(code.count(QLatin1Char('\n'))) + 1; }

// Takes the first and last of the given numbers as a 1-based, inclusive range; numbers between
// them are not looked at. With {2, 3} on the lines a, b, c, d, the result is a, the def with its
// docstring, b and c, "return None", a blank line, the call extracted_method_2(), then d. Eight
// spaces go in front of whatever indentation the lines had, so it depends on the text whether the
// result compiles; apply_refactoring() checks that afterwards.
QString extract_method(const QString& code, const std::vector<int>& line_numbers) {
  if (line_numbers.empty()) return code;
  const int start = line_numbers.front();
  const int end = line_numbers.back();
  QStringList lines = code.split(QLatin1Char('\n'));
  // A range outside the text or running backwards gives the text back, which the caller reports as
  // no change. The test also guards the index in the copying loop below.
  if (start < 1 || start > lines.size() || end > lines.size() || end < start) return code;
  const QString name = QStringLiteral("extracted_method_%1").arg(start);
  QStringList replacement;
  replacement << QStringLiteral("    def %1():").arg(name) << QStringLiteral("        \"\"\"Extracted method\"\"\"");
  for (int i = start - 1; i < end; ++i) replacement << QStringLiteral("        ") + lines[i];
  replacement << QStringLiteral("        return None") << QString() << QStringLiteral("    %1()").arg(name);
  QStringList out = lines.mid(0, start - 1);
  out << replacement << lines.mid(end);
  return out.join(QLatin1Char('\n'));
}

QString replace_from_line(const QString& code, const RefactoringSuggestion& s) {
  if (s.before_code.isEmpty() || s.after_code.isEmpty()) return code;
  qsizetype from = 0;
  if (!s.line_numbers.empty()) {
    const SourceLines lines(code);
    const int first = s.line_numbers.front();
    if (first > lines.count()) return code;
    if (first >= 1) from = lines.start_of(first - 1);
  }
  const qsizetype at = code.indexOf(s.before_code, from);
  if (at < 0) return code;
  return code.left(at) + s.after_code + code.mid(at + s.before_code.size());
}

QString transform(const QString& code, const RefactoringSuggestion& s) {
  const QString& type = s.suggestion_type;
  if (type == QLatin1String("extract_method")) return extract_method(code, s.line_numbers);
  if (type == QLatin1String("optimize_performance") || type == QLatin1String("fix_security") ||
      type == QLatin1String("improve_style") || type == QLatin1String("add_type_hints") ||
      type == QLatin1String("simplify_logic")) {
    return replace_from_line(code, s);
  }
  if (type == QLatin1String("rename_variable")) {
    QString out = code;
    return out.replace(QLatin1String("old_variable"), QLatin1String("new_variable"));
  }
  // An unknown type ends as "No changes made by refactoring" in apply_refactoring().
  return code;
}

RefactoringResult failure(const QString& code, QStringList errors, QStringList warnings) {
  RefactoringResult r;
  r.original_code = code;
  r.refactored_code = code;
  r.errors = std::move(errors);
  r.warnings = std::move(warnings);
  return r;
}

// Unknown or empty levels rank as medium, between "low" and "high".
int rank_of(const QString& level) {
  if (level == QLatin1String("low")) return 1;
  if (level == QLatin1String("high")) return 3;
  return 2;
}

}  // namespace

SmartRefactoring::SmartRefactoring(PythonParse parse, std::shared_ptr<const ScriptSyntaxChecker> scripts)
    : _parse(std::move(parse)), _scripts(std::move(scripts)) {
  // The compiler's check, not the parser's alone: a rewrite that parses
  // may still be refused when the program runs (`yield` in a comprehension).
  if (!_parse) _parse = [](const QString& source) { return analysis::get_python_syntax_service().compile(source); };
  if (!_scripts) _scripts = std::make_shared<ScriptSyntaxChecker>();
}

// The original is checked first, so an error found afterwards can be put down to the rewrite.
// Problems of the first stage are collected and returned together; nothing has been transformed by
// then.
RefactoringResult SmartRefactoring::apply_refactoring(const QString& code, const RefactoringSuggestion& suggestion,
                                                      const QString& file_path) {
  try {
    QStringList errors;
    QStringList warnings;
    // The language by the path, else by the content: an untitled text that
    // reads as Python is checked as Python.
    const SourceLanguage language = detect_language(code, file_path);
    const bool python = language == SourceLanguage::Python;
    // Set once the original has parsed as JavaScript; it then tells the second check how to read
    // the rewrite.
    std::optional<ScriptKind> script_kind;
    if (python) {
      if (auto error = python_error(_parse, code, "original")) errors << *error;
    } else if (inserts_python_text(suggestion)) {
      errors << QStringLiteral("Refactoring not applicable to this file type");
    } else if (language == SourceLanguage::JavaScript) {
      auto kind = script_kind_of(*_scripts, code, file_path);
      if (auto* error = std::get_if<QString>(&kind)) errors << *error;
      else script_kind = std::get<ScriptKind>(kind);
    }
    if (suggestion.suggestion_type == QLatin1String("extract_method")) {
      const int parts = part_count(code);
      // Needs two numbers, each within the text: a text of three parts takes {2, 3} and refuses
      // {3, 4}. One single line is given as {2, 2}. Order is not tested here; extract_method()
      // handles a backward range.
      const bool valid = suggestion.line_numbers.size() >= 2 &&
                         std::all_of(suggestion.line_numbers.begin(), suggestion.line_numbers.end(),
                                     [&](int n) { return n >= 1 && n <= parts; });
      if (!valid) errors << QStringLiteral("Cannot extract method from selected lines");
    }
    if (suggestion.risk_level == QLatin1String("high")) {
      warnings << QStringLiteral("High-risk refactoring - please review carefully");
    }
    if (!errors.isEmpty()) return failure(code, errors, warnings);

    const QString refactored = transform(code, suggestion);

    if (refactored == code) return failure(code, {QStringLiteral("No changes made by refactoring")}, warnings);
    QStringList validation_errors;
    QStringList validation_warnings;
    if (python) {
      if (auto error = python_error(_parse, refactored, "refactored")) validation_errors << *error;
    } else if (script_kind) {
      if (auto error = script_error(*_scripts, refactored, *script_kind)) validation_errors << *error;
    }
    const int diff = part_count(refactored) - part_count(code);
    // `diff` keeps its sign for the message: going from 150 lines to 10 reports -140.
    if (std::abs(diff) > kLargeChange) {
      validation_warnings << QStringLiteral("Large code change detected: %1 lines difference").arg(diff);
    }
    if (!validation_errors.isEmpty()) return failure(code, validation_errors, validation_warnings);

    {
      // The lock is taken after the checks, so threads do not wait for each other's parser runs.
      // Entries therefore stand in the order in which the changes were finished.
      std::lock_guard lock(_mutex);
      _history.push_back({QDateTime::currentSecsSinceEpoch(), file_path, suggestion.suggestion_id,
                          suggestion.suggestion_type, code, refactored, true});
      // One entry is added at a time, so dropping one is enough to hold the limit; the oldest is
      // at the front.
      if (_history.size() > static_cast<size_t>(kMaxHistory)) _history.erase(_history.begin());
    }
    RefactoringResult ok;
    ok.success = true;
    ok.original_code = code;
    ok.refactored_code = refactored;
    ok.applied_suggestions << suggestion.suggestion_id;
    ok.warnings = warnings + validation_warnings;
    return ok;
  } catch (const std::exception& e) {
    spdlog::error("Refactoring application failed: {}", e.what());
    return failure(code, {QString::fromUtf8(e.what())}, {});
  }
}

RefactoringResult SmartRefactoring::apply_multiple_refactorings(const QString& code,
                                                                const std::vector<RefactoringSuggestion>& suggestions,
                                                                const QString& file_path) {
  std::vector<RefactoringSuggestion> ordered = suggestions;
  // The sort is stable, so suggestions equal in risk, effort and confidence keep the caller's
  // order.
  std::stable_sort(ordered.begin(), ordered.end(), [](const auto& a, const auto& b) {
    if (rank_of(a.risk_level) != rank_of(b.risk_level)) return rank_of(a.risk_level) < rank_of(b.risk_level);
    if (rank_of(a.effort) != rank_of(b.effort)) return rank_of(a.effort) < rank_of(b.effort);
    return a.confidence > b.confidence;
  });
  RefactoringResult out;
  out.original_code = code;
  out.refactored_code = code;
  for (const auto& s : ordered) {
    // Works on the text the previous suggestion left, and each success gets its own history entry.
    const RefactoringResult one = apply_refactoring(out.refactored_code, s, file_path);
    if (!one.success) {
      out.errors = one.errors;
      break;
    }
    out.refactored_code = one.refactored_code;
    out.applied_suggestions << one.applied_suggestions;
    out.warnings << one.warnings;
  }
  // One applied suggestion makes this a success even when a later one failed. `errors` is then
  // filled as well and `refactored_code` holds the work done up to that point, so a caller has to
  // look at both.
  out.success = !out.applied_suggestions.isEmpty();
  return out;
}

std::vector<RefactoringHistoryEntry> SmartRefactoring::get_refactoring_history() const {
  std::lock_guard lock(_mutex);
  return _history;
}

std::optional<QString> SmartRefactoring::rollback_refactoring(const QString& file_path,
                                                              const QString& suggestion_id) const {
  // Searches from the newest entry back and changes nothing: the entry stays, and writing the
  // returned text is up to the caller. That text also lacks whatever was changed after this
  // application. Once newer entries have pushed it out of the history, the answer is empty.
  std::lock_guard lock(_mutex);
  for (auto it = _history.rbegin(); it != _history.rend(); ++it) {
    if (it->file_path == file_path && it->suggestion_id == suggestion_id) return it->original_code;
  }
  return std::nullopt;
}

// `constinit` has the key ready before dynamic initialisation, so it can be used from other static
// initialisers.
constinit const services::SlotKey<SmartRefactoring> kSmartRefactoringSlot{"the refactoring applier"};

std::shared_ptr<SmartRefactoring> get_smart_refactoring() {
  return services::current().get(kSmartRefactoringSlot, [] { return std::make_shared<SmartRefactoring>(); });
}

RefactoringResult apply_smart_refactoring(const QString& code, const RefactoringSuggestion& suggestion,
                                          const QString& file_path) {
  return get_smart_refactoring()->apply_refactoring(code, suggestion, file_path);
}

RefactoringResult apply_multiple_refactorings(const QString& code,
                                              const std::vector<RefactoringSuggestion>& suggestions,
                                              const QString& file_path) {
  return get_smart_refactoring()->apply_multiple_refactorings(code, suggestions, file_path);
}

}  // namespace zelo::assist::quality
