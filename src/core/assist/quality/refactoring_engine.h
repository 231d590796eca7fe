#pragma once
// Turns the quality analyser's findings and scores, plus a few language
// patterns (Python type hints and list building, JavaScript arrow
// functions), into ranked refactoring suggestions for one text.
//
// The pattern rewrites are offered only where the program does the same
// afterwards, not merely where the result parses: "-> None" only for an
// unindented function whose own body neither returns a value nor yields (as
// the analyser's syntax tree shows it; no tree, no hint); list building in
// a function or at module level (not in a class body), for a list nothing
// else sees while the loop runs, outside any try or with statement of that
// scope, with an item that means the same in a comprehension (no `yield`,
// `await`, `:=` or zero-argument `super()`) and a loop name used nowhere
// else in that scope (no tree, no suggestion); an arrow function only for
// a top-level declaration whose meaning the rewrite keeps (see
// ScriptSource), in a file node can check (not TypeScript or JSX) while
// node is at hand. Every pattern rewrite is checked before it is offered:
// Python by the compile check (a rewrite that only parses can still be
// refused by Python when it runs), JavaScript by node in the way it reads
// the original; a check that cannot be made offers nothing.
//
// Threads: no state between calls; any thread may call (the analyser is
// stateless too).
#include <QString>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <vector>

#include "core/assist/quality/code_quality_analyzer.h"
#include "core/assist/quality/script_syntax_checker.h"
#include "core/services/slot_key.h"

namespace zelo::assist::quality {

struct RefactoringSuggestion {
  QString suggestion_id;
  QString suggestion_type;  // extract_method, rename_variable, remove_duplication, optimize_performance,
                            // fix_security, improve_style, simplify_logic, add_type_hints
  QString title;
  QString description;
  QString before_code;
  QString after_code;
  std::vector<int> line_numbers;  // 1-based; the first is where before_code begins
  double confidence = 0.0;
  QString effort;   // low, medium, high
  QString benefit;  // low, medium, high, critical
  bool auto_applicable = false;
  QString risk_level = QStringLiteral("low");

  nlohmann::ordered_json to_json() const;
  // Missing or mistyped members keep their defaults.
  static RefactoringSuggestion from_json(const nlohmann::ordered_json& record);
};

// Checks a Python text as running it would (the syntax service's compile()).
using PythonParse = std::function<analysis::PythonParseResult(const QString& source)>;

// The ranking priority of a suggestion (higher first).
double refactoring_priority(const RefactoringSuggestion& suggestion);

class RefactoringEngine {
 public:
  // Without an analyser the process-wide one is used; without a script
  // checker one over the `node_command` setting; without a Python check
  // the process-wide syntax service's compile().
  explicit RefactoringEngine(std::shared_ptr<CodeQualityAnalyzer> analyzer = {},
                             std::shared_ptr<const ScriptSyntaxChecker> scripts = {}, PythonParse python_check = {});

  // At most 20, best first; equal priorities keep the order they were made.
  std::vector<RefactoringSuggestion> suggest_refactorings(const QString& code, const QString& file_path) const;

  static constexpr int kMaxSuggestions = 20;

 private:
  std::shared_ptr<CodeQualityAnalyzer> _analyzer;
  std::shared_ptr<const ScriptSyntaxChecker> _scripts;
  PythonParse _python_check;
};

// The slot of the process-wide refactoring engine in the application services.
extern const services::SlotKey<RefactoringEngine> kRefactoringEngineSlot;

// The process-wide engine (an AppServices slot).
std::shared_ptr<RefactoringEngine> get_refactoring_engine();
std::vector<RefactoringSuggestion> get_refactoring_suggestions(const QString& code, const QString& file_path);

}  // namespace zelo::assist::quality
