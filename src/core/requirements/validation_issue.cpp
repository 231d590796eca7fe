/*
 * Renders one finding as a single line, for example "index.html: Required file is missing (Create
 * the file before finishing)".
 */
#include "core/requirements/validation_issue.h"

namespace zelo::requirements {

QString SpecValidationIssue::to_display_string() const {
  QString out;
  if (!file_path.isEmpty()) out += file_path + QStringLiteral(": ");
  out += message;
  if (!suggestion.isEmpty()) out += QStringLiteral(" (") + suggestion + u')';
  return out;
}

}  // namespace zelo::requirements
