#pragma once
// The quality engines over one real Python interpreter shared by the suite.
#include <memory>

#include "core/assist/quality/code_quality_analyzer.h"
#include "core/assist/quality/refactoring_engine.h"
#include "core/assist/quality/smart_refactoring.h"

namespace zelo::assist::quality::test {

inline analysis::PythonSyntaxService& python() {
  static analysis::PythonSyntaxService service;
  return service;
}

inline std::shared_ptr<CodeQualityAnalyzer> real_analyzer() {
  return std::make_shared<CodeQualityAnalyzer>(
      [](const QString& code) { return python().tree(code, kQualityTreeOptions); });
}

inline PythonParse real_parse() {
  return [](const QString& code) { return python().parse(code); };
}

}  // namespace zelo::assist::quality::test
