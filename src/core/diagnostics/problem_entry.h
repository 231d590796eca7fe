#pragma once
// One row of the Problems list: what a producer (the compile check, the
// spell checker, ruff, pyright, or a runtime report) says is wrong, where.
// A plain value; rows are never changed after they are built.
#include <QString>
#include <vector>

namespace zelo::diagnostics {

struct ProblemEntry {
  // "ERROR", "WARNING" or "INFO"; every reader takes an empty value as
  // "ERROR".
  QString severity;
  // As the producer wrote it (ruff rows start with the rule code and ":").
  QString message;
  // The file as the producer gives it; "" for checker notices and runtime
  // problems without a file.
  QString file;
  // 1-based; 0 means no line.
  int line = 0;
  // "diagnostics", "spelling", "ruff", "pyright" or "runtime".
  QString source;

  bool operator==(const ProblemEntry& other) const = default;
};

using ProblemList = std::vector<ProblemEntry>;

}  // namespace zelo::diagnostics
