/*
 * Serves a project folder to a Qt tree view from a tree of nodes that is filled one folder at a
 * time. The view's fetchMore starts a reader for a folder; a short listing goes straight to
 * show_listing, while a long one moves on through zero-delay timers that call insert_next_slice
 * until no rows wait. Model indexes carry raw Node pointers, so a node must keep its address until
 * reset_root replaces the whole tree. After every step either rows_pending or a new timer keeps
 * the chain going, and folder_complete ends it.
 */
#include "ui/panels/explorer_model.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QPersistentModelIndex>
#include <QTimer>
#include <unordered_map>

#include "core/workspace/explorer_folder_reader.h"

namespace zelo::ui::panels {

struct ExplorerModel::Node {
  QString name;
  QString path;  // empty for the "No project opened" row and the hidden top
  bool is_dir = false;
  // A folder holding a visible entry: decided when the view first asks
  // (for the rows it shows), so inserting rows reads no folder.
  mutable std::optional<bool> expandable;
  // Set when the first read starts, not when the rows are in, so canFetchMore refuses a second
  // read while passes are still running.
  bool listed = false;
  // A large folder while it is being read, a pass at a time.
  std::unique_ptr<workspace::ExplorerFolderReader> reader;
  std::vector<workspace::ExplorerEntry> pending;  // listed, not yet rows
  // First entry of pending that has no row yet; insert_rows moves it on and puts it back to 0 once
  // the list is used up.
  size_t next_pending = 0;
  Node* parent = nullptr;
  // Position in parent->children, needed to build this node's index. It stays right because
  // children are only ever appended.
  int row = 0;
  std::vector<std::unique_ptr<Node>> children;

  // Appends without beginInsertRows, so it fits only inside a model reset, as in reset_root.
  Node* add_child(QString child_name, QString child_path, bool dir) {
    auto child = std::make_unique<Node>();
    child->name = std::move(child_name);
    child->path = std::move(child_path);
    child->is_dir = dir;
    child->parent = this;
    child->row = static_cast<int>(children.size());
    children.push_back(std::move(child));
    return children.back().get();
  }
};

ExplorerModel::ExplorerModel(QObject* parent) : QAbstractItemModel(parent), top_(std::make_unique<Node>()) {}

ExplorerModel::~ExplorerModel() = default;

void ExplorerModel::reset_root(const std::optional<QString>& root) {
  beginResetModel();
  ++generation_;
  // Frees the old nodes and their readers, so the pointers inside older indexes end here; this
  // must stay between beginResetModel and endResetModel.
  top_ = std::make_unique<Node>();
  if (root && !root->isEmpty()) {
    QString name = QFileInfo(*root).fileName();
    // fileName() is empty for a path that ends in a slash, such as "C:/", so the full path becomes
    // the label.
    if (name.isEmpty()) name = *root;
    Node* project = top_->add_child(name, *root, true);
    // Preset, so the project row has its expander without a disk read; show_listing takes it away
    // if the listing comes out empty.
    project->expandable = true;
  } else {
    top_->add_child(QStringLiteral("No project opened"), QString(), false);
  }
  endResetModel();
}

QModelIndex ExplorerModel::root_index() const {
  if (top_->children.empty() || top_->children.front()->path.isEmpty()) return {};
  return createIndex(0, 0, top_->children.front().get());
}

// The invalid index stands for the hidden top, as is usual in Qt models, so callers can ask about
// the root without a special case.
ExplorerModel::Node* ExplorerModel::node(const QModelIndex& index) const {
  if (!index.isValid()) return top_.get();
  return static_cast<Node*>(index.internalPointer());
}

QModelIndex ExplorerModel::index_of_node(const Node* n) const {
  if (!n || n == top_.get()) return {};
  return createIndex(n->row, 0, const_cast<Node*>(n));
}

QString ExplorerModel::path_of(const QModelIndex& index) const { return index.isValid() ? node(index)->path : QString(); }

bool ExplorerModel::is_folder(const QModelIndex& index) const { return index.isValid() && node(index)->is_dir; }

bool ExplorerModel::is_loaded(const QModelIndex& index) const { return index.isValid() && node(index)->listed; }

bool ExplorerModel::has_pending_rows(const QModelIndex& index) const {
  const Node* n = node(index);
  return n->listed && (n->reader || n->next_pending < n->pending.size());
}

QModelIndex ExplorerModel::index_of(const QString& path) const {
  // Walks down the inserted rows along the path's components.
  const Node* at = top_.get();
  // Each turn goes one level down. The added slash keeps "/a/bc" from being looked up under
  // "/a/b", and the walk ends when no inserted folder leads further.
  for (;;) {
    const Node* next = nullptr;
    for (const auto& child : at->children) {
      if (child->path == path) return index_of_node(child.get());
      if (child->is_dir && path.startsWith(child->path + QLatin1Char('/'))) next = child.get();
    }
    if (!next) return {};
    at = next;
  }
}

QModelIndex ExplorerModel::index(int row, int column, const QModelIndex& parent) const {
  if (column != 0 || row < 0) return {};
  const Node* p = node(parent);
  if (row >= static_cast<int>(p->children.size())) return {};
  return createIndex(row, 0, p->children[static_cast<size_t>(row)].get());
}

QModelIndex ExplorerModel::parent(const QModelIndex& index) const {
  if (!index.isValid()) return {};
  return index_of_node(node(index)->parent);
}

int ExplorerModel::rowCount(const QModelIndex& parent) const {
  if (parent.column() > 0) return 0;
  return static_cast<int>(node(parent)->children.size());
}

int ExplorerModel::columnCount(const QModelIndex&) const { return 1; }

QVariant ExplorerModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid()) return {};
  const Node* n = node(index);
  switch (role) {
    case Qt::DisplayRole:
      return n->name;
    case Qt::ToolTipRole:
    case kPathRole:
      return n->path;
    default:
      return {};
  }
}

Qt::ItemFlags ExplorerModel::flags(const QModelIndex& index) const {
  if (!index.isValid()) return Qt::NoItemFlags;
  return Qt::ItemIsEnabled | Qt::ItemIsSelectable;
}

// Rows already present answer without touching the disk; otherwise expandable() may have to read
// the folder.
bool ExplorerModel::hasChildren(const QModelIndex& parent) const {
  const Node* n = node(parent);
  if (n == top_.get()) return !n->children.empty();
  return n->is_dir && (!n->children.empty() || expandable(n));
}

// Keeps its first answer in the mutable field, so repeated questions from the view cost one read
// per node.
bool ExplorerModel::expandable(const Node* n) {
  if (!n->expandable) n->expandable = n->is_dir && workspace::folder_has_visible_entry(n->path);
  return *n->expandable;
}

bool ExplorerModel::canFetchMore(const QModelIndex& parent) const {
  if (!parent.isValid()) return false;
  const Node* n = node(parent);
  // Only the first read: the rest of a large folder goes in by the model's own
  // slices, never in one go from the view's layout.
  return n->is_dir && !n->listed && expandable(n);
}

void ExplorerModel::fetchMore(const QModelIndex& parent) {
  if (!canFetchMore(parent)) return;
  Node* n = node(parent);
  n->listed = true;
  n->next_pending = 0;
  n->reader = std::make_unique<workspace::ExplorerFolderReader>(n->path);
  // A folder of up to kReadBatch entries is read, sorted and shown at once;
  // a larger one is read over later passes of the UI loop, sorted in the
  // pass after its last entry, and then shown as any folder is.
  if (n->reader->read(kReadBatch)) {
    show_listing(parent);
    return;
  }
  Q_EMIT rows_pending(parent);
  schedule_next_slice(parent);
}

void ExplorerModel::show_listing(const QModelIndex& folder) {
  Node* n = node(folder);
  // The entries must be taken before the reader is destroyed; from then on pending alone decides
  // whether rows still wait.
  n->pending = n->reader->take_entries();
  n->reader.reset();
  if (n->pending.empty()) {
    // Nothing visible any more: the expander goes.
    n->expandable = false;
    Q_EMIT dataChanged(folder, folder);
    Q_EMIT folder_complete(folder);
    return;
  }
  // A budget of 0 switches the time limit off, so the first batch is cut by its row count alone.
  insert_rows(n, kFirstBatch, 0);
  after_slice(folder);
}

// Each call does one kind of work: show a finished listing, read further, or insert rows. A folder
// with 10,000 visible entries shows 120 rows first, and the 9,880 left need at least five slices
// of 2,000.
bool ExplorerModel::insert_next_slice(const QModelIndex& folder) {
  if (!folder.isValid() || !has_pending_rows(folder)) return false;
  Node* n = node(folder);
  if (n->reader && n->reader->done()) {
    show_listing(folder);
  } else if (n->reader) {
    // The result is not used here: the next pass asks done(), which keeps the sorting apart from
    // the last read.
    n->reader->read(kReadBatch);
    schedule_next_slice(folder);
  } else {
    insert_rows(n, kBatch, kSliceBudgetMs);
    after_slice(folder);
  }
  return true;
}

void ExplorerModel::after_slice(const QModelIndex& folder) {
  if (has_pending_rows(folder)) {
    Q_EMIT rows_pending(folder);
    schedule_next_slice(folder);
  } else {
    Q_EMIT folder_complete(folder);
  }
}

void ExplorerModel::insert_rows(Node* n, int limit, int budget_ms) {
  const size_t left = n->pending.size() - n->next_pending;
  size_t count = std::min(left, static_cast<size_t>(limit));
  if (count == 0) return;
  // Build the rows first (the expander check reads each folder), then tell
  // the view once.
  QElapsedTimer clock;
  clock.start();
  std::vector<std::unique_ptr<Node>> made;
  made.reserve(count);
  const int first = static_cast<int>(n->children.size());
  for (size_t i = 0; i < count; ++i) {
    workspace::ExplorerEntry& entry = n->pending[n->next_pending + i];
    auto child = std::make_unique<Node>();
    child->name = std::move(entry.name);
    child->path = std::move(entry.path);
    child->is_dir = entry.is_dir;
    // Settles the answer for plain items now; a folder's stays unset until the view asks.
    if (!entry.is_dir) child->expandable = false;
    child->parent = n;
    child->row = first + static_cast<int>(i);
    made.push_back(std::move(child));
    // Tested after the row is made, so even a slow slice adds one row and the chain moves forward.
    if (budget_ms > 0 && clock.elapsed() >= budget_ms) {
      count = i + 1;
      break;
    }
  }
  // The last row is inclusive: with 120 rows present and 2,000 made, the range is 120 to 2119. It
  // must match made exactly, which is why an early stop lowers count.
  beginInsertRows(index_of_node(n), first, first + static_cast<int>(count) - 1);
  for (auto& child : made) n->children.push_back(std::move(child));
  n->next_pending += count;
  if (n->next_pending == n->pending.size()) {
    n->pending.clear();
    n->pending.shrink_to_fit();
    n->next_pending = 0;
  }
  endInsertRows();
}

void ExplorerModel::schedule_next_slice(const QModelIndex& folder) {
  // A persistent index follows its row through other insertions, where a plain QModelIndex could
  // go stale before the timer fires.
  const QPersistentModelIndex target(folder);
  const quint64 generation = generation_;
  QTimer::singleShot(0, this, [this, target, generation] {
    if (generation != generation_ || !target.isValid()) return;
    insert_next_slice(target);
  });
}

}  // namespace zelo::ui::panels
