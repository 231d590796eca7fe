#pragma once
// The Problems list as a Qt model: one row per problem, the diagnostics rows
// followed by the runtime rows, as the panel last drew them. UI thread only.
#include <QAbstractListModel>

#include "core/diagnostics/problem_entry.h"

namespace zelo::ui::panels {

class ProblemsModel final : public QAbstractListModel {
  Q_OBJECT
 public:
  using QAbstractListModel::QAbstractListModel;

  void set_rows(diagnostics::ProblemList rows);
  const diagnostics::ProblemList& rows() const { return rows_; }
  // The row's problem; null for an invalid index.
  const diagnostics::ProblemEntry* entry(const QModelIndex& index) const;

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  // Display: the head line and, for a row with a file, the file line.
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

 private:
  diagnostics::ProblemList rows_;
};

}  // namespace zelo::ui::panels
