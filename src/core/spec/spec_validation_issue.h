#pragma once
// One finding of the workspace validator.
#include <QString>

namespace zelo::spec {

struct SpecValidationIssue {
  QString severity;  // "error" for every finding of the validator
  QString message;   // a fixed text: the repair logic picks findings out by it
  QString file_path;  // as stored in the specification; empty for the whole project
  QString suggestion;
  bool blocking = true;
  // "task": also holds back the todo task of its file and lets a repair
  // rewrite that file; "final": only the acceptance of the request waits.
  QString blocking_stage = QStringLiteral("task");

  // "{file}: {message} ({suggestion})", the file and suggestion parts only
  // when present.
  QString to_display_string() const;

  friend bool operator==(const SpecValidationIssue&, const SpecValidationIssue&) = default;
};

}  // namespace zelo::spec
