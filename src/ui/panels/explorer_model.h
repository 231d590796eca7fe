#pragma once
// The explorer's tree model: the project folder read lazily, one folder
// level at a time.
//
// A folder is listed the first time its row is expanded (Qt's fetchMore)
// and stays read until the next reset. A folder of many entries is read in
// passes of the UI loop, each bounded in entries, and sorted in a pass of its
// own; a smaller one at once. Its rows go in by batches: the first batch at
// once, so the first screen shows without waiting for the whole folder, the
// rest in later slices of the UI loop, each bounded in count and time. No
// pass holds the UI thread for long, and the rows are exactly those of a
// plain listing, in the same order. A folder row gets an expander only when the folder holds a visible
// entry, read up to the first one when the view first asks about the row
// (so only rows that are shown cost a read). Links are never
// followed: a link to a folder is a plain item.
//
// Without a project the model holds one row, "No project opened", which
// carries no path. UI thread only.
#include <QAbstractItemModel>
#include <QString>
#include <memory>
#include <optional>
#include <vector>

#include "core/workspace/explorer_listing.h"

namespace zelo::ui::panels {

class ExplorerModel final : public QAbstractItemModel {
  Q_OBJECT
 public:
  static constexpr int kPathRole = Qt::UserRole + 1;
  // Directory entries read per pass (a folder of no more is read at once).
  static constexpr size_t kReadBatch = 4000;
  // Rows inserted at once when a folder is first expanded (more than a
  // screen), and at most per later slice.
  static constexpr int kFirstBatch = 120;
  static constexpr int kBatch = 2000;
  // A later slice stops early after this long (the view's layout of the new
  // rows follows in the same pass).
  static constexpr int kSliceBudgetMs = 8;

  explicit ExplorerModel(QObject* parent = nullptr);
  ~ExplorerModel() override;

  // Forgets every row and loaded folder; one row for the project folder (its
  // base name), or the "No project opened" row.
  void reset_root(const std::optional<QString>& root);
  // The project folder's row; invalid without a project.
  QModelIndex root_index() const;

  // The row's path; empty for the "No project opened" row.
  QString path_of(const QModelIndex& index) const;
  bool is_folder(const QModelIndex& index) const;
  // True once the folder has been listed (since the last reset).
  bool is_loaded(const QModelIndex& index) const;
  // True while the folder is being read or its listed rows wait for a later
  // slice.
  bool has_pending_rows(const QModelIndex& index) const;
  // The folder's next pass (reading, sorting and the first rows, or the
  // next slice of rows); false when none was pending.
  bool insert_next_slice(const QModelIndex& index);
  // The row of a path among the rows inserted so far; invalid when absent.
  QModelIndex index_of(const QString& path) const;

  // Qt's model interface.
  QModelIndex index(int row, int column, const QModelIndex& parent = QModelIndex()) const override;
  QModelIndex parent(const QModelIndex& index) const override;
  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;
  bool hasChildren(const QModelIndex& parent = QModelIndex()) const override;
  bool canFetchMore(const QModelIndex& parent) const override;
  void fetchMore(const QModelIndex& parent) override;

 Q_SIGNALS:
  // A folder's rows were only partly inserted; the rest follow in later
  // slices (queued by the model itself).
  void rows_pending(const QModelIndex& folder);
  // Every listed row of the folder is in.
  void folder_complete(const QModelIndex& folder);

 private:
  struct Node;
  Node* node(const QModelIndex& index) const;
  static bool expandable(const Node* node);
  QModelIndex index_of_node(const Node* node) const;
  void insert_rows(Node* node, int limit, int budget_ms);
  // The read folder sorted and its first rows in (or its expander gone).
  void show_listing(const QModelIndex& folder);
  // Queues the next slice while rows are pending; else reports completion.
  void after_slice(const QModelIndex& folder);
  void schedule_next_slice(const QModelIndex& folder);

  std::unique_ptr<Node> top_;
  // Bumped at every reset; queued slices of an older tree do nothing.
  quint64 generation_ = 0;
};

}  // namespace zelo::ui::panels
