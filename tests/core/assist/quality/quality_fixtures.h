#pragma once
// The quality engines over one real Python interpreter shared by the suite,
// and a runner that executes a program text with a real interpreter.
#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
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
  // The compile check the applier and the engine use by default.
  return [](const QString& code) { return python().compile(code); };
}

// The engine over the suite's interpreter (tree and compile check).
inline RefactoringEngine real_engine(std::shared_ptr<const ScriptSyntaxChecker> scripts = {}) {
  return RefactoringEngine(real_analyzer(), std::move(scripts), real_parse());
}

// What one run of a program printed.
struct ProgramRun {
  int exit_code = -1;
  QString out;
  QString err;
};

// Runs `program` (python3, node) on a copy of `text` saved under `name` in a
// new temporary folder (for node its extension decides script or module).
inline ProgramRun run_program(const QString& program, const QString& text, const QString& name,
                              const QStringList& options = {}) {
  QTemporaryDir dir;
  QFile file(dir.filePath(name));
  EXPECT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(text.toUtf8());
  file.close();
  QProcess process;
  process.setWorkingDirectory(dir.path());
  process.start(program, options + QStringList{file.fileName()});
  EXPECT_TRUE(process.waitForFinished(30000)) << program.toStdString();
  return {process.exitCode(), QString::fromUtf8(process.readAllStandardOutput()),
          QString::fromUtf8(process.readAllStandardError())};
}

}  // namespace zelo::assist::quality::test
