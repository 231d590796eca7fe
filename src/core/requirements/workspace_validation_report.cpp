/*
 * Narrows the findings of a run to those that block, then to their display texts, then to one text
 * that can be compared between runs. Each step calls the one before it, so the blocking test sits
 * in one place. Repeated findings are kept and change the signature.
 */
#include "core/requirements/workspace_validation_report.h"

#include <algorithm>

namespace zelo::requirements {

bool code_point_less(const QString& a, const QString& b) {
  const qsizetype n = std::min(a.size(), b.size());
  for (qsizetype i = 0; i < n; ++i) {
    const QChar x = a.at(i), y = b.at(i);
    if (x == y) continue;
    // A surrogate (U+D800..U+DFFF) stands for a code point above U+FFFF, so it
    // sorts after every other UTF-16 unit.
    const bool xs = x.isSurrogate(), ys = y.isSurrogate();
    if (xs != ys) return xs ? false : true;
    return x.unicode() < y.unicode();
  }
  // When one text is the start of the other, the shorter sorts first; equal texts give false,
  // which std::sort needs from its comparison.
  return a.size() < b.size();
}

std::vector<SpecValidationIssue> WorkspaceValidationReport::blocking_issues() const {
  std::vector<SpecValidationIssue> out;
  for (const auto& issue : issues) {
    if (issue.blocking || issue.severity == IssueSeverity::ERROR) out.push_back(issue);
  }
  return out;
}

QStringList WorkspaceValidationReport::blocking_messages() const {
  QStringList out;
  for (const auto& issue : blocking_issues()) out.append(issue.to_display_string());
  return out;
}

QString WorkspaceValidationReport::blocking_signature() const {
  QStringList messages = blocking_messages();
  std::sort(messages.begin(), messages.end(), code_point_less);
  return messages.join(QStringLiteral("||"));
}

}  // namespace zelo::requirements
