/*
 * Holds the problem rows as one flat list and hands them to the view as display text or as whole
 * entries. A publication replaces the list in one reset.
 */
#include "ui/panels/problems_model.h"

#include "core/diagnostics/problem_text.h"

namespace zelo::ui::panels {

// The reset drops selections and persistent indexes, and pointers from entry() end here too.
void ProblemsModel::set_rows(diagnostics::ProblemList rows) {
  beginResetModel();
  rows_ = std::move(rows);
  endResetModel();
}

const diagnostics::ProblemEntry* ProblemsModel::entry(const QModelIndex& index) const {
  if (!index.isValid() || index.row() < 0 || index.row() >= static_cast<int>(rows_.size())) return nullptr;
  return &rows_[static_cast<size_t>(index.row())];
}

// A flat list has no children, so a valid parent gets 0.
int ProblemsModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

QVariant ProblemsModel::data(const QModelIndex& index, int role) const {
  const diagnostics::ProblemEntry* row = entry(index);
  if (!row || role != Qt::DisplayRole) return {};
  const QString file = diagnostics::problem_file_text(*row);
  return file.isEmpty() ? diagnostics::problem_head_text(*row)
                        : diagnostics::problem_head_text(*row) + QLatin1Char('\n') + file;
}

}  // namespace zelo::ui::panels
