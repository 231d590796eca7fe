#pragma once
// A quick, language-aware lint of one file's content.
//
// The language comes from the file's extension; its rules run first (Python
// syntax, imports and naming; strict JSON; prompt text leaked into PHP;
// missing semicolons in JavaScript and CSS; unclosed HTML tags), then the
// general line rules. Only three rules give errors, and an error refuses a
// write: a Python syntax error, invalid JSON and leaked prompt text in PHP.
//
// Python is parsed by the Python syntax service; when no interpreter is
// available the Python rules are skipped (nothing is refused for it).
// Stateless apart from the parser it is given; the finding texts are fixed
// because the repair logic matches them.
#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

#include "core/common/json_io.h"

namespace zelo::analysis {

class PythonSyntaxService;

struct ValidationIssue {
  QString severity;  // "error", "warning" or "info"
  QString message;
  std::optional<int> line;    // 1-based
  std::optional<int> column;  // 1-based
  QString code;               // the offending line's text
  QString suggestion;

  bool operator==(const ValidationIssue&) const = default;
};

struct ActionValidationResult {
  bool is_valid = true;  // false only when an issue has severity "error"
  std::vector<ValidationIssue> issues;
};

class CodeValidator {
 public:
  // `python` parses Python source; nullptr uses the process-wide service.
  explicit CodeValidator(PythonSyntaxService* python = nullptr);

  std::vector<ValidationIssue> validate_code(const QString& content, const QString& file_path) const;
  // An action in its plain form; its kind is "action_type", else "type".
  ActionValidationResult validate_action(const common::ordered_json& action) const;
  std::vector<ValidationIssue> validate_edit(const QString& old_content, const QString& new_content,
                                             const QString& file_path) const;
  static QStringList get_quick_fixes(const ValidationIssue& issue);

  // Why a write of content with these issues is refused: the first error's
  // message ("Generated content failed validation" when it is empty), or
  // nothing when no issue is an error.
  static std::optional<QString> refusal_reason(const std::vector<ValidationIssue>& issues);

  // "python", "javascript", "typescript", "html", "css", "json", "php" or "text".
  static QString _detect_language(const QString& file_path);
  static QString _to_snake_case(const QString& name);
  static QString _to_pascal_case(const QString& name);

  std::vector<ValidationIssue> _validate_python(const QString& content) const;
  static std::vector<ValidationIssue> _validate_json(const QString& content);
  static std::vector<ValidationIssue> _validate_php(const QString& content);
  static std::vector<ValidationIssue> _validate_javascript(const QString& content);
  static std::vector<ValidationIssue> _validate_css(const QString& content);
  static std::vector<ValidationIssue> _validate_html(const QString& content);
  static std::vector<ValidationIssue> _validate_general(const QString& content);

 private:
  PythonSyntaxService& _python() const;
  PythonSyntaxService* _python_service;
};

}  // namespace zelo::analysis
