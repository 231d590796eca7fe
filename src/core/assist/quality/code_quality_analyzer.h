#pragma once
// Reads one source text and reports findings (complexity, style, security,
// performance, maintenance) with seven quality scores.
//
// Python is read through its syntax tree (the syntax service's tree
// request), JavaScript through regular expressions; every text gets the
// line, TODO, security and performance checks. A Python text that does not
// parse gives no findings at all; when no interpreter can be asked the tree
// checks are skipped (logged once) and the other checks still run. A search
// the regular-expression engine gives up on ends the checking: the findings
// so far are kept and the scores computed from them.
//
// Threads: no state between calls; any thread may call. The tree source is
// called on the calling thread (the syntax service serialises requests).
#include <QString>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <vector>

#include "core/analysis/python_syntax_service.h"
#include "core/services/slot_key.h"

namespace zelo::assist::quality {

struct CodeQualityIssue {
  QString issue_id;
  QString issue_type;  // complexity, style, security, performance, maintenance
  QString severity;    // low, medium, high
  int line_number = 1;
  int column_number = 0;
  QString message;
  QString description;
  QString suggestion;
  double confidence = 0.0;
  bool auto_fixable = false;
  double impact_score = 0.0;

  nlohmann::ordered_json to_json() const;
};

struct QualityMetrics {
  double complexity_score = 0.0;
  double duplication_ratio = 0.0;
  double maintainability_index = 100.0;
  double test_coverage = 0.0;
  int security_score = 100;
  int performance_score = 100;
  int style_compliance = 100;

  nlohmann::ordered_json to_json() const;
};

struct QualityAnalysis {
  std::vector<CodeQualityIssue> issues;
  QualityMetrics metrics;
  // A Python text that parsed: its definitions (FunctionDef,
  // AsyncFunctionDef and ClassDef nodes of the tree, functions with
  // `gives_value` when the tree source asked for it), which tell the scope
  // of a line. Nothing for other texts, or when the parser refused the text
  // or could not be asked.
  std::optional<std::vector<analysis::PythonTreeNode>> python_definitions;
  // With the definitions: the statements whose body may end in an
  // exception that they, or their context manager, catch while the scope
  // goes on (Try, TryStar, With and AsyncWith nodes of the tree).
  std::vector<analysis::PythonTreeNode> python_catching_blocks;
};

// Asks for the syntax tree of a Python text.
using PythonTreeSource = std::function<analysis::PythonParseResult(const QString& source)>;

// The part of the tree the checks read: blocks, boolean operations,
// definitions and the names assigned to, with whether each function gives
// a value (for the type-hint suggestions) and the try statements (for the
// list building). A full tree gives the same findings; this one is a
// fraction of its size on real code.
inline constexpr analysis::PythonTreeOptions kQualityTreeOptions{false, false, false, true, true};

enum class SourceLanguage { Python, JavaScript, Html, Css, PlainText };

// The language of a text: the path's extension first, else the content.
SourceLanguage detect_language(const QString& code, const QString& file_path);

class CodeQualityAnalyzer {
 public:
  // Without a source the process-wide syntax service is asked (for the
  // kQualityTreeOptions part of the tree).
  explicit CodeQualityAnalyzer(PythonTreeSource python_tree = {});

  QualityAnalysis analyze_code_quality(const QString& code, const QString& file_path) const;

 private:
  PythonTreeSource _python_tree;
};

// The slot of the process-wide code quality analyzer in the application services.
extern const services::SlotKey<CodeQualityAnalyzer> kCodeQualityAnalyzerSlot;

// The process-wide analyser (an AppServices slot).
std::shared_ptr<CodeQualityAnalyzer> get_code_quality_analyzer();
QualityAnalysis analyze_code_quality(const QString& code, const QString& file_path);

}  // namespace zelo::assist::quality
