/*
 * Joins a finding's parts into display text: "a.cpp", "missing" and "add it" become "a.cpp:
 * missing (add it)".
 */
#include "core/spec/spec_validation_issue.h"

namespace zelo::spec {

QString SpecValidationIssue::to_display_string() const {
  QString out;
  if (!file_path.isEmpty()) out += file_path + QStringLiteral(": ");
  out += message;
  if (!suggestion.isEmpty()) out += QStringLiteral(" (") + suggestion + u')';
  return out;
}

}  // namespace zelo::spec
