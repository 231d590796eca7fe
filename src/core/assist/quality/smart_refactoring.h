#pragma once
// Applies one refactoring suggestion to a text: safety checks, the
// transformation of the suggestion's type, validation of the result, and an
// in-memory history of what was applied (the newest 50).
//
// A change is written only when its result is checked:
// - Python (by the path's ".py" or, for other paths, by the content) must
//   compile before and after, through the syntax service (its compile
//   check, which also refuses what the grammar allows and running would
//   not: `yield` in a comprehension); when no interpreter can be asked the
//   change is refused ("Python parser unavailable").
// - JavaScript (by path or content) must pass `node --check` before and
//   after, read the same way (as a script, else as a module); without node
//   the change is refused ("JavaScript checker unavailable"). TypeScript and
//   JSX files have no check, so no change to them is written.
// - A change that would put Python text (a "#" comment header, an extracted
//   def) into a text of another language is refused ("Refactoring not
//   applicable to this file type").
// - A transformation that changes nothing is a failure ("No changes made by
//   refactoring"): nothing is reported applied that was not.
// A failure always returns the given text unchanged, with its reasons.
//
// Threads: one lock guards the history; the checkers are called without it.
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "core/analysis/python_syntax_service.h"
#include "core/assist/quality/refactoring_engine.h"
#include "core/assist/quality/script_syntax_checker.h"
#include "core/services/slot_key.h"

namespace zelo::assist::quality {

struct RefactoringResult {
  bool success = false;
  QString original_code;
  QString refactored_code;
  QStringList applied_suggestions;
  QStringList errors;
  QStringList warnings;
  bool rollback_available = true;
};

struct RefactoringHistoryEntry {
  qint64 timestamp = 0;  // seconds since the epoch
  QString file_path;
  QString suggestion_id;
  QString suggestion_type;
  QString original_code;
  QString refactored_code;
  bool success = true;
};

class SmartRefactoring {
 public:
  // Without a check the process-wide syntax service's compile() is asked;
  // without a script checker one over the `node_command` setting is used.
  explicit SmartRefactoring(PythonParse parse = {}, std::shared_ptr<const ScriptSyntaxChecker> scripts = {});

  RefactoringResult apply_refactoring(const QString& code, const RefactoringSuggestion& suggestion,
                                      const QString& file_path);
  // Lowest risk, then effort, then highest confidence first; stops at the
  // first failure.
  RefactoringResult apply_multiple_refactorings(const QString& code,
                                                const std::vector<RefactoringSuggestion>& suggestions,
                                                const QString& file_path);
  std::vector<RefactoringHistoryEntry> get_refactoring_history() const;
  // The text before the newest application of this suggestion to this file.
  std::optional<QString> rollback_refactoring(const QString& file_path, const QString& suggestion_id) const;

  static constexpr int kMaxHistory = 50;

 private:
  PythonParse _parse;
  std::shared_ptr<const ScriptSyntaxChecker> _scripts;
  mutable std::mutex _mutex;
  std::vector<RefactoringHistoryEntry> _history;
};

// The slot of the process-wide refactoring applier in the application services.
extern const services::SlotKey<SmartRefactoring> kSmartRefactoringSlot;

// The process-wide applier (an AppServices slot) and its functions.
std::shared_ptr<SmartRefactoring> get_smart_refactoring();
RefactoringResult apply_smart_refactoring(const QString& code, const RefactoringSuggestion& suggestion,
                                          const QString& file_path);
RefactoringResult apply_multiple_refactorings(const QString& code,
                                              const std::vector<RefactoringSuggestion>& suggestions,
                                              const QString& file_path);

}  // namespace zelo::assist::quality
