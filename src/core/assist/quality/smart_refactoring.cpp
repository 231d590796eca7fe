#include "core/assist/quality/smart_refactoring.h"

#include <QDateTime>
#include <algorithm>
#include <spdlog/spdlog.h>

#include "core/assist/quality/source_lines.h"
#include "core/logging/qstring_format.h"
#include "core/services/app_services.h"

namespace zelo::assist::quality {

using analysis::PythonParseResult;

namespace {

constexpr int kLargeChange = 100;

bool is_python_path(const QString& path) { return path.endsWith(QLatin1String(".py")); }

// Null when the text parses; else the error line for the chat.
std::optional<QString> python_error(const PythonParse& parse, const QString& code, const char* which) {
  const PythonParseResult r = parse(code);
  if (r.parsed()) return std::nullopt;
  if (r.status == PythonParseResult::Status::Unavailable) return QStringLiteral("Python parser unavailable");
  QString message = r.message;
  if (r.line) message += QStringLiteral(" (line %1)").arg(*r.line);
  return QStringLiteral("Syntax error in %1 code: %2").arg(QLatin1String(which), message);
}

// A suggestion whose application writes Python text: an extracted def or
// a "#" comment header above the old lines.
bool inserts_python_text(const RefactoringSuggestion& s) {
  return s.suggestion_type == QLatin1String("extract_method") || s.after_code.startsWith(QLatin1Char('#'));
}

int part_count(const QString& code) { return static_cast<int>(code.count(QLatin1Char('\n'))) + 1; }

QString extract_method(const QString& code, const std::vector<int>& line_numbers) {
  if (line_numbers.empty()) return code;
  const int start = line_numbers.front();
  const int end = line_numbers.back();
  QStringList lines = code.split(QLatin1Char('\n'));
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

int rank_of(const QString& level) {
  if (level == QLatin1String("low")) return 1;
  if (level == QLatin1String("high")) return 3;
  return 2;
}

}  // namespace

SmartRefactoring::SmartRefactoring(PythonParse parse) : _parse(std::move(parse)) {
  if (!_parse) _parse = [](const QString& source) { return analysis::get_python_syntax_service().parse(source); };
}

RefactoringResult SmartRefactoring::apply_refactoring(const QString& code, const RefactoringSuggestion& suggestion,
                                                      const QString& file_path) {
  try {
    QStringList errors;
    QStringList warnings;
    const bool python_file = is_python_path(file_path);
    if (python_file) {
      if (auto error = python_error(_parse, code, "original")) errors << *error;
    } else if (inserts_python_text(suggestion) && detect_language(code, file_path) != SourceLanguage::Python) {
      errors << QStringLiteral("Refactoring not applicable to this file type");
    }
    if (suggestion.suggestion_type == QLatin1String("extract_method")) {
      const int parts = part_count(code);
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

    QStringList validation_errors;
    QStringList validation_warnings;
    if (python_file && refactored != code) {
      if (auto error = python_error(_parse, refactored, "refactored")) validation_errors << *error;
    }
    if (refactored == code) validation_warnings << QStringLiteral("No changes made by refactoring");
    const int diff = part_count(refactored) - part_count(code);
    if (std::abs(diff) > kLargeChange) {
      validation_warnings << QStringLiteral("Large code change detected: %1 lines difference").arg(diff);
    }
    if (!validation_errors.isEmpty()) return failure(code, validation_errors, validation_warnings);

    {
      std::lock_guard lock(_mutex);
      _history.push_back({QDateTime::currentSecsSinceEpoch(), file_path, suggestion.suggestion_id,
                          suggestion.suggestion_type, code, refactored, true});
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
  std::stable_sort(ordered.begin(), ordered.end(), [](const auto& a, const auto& b) {
    if (rank_of(a.risk_level) != rank_of(b.risk_level)) return rank_of(a.risk_level) < rank_of(b.risk_level);
    if (rank_of(a.effort) != rank_of(b.effort)) return rank_of(a.effort) < rank_of(b.effort);
    return a.confidence > b.confidence;
  });
  RefactoringResult out;
  out.original_code = code;
  out.refactored_code = code;
  for (const auto& s : ordered) {
    const RefactoringResult one = apply_refactoring(out.refactored_code, s, file_path);
    if (!one.success) {
      out.errors = one.errors;
      break;
    }
    out.refactored_code = one.refactored_code;
    out.applied_suggestions << one.applied_suggestions;
    out.warnings << one.warnings;
  }
  out.success = !out.applied_suggestions.isEmpty();
  return out;
}

std::vector<RefactoringHistoryEntry> SmartRefactoring::get_refactoring_history() const {
  std::lock_guard lock(_mutex);
  return _history;
}

std::optional<QString> SmartRefactoring::rollback_refactoring(const QString& file_path,
                                                              const QString& suggestion_id) const {
  std::lock_guard lock(_mutex);
  for (auto it = _history.rbegin(); it != _history.rend(); ++it) {
    if (it->file_path == file_path && it->suggestion_id == suggestion_id) return it->original_code;
  }
  return std::nullopt;
}

std::shared_ptr<SmartRefactoring> get_smart_refactoring() {
  return services::current().smart_refactoring.get([] { return std::make_shared<SmartRefactoring>(); });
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
