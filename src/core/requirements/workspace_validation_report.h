#pragma once
// The findings of one validation run, in the order the run produced them.
#include <QString>
#include <QStringList>
#include <vector>

#include "core/requirements/validation_issue.h"

namespace zelo::requirements {

struct WorkspaceValidationReport {
  std::vector<SpecValidationIssue> issues;

  // Findings that block (blocking set, or an error), in order.
  std::vector<SpecValidationIssue> blocking_issues() const;
  QStringList blocking_messages() const;
  // The blocking display strings in code-point order joined with "||": equal
  // for two runs with the same findings in any order; empty when nothing blocks.
  QString blocking_signature() const;
};

// Code-point order of two texts (QString's own order compares UTF-16 units,
// which differs for characters outside the Basic Multilingual Plane).
bool code_point_less(const QString& a, const QString& b);

}  // namespace zelo::requirements
