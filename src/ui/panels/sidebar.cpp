/*
 * Shows the project folder as a tree with a header, a context menu and an overlay for when no
 * project is open, and carries out file actions on the selected path. User selection flows from
 * the tree through handle_selection() to open_file() and on to the owner's callback, after which
 * the highlight may be moved back to the editor's file. The shared state is selected_path_, which
 * the menu actions read, and a few flags that tell the user's own selection from one made here.
 * File changes go through ops_ and end in a refresh, while launches run on worker threads that
 * post their errors back to the UI thread.
 */
#include "ui/panels/sidebar.h"

#include <QApplication>
#include <QClipboard>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QStandardPaths>
#include <QTreeView>
#include <QVBoxLayout>
#include <spdlog/spdlog.h>
#include <vector>

#include "core/agent/worker_threads.h"
#include "core/common/ui_poster.h"
#include "core/config/settings_access.h"
#include "core/logging/qstring_format.h"
#include "core/workspace/explorer_file_ops.h"
#include "core/workspace/explorer_listing.h"
#include "core/workspace/explorer_run.h"
#include "core/workspace/file_manager.h"
#include "ui/dialogs/dialog_port.h"
#include "ui/panels/explorer_model.h"
#include "ui/window/default_interpreter.h"
#include "ui/window/window_helpers.h"

namespace zelo::ui::panels {

namespace {

using dialogs::BoxIcon;
using dialogs::TextPromptRequest;

// The rules match by object name, so a widget built below without its setObjectName() call would
// lose its colours. The text is read as Latin-1, so keep it to plain ASCII.
const char* const kStyle = R"(
QFrame#sidebar { background: #1e1e1e; }
QFrame#explorer_header { background: #1e1e1e; }
QLabel#explorer_title { color: #cccccc; }
QPushButton#explorer_header_button { background: transparent; color: #cccccc; border: none; border-radius: 3px; padding: 0; }
QPushButton#explorer_header_button:hover { background: #333333; }
QFrame#explorer_tree_area { background: #1e1e1e; }
QTreeView#explorer_tree { background: #1e1e1e; color: #d4d4d4; border: none; outline: 0;
                          selection-background-color: #37373d; selection-color: #ffffff; }
QTreeView#explorer_tree::item { height: 25px; border: none; }
QTreeView#explorer_tree::item:hover { background: #333333; color: #ffffff; }
QTreeView#explorer_tree::item:selected { background: #37373d; color: #ffffff; }
QTreeView#explorer_tree QScrollBar:vertical { background: #1e1e1e; width: 16px; margin: 0; }
QTreeView#explorer_tree QScrollBar::handle:vertical { background: #424242; min-height: 24px; margin: 3px; border-radius: 5px; }
QTreeView#explorer_tree QScrollBar::handle:vertical:hover { background: #4f4f4f; }
QTreeView#explorer_tree QScrollBar::add-line:vertical, QTreeView#explorer_tree QScrollBar::sub-line:vertical { height: 0; }
QTreeView#explorer_tree QScrollBar::add-page:vertical, QTreeView#explorer_tree QScrollBar::sub-page:vertical { background: none; }
QFrame#explorer_overlay { background: #1e1e1e; }
QLabel#explorer_overlay_text { color: #9a9a9a; }
QPushButton#explorer_open_folder { background: #0b7d62; color: #ffffff; border: none; border-radius: 4px; padding: 5px 0; }
QPushButton#explorer_open_folder:hover { background: #096a53; }
QMenu#explorer_menu { background: #1e1e1e; color: #d4d4d4; border: 1px solid #3c3c3c; }
QMenu#explorer_menu::item { padding: 4px 22px 4px 12px; }
QMenu#explorer_menu::item:selected { background: #3498db; color: #ffffff; }
QMenu#explorer_menu::separator { height: 1px; background: #3c3c3c; margin: 3px 6px; }
)";

QString base_name(const QString& path) { return QFileInfo(path).fileName(); }

}  // namespace

// Keeps a reference to the file manager, which must therefore outlive the sidebar. The three build
// steps come before the layout and the first refresh(), since those use the header, the tree, the
// model and the overlay they create.
Sidebar::Sidebar(QWidget* parent, workspace::FileManager& file_manager, std::shared_ptr<dialogs::DialogPort> dialogs,
                 SidebarCallbacks callbacks)
    : QFrame(parent),
      file_manager_(file_manager),
      ops_(std::make_unique<workspace::ExplorerFileOps>(file_manager)),
      dialogs_(std::move(dialogs)),
      callbacks_(std::move(callbacks)),
      ask_text_(&dialogs::TextPrompt::ask),
      workers_(std::make_unique<agent::WorkerThreads>()) {
  setObjectName(QStringLiteral("sidebar"));
  setStyleSheet(QString::fromLatin1(kStyle));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(4);
  build_header();
  build_tree();
  build_menu();
  layout->addWidget(header_frame);
  layout->addWidget(tree_area_, 1);
  refresh();
}

Sidebar::~Sidebar() {
  // Runs touch only their copied arguments; joining them is quick (a launch
  // is a fork and an exec).
  workers_->stop_all();
}

void Sidebar::build_header() {
  header_frame = new QFrame(this);
  header_frame->setObjectName(QStringLiteral("explorer_header"));
  auto* row = new QHBoxLayout(header_frame);
  row->setContentsMargins(4, 2, 2, 2);
  row->setSpacing(2);
  header = new QLabel(QStringLiteral("Explorer"), header_frame);
  header->setObjectName(QStringLiteral("explorer_title"));
  QFont title(QStringLiteral("Arial"), 14);
  title.setBold(true);
  header->setFont(title);
  row->addWidget(header);
  row->addStretch(1);
  const auto header_button = [&](const QString& text, int width, const QString& tip) {
    auto* button = new QPushButton(text, header_frame);
    button->setObjectName(QStringLiteral("explorer_header_button"));
    button->setFixedSize(width, 20);
    button->setFont(QFont(QStringLiteral("Arial"), 9));
    button->setCursor(Qt::PointingHandCursor);
    // An empty tip means no tooltip, as for the Refresh button.
    if (!tip.isEmpty()) window::set_widget_tooltip_text(button, tip);
    row->addWidget(button);
    return button;
  };
  new_file_btn = header_button(QStringLiteral("File"), 35, QStringLiteral("New File"));
  new_folder_btn = header_button(QStringLiteral("Folder"), 45, QStringLiteral("New Folder"));
  refresh_btn = header_button(QStringLiteral("Refresh"), 50, QString());
  connect(new_file_btn, &QPushButton::clicked, this, &Sidebar::create_file_from_dialog);
  connect(new_folder_btn, &QPushButton::clicked, this, &Sidebar::create_folder_at_root);
  connect(refresh_btn, &QPushButton::clicked, this, &Sidebar::refresh_from_button);
}

// Builds the model, the view and the overlay, and wires the three ways a file gets opened from the
// tree: a new selection, a double-click, and a click on the row already selected, which
// eventFilter() detects.
void Sidebar::build_tree() {
  tree_area_ = new QFrame(this);
  tree_area_->setObjectName(QStringLiteral("explorer_tree_area"));
  auto* layout = new QVBoxLayout(tree_area_);
  layout->setContentsMargins(0, 0, 0, 0);
  model = new ExplorerModel(this);
  tree = new QTreeView(tree_area_);
  tree->setObjectName(QStringLiteral("explorer_tree"));
  tree->setModel(model);
  tree->setHeaderHidden(true);
  tree->setUniformRowHeights(true);
  tree->setSelectionMode(QAbstractItemView::SingleSelection);
  tree->setSelectionBehavior(QAbstractItemView::SelectRows);
  tree->setEditTriggers(QAbstractItemView::NoEditTriggers);
  tree->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  tree->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  tree->setTextElideMode(Qt::ElideMiddle);
  // One column across the whole width, so selection and hover span the row.
  tree->header()->setStretchLastSection(true);
  tree->setContextMenuPolicy(Qt::CustomContextMenu);
  tree->setMouseTracking(true);
  tree->setFont(QFont(QStringLiteral("Arial"), 10));
  tree->viewport()->setCursor(Qt::PointingHandCursor);
  // Item views receive mouse events on their viewport, so the filter goes there and not on the
  // tree itself.
  tree->viewport()->installEventFilter(this);
  layout->addWidget(tree);
  // Connected after setModel(), because that call gives the tree a new selection model. Moves made
  // by show_open_file() are ignored here, otherwise showing the editor's file would open it again.
  // The press flag tells eventFilter() that this click has already been dealt with.
  connect(tree->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] {
    if (moving_highlight_) return;
    selection_changed_in_press_ = true;
    handle_selection();
  });
  // A refresh or a folder's reading may bring the editor's file's row.
  connect(model, &QAbstractItemModel::rowsInserted, this, [this](const QModelIndex& parent, int first, int last) {
    // Nothing to do while no editor file is followed or when its row is already current. Otherwise
    // the new rows are searched, since show_open_file() may have found no row for it earlier.
    if (!following_editor_ || !editor_file_ || model->path_of(tree->currentIndex()) == *editor_file_) return;
    for (int row = first; row <= last; ++row) {
      if (model->path_of(model->index(row, 0, parent)) == *editor_file_) {
        show_open_file();
        return;
      }
    }
  });
  connect(tree, &QTreeView::doubleClicked, this, [this](const QModelIndex& index) {
    const QString path = model->path_of(index);
    if (!path.isEmpty() && workspace::is_openable_file(path)) open_file(path);
  });
  connect(tree, &QWidget::customContextMenuRequested, this, &Sidebar::show_context_menu);

  overlay = new QFrame(tree_area_);
  overlay->setObjectName(QStringLiteral("explorer_overlay"));
  overlay->setCursor(Qt::PointingHandCursor);
  // Lets a click on the overlay's free area ask for a folder too, not just its button.
  overlay->installEventFilter(this);
  auto* overlay_layout = new QVBoxLayout(overlay);
  overlay_layout->addStretch(1);
  auto* text = new QLabel(QStringLiteral("No project opened"), overlay);
  text->setObjectName(QStringLiteral("explorer_overlay_text"));
  text->setAlignment(Qt::AlignCenter);
  overlay_layout->addWidget(text);
  open_folder_btn = new QPushButton(QStringLiteral("Open Folder"), overlay);
  open_folder_btn->setObjectName(QStringLiteral("explorer_open_folder"));
  open_folder_btn->setFixedWidth(100);
  open_folder_btn->setCursor(Qt::PointingHandCursor);
  overlay_layout->addWidget(open_folder_btn, 0, Qt::AlignHCenter);
  overlay_layout->addStretch(1);
  connect(open_folder_btn, &QPushButton::clicked, this, [this] {
    // Without a callback the button just reads the root again, which hides the overlay if a
    // project has been set meanwhile.
    if (callbacks_.on_open_folder) callbacks_.on_open_folder();
    else refresh();
  });
  // Installed last because the filter's resize branch uses the overlay, which has to exist by
  // then.
  tree_area_->installEventFilter(this);
}

// The menu is built once and its items are not switched off by selection. Each action checks
// selected_path_ itself and does nothing when the selection is of the wrong kind.
void Sidebar::build_menu() {
  menu_ = new QMenu(this);
  menu_->setObjectName(QStringLiteral("explorer_menu"));
  menu_->setFont(QFont(QStringLiteral("Arial"), 10));
  const auto item = [&](const QString& text, void (Sidebar::*slot)()) {
    menu_->addAction(text, this, slot);
  };
  item(QStringLiteral("📝 Open"), &Sidebar::open_with_system);
  item(QStringLiteral("📝 Open in Editor"), &Sidebar::open_in_editor);
  menu_->addSeparator();
  item(QStringLiteral("📄 New File"), &Sidebar::create_file_in_selected);
  item(QStringLiteral("📁 New Folder"), &Sidebar::create_folder_in_selected);
  menu_->addSeparator();
  item(QStringLiteral("✏️ Rename"), &Sidebar::rename_selected);
  item(QStringLiteral("🗑️ Delete"), &Sidebar::delete_selected);
  menu_->addSeparator();
  item(QStringLiteral("🚀 Run"), &Sidebar::run_selected);
  item(QStringLiteral("📋 Copy Path"), &Sidebar::copy_path);
}

// ---------------------------------------------------------------------------
// Tree

void Sidebar::refresh() {
  // A missing root and an empty one are treated alike: the model is reset and the overlay covers
  // the tree.
  const auto root = file_manager_.root_path();
  model->reset_root(root);
  if (!root || root->isEmpty()) {
    show_overlay(true);
    return;
  }
  show_overlay(false);
  const QModelIndex top = model->root_index();
  // Reads the top row's children before expanding it, so the project's first level shows at once.
  model->fetchMore(top);
  tree->expand(top);
}

// Rebuilds the tree as refresh() does, then puts back the open folders, the selected row and the
// scroll position. Rows are remembered by path, because the reset makes the old indexes useless.
void Sidebar::refresh_keeping_view() {
  // Open folders in tree order, so each one's parent is read before it.
  QStringList open_folders;
  std::vector<QModelIndex> pending{QModelIndex()};
  while (!pending.empty()) {
    const QModelIndex parent = pending.back();
    pending.pop_back();
    // A folder is recorded before its children are looked at, so a parent comes before its
    // subfolders in the list. Children of a collapsed folder are not visited, so folders left open
    // inside it are not restored.
    for (int row = model->rowCount(parent) - 1; row >= 0; --row) {
      const QModelIndex child = model->index(row, 0, parent);
      if (!tree->isExpanded(child)) continue;
      open_folders << model->path_of(child);
      pending.push_back(child);
    }
  }
  const int scrolled = tree->verticalScrollBar()->value();
  refresh();
  for (const QString& folder : open_folders) {
    const QModelIndex index = model->index_of(folder);
    // The folder may have been deleted or renamed since, in which case it is skipped.
    if (!index.isValid()) continue;
    model->fetchMore(index);
    tree->expand(index);
  }
  if (selected_path_) {
    const QModelIndex index = model->index_of(*selected_path_);
    // Shown as selected again; not a new selection, so nothing opens.
    const QSignalBlocker quiet(tree->selectionModel());
    if (index.isValid()) tree->selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect);
    // With the selection model's signals blocked the view is not told of the change either, so it
    // must be repainted by hand.
    tree->viewport()->update();
  }
  // Done last: a scroll bar clamps to its current range, which is shorter while the folders are
  // still collapsed.
  tree->verticalScrollBar()->setValue(scrolled);
}

// The tree is rebuilt first, so it is up to date even if the owner's callback throws. A standard
// exception is logged and stops here instead of leaving a Qt slot.
void Sidebar::refresh_from_button() {
  refresh();
  if (!callbacks_.on_refresh) return;
  try {
    callbacks_.on_refresh();
  } catch (const std::exception& e) {
    spdlog::warn("[EXPLORER] Refresh callback failed: {}", e.what());
  }
}

// The overlay is in no layout, so its size is copied from the tree area here and again on each
// resize. Raising it puts it above the tree, its sibling.
void Sidebar::show_overlay(bool shown) {
  overlay->setGeometry(tree_area_->rect());
  overlay->setVisible(shown);
  if (shown) overlay->raise();
}

void Sidebar::resizeEvent(QResizeEvent* event) {
  QFrame::resizeEvent(event);
  overlay->setGeometry(tree_area_->rect());
}

// Serves three watched widgets: it resizes the overlay with the tree area, turns a click on the
// overlay into a folder request, and detects clicks on a row that was already selected, for which
// Qt sends no selection change.
bool Sidebar::eventFilter(QObject* watched, QEvent* event) {
  if (watched == tree_area_ && event->type() == QEvent::Resize) {
    overlay->setGeometry(tree_area_->rect());
  } else if (watched == overlay && event->type() == QEvent::MouseButtonRelease) {
    if (callbacks_.on_open_folder) callbacks_.on_open_folder();
    return true;
  } else if (tree && watched == tree->viewport()) {
    if (event->type() == QEvent::MouseButtonPress) {
      // A new press starts with the flag down; the selection handler raises it if this press
      // changes the selection. A first click on a file thus opens it through the selection, and
      // its release does nothing more.
      selection_changed_in_press_ = false;
    } else if (event->type() == QEvent::MouseButtonDblClick) {
      // A double-click arrives as press, release, double-click, release. The doubleClicked handler
      // opens the file, so the last release must not open it once more.
      skip_next_release_ = true;
    } else if (event->type() == QEvent::MouseButtonRelease) {
      auto* mouse = static_cast<QMouseEvent*>(event);
      if (mouse->button() == Qt::LeftButton) {
        const bool skip = skip_next_release_ || selection_changed_in_press_;
        skip_next_release_ = false;
        // A click on the file that is already selected opens it again.
        const QModelIndex index = tree->indexAt(mouse->pos());
        if (!skip && index.isValid() && tree->selectionModel()->isSelected(index)) handle_selection();
      }
    }
  }
  return QFrame::eventFilter(watched, event);
}

// Takes the user's new selection as the current path and opens it if it is a file. A folder is
// just remembered for the menu actions.
void Sidebar::handle_selection() {
  const QModelIndexList rows = tree->selectionModel()->selectedRows();
  if (rows.isEmpty()) return;
  const QString path = model->path_of(rows.first());
  if (path.isEmpty()) return;
  // Set before open_file(), which may move the highlight and replace this path with the editor's
  // file.
  selected_path_ = path;
  if (workspace::is_openable_file(path)) {
    spdlog::debug("[EXPLORER] Opening file via select: {}", path);
    open_file(path);
  } else {
    spdlog::debug("[EXPLORER] Selected path is not a file: {}", path);
  }
}

void Sidebar::open_file(const QString& path) {
  if (callbacks_.on_file_select) callbacks_.on_file_select(path);
  // Opened or not, the highlight names the editor's file.
  if (following_editor_) show_open_file();
}

// The first call switches following on for good, as nothing here switches it off. A null path
// means that no file is open, and clears the highlight.
void Sidebar::follow_open_file(const std::optional<QString>& path) {
  following_editor_ = true;
  editor_file_ = path;
  show_open_file();
}

// Moves the highlight to the editor's file without opening anything. If the tree has no row for it
// the selection is cleared, and the rowsInserted handler tries again when rows arrive.
void Sidebar::show_open_file() {
  const QModelIndex index = editor_file_ ? model->index_of(*editor_file_) : QModelIndex();
  QItemSelectionModel* selection = tree->selectionModel();
  // These two returns leave the selection alone when it is already right: the row is highlighted,
  // or there is neither a row nor a selection to clear.
  if (index.isValid() && tree->currentIndex() == index && selection->isSelected(index)) return;
  if (!index.isValid() && !selection->hasSelection()) return;
  // Must be up during the whole change, as the selection handler runs inside these calls. Without
  // it the handler would call open_file(), which calls back into here.
  moving_highlight_ = true;
  if (index.isValid()) {
    tree->setCurrentIndex(index);
    selected_path_ = editor_file_;
  } else {
    selection->clear();
    selection->setCurrentIndex(QModelIndex(), QItemSelectionModel::NoUpdate);
    selected_path_.reset();
  }
  moving_highlight_ = false;
}

// Returns false and keeps the old selection when the tree has no row for the path. The move is not
// marked as internal, so newly selecting a file this way also opens it.
bool Sidebar::select_path(const QString& path) {
  const QModelIndex index = model->index_of(path);
  if (!index.isValid()) return false;
  tree->setCurrentIndex(index);
  selected_path_ = path;
  return true;
}

void Sidebar::show_context_menu(const QPoint& pos) {
  const QModelIndex index = tree->indexAt(pos);
  if (!index.isValid()) return;
  const QString path = model->path_of(index);
  if (path.isEmpty()) return;
  if (!tree->selectionModel()->isSelected(index)) tree->setCurrentIndex(index);
  // Set after the selection step, because its handler can open a file and leave the editor's path
  // here. The menu must act on the row that was clicked.
  selected_path_ = path;
  menu_->popup(tree->viewport()->mapToGlobal(pos));
}

bool Sidebar::selected_is_file() const { return selected_path_ && workspace::is_openable_file(*selected_path_); }

bool Sidebar::selected_is_folder() const { return selected_path_ && QFileInfo(*selected_path_).isDir(); }

// ---------------------------------------------------------------------------
// Actions

std::optional<QString> Sidebar::ask_text(const TextPromptRequest& request) {
  // Having no prompt function counts as a cancelled prompt, so callers need just one check.
  return ask_text_ ? ask_text_(this, request) : std::nullopt;
}

void Sidebar::info(const QString& title, const QString& text) {
  dialogs_->message_box(this, BoxIcon::Information, title, text);
}

void Sidebar::error(const QString& text) { dialogs_->message_box(this, BoxIcon::Critical, QStringLiteral("Error"), text); }

// Returns none after showing the warning, so a caller can simply stop.
std::optional<QString> Sidebar::project_root_or_warn() {
  const auto root = file_manager_.root_path();
  if (!root) {
    dialogs_->message_box(this, BoxIcon::Warning, QStringLiteral("Warning"),
                          QStringLiteral("Select a project folder first."));
  }
  return root;
}

// Common ending of the create actions. A failure shows its reason and leaves the tree as it is; a
// success rebuilds the tree before the message appears.
bool Sidebar::report(const common::Result<QString>& result, const QString& failure, const QString& success) {
  if (!result) {
    error(failure + result.error());
    return false;
  }
  refresh();
  info(QStringLiteral("Success"), success);
  return true;
}

// The dialog gives a full path, which can lie outside the project root it starts in. No choice
// means cancelled, and nothing is reported.
void Sidebar::create_file_from_dialog() {
  const auto root = project_root_or_warn();
  if (!root) return;
  const auto chosen = dialogs_->choose_new_file(
      this, QStringLiteral("New File"), *root,
      QStringLiteral("Python Files (*.py);;HTML Files (*.html);;CSS Files (*.css);;JavaScript Files (*.js);;"
                     "Text Files (*.txt);;All Files (*)"),
      QStringLiteral("py"));
  if (!chosen) return;
  const auto made = ops_->create_file_at(*chosen);
  report(made, QStringLiteral("Failed to create file: "), QStringLiteral("File created: %1").arg(base_name(*chosen)));
}

void Sidebar::create_folder_at_root() {
  if (const auto root = project_root_or_warn()) create_folder_in(*root);
}

void Sidebar::create_folder_in_selected() {
  if (selected_is_folder()) create_folder_in(*selected_path_);
}

// Shared by the header button, which passes the project root, and the menu, which passes the
// selected folder.
void Sidebar::create_folder_in(const QString& folder) {
  const auto name = ask_text({QStringLiteral("New Folder"), QStringLiteral("Folder name"), QStringLiteral("Create"),
                              QString(), QStringLiteral("my-folder")});
  if (!name) return;
  report(ops_->create_folder(folder, *name), QStringLiteral("Failed to create folder: "),
         QStringLiteral("Folder created: %1").arg(*name));
}

void Sidebar::create_file_in_selected() {
  if (!selected_is_folder()) return;
  // Copied, so the file goes into the folder that was asked about even if the selection changes
  // before the prompt returns.
  const QString folder = *selected_path_;
  const auto name = ask_text({QStringLiteral("New File"), QStringLiteral("File name"), QStringLiteral("Create"),
                              QString(), QStringLiteral("example.py")});
  if (!name) return;
  const auto made = ops_->create_file(folder, *name);
  // The success text is built before report() looks at the result, so the name may be read only if
  // there is one.
  report(made, QStringLiteral("Failed to create file: "),
         QStringLiteral("File created: %1").arg(made ? base_name(*made) : QString()));
}

void Sidebar::rename_selected() {
  if (!selected_path_) return;
  const QString path = *selected_path_;
  const QString current = base_name(path);
  const auto name =
      ask_text({QStringLiteral("Rename"), QStringLiteral("New name"), QStringLiteral("Rename"), current, QString()});
  // Cancelling or keeping the name ends quietly, without touching the disk.
  if (!name || *name == current) return;
  const auto renamed = ops_->rename(path, *name);
  if (!renamed) {
    error(QStringLiteral("Failed to rename: %1").arg(renamed.error()));
    return;
  }
  if (*renamed == path) return;
  // The selection moves to the new path and the owner is told of both paths before the tree is
  // rebuilt, so neither still refers to the old name by then.
  selected_path_ = *renamed;
  if (callbacks_.on_item_renamed) callbacks_.on_item_renamed(path, *renamed);
  refresh();
  info(QStringLiteral("Success"), QStringLiteral("Renamed: %1").arg(*name));
}

void Sidebar::delete_selected() {
  if (!selected_path_) return;
  const QString path = *selected_path_;
  const QString name = base_name(path);
  const bool folder = workspace::is_real_folder(path);
  if (!dialogs_->ask_yes_no(this, QStringLiteral("Confirm Delete"),
                            QStringLiteral("Are you sure you want to delete the %1 '%2'?")
                                .arg(folder ? QStringLiteral("folder") : QStringLiteral("file"), name))) {
    return;
  }
  // Reached only after a yes. On failure the selection stays, so the user can try again; on
  // success it is cleared, as its path is gone.
  const auto removed = ops_->remove(path);
  if (!removed) {
    error(QStringLiteral("Failed to delete: %1").arg(removed.error()));
    return;
  }
  selected_path_.reset();
  if (callbacks_.on_item_deleted) callbacks_.on_item_deleted(path, *removed);
  refresh();
  info(QStringLiteral("Success"), QStringLiteral("Deleted: %1").arg(name));
}

void Sidebar::open_in_editor() {
  if (selected_is_file()) open_file(*selected_path_);
}

void Sidebar::open_with_system() {
  if (!selected_is_file()) return;
  launch_in_background(workspace::plan_open(*selected_path_), QStringLiteral("Failed to open file: "));
}

// Gathers the candidates, which are the active interpreter (empty without a callback), the project
// root, the default interpreter and the configured command, and leaves the choice to the workspace
// helper.
QString Sidebar::python_interpreter() const {
  const QString active = callbacks_.active_interpreter ? callbacks_.active_interpreter() : QString();
  return workspace::choose_python_interpreter(active, file_manager_.root_path(), window::find_default_interpreter(),
                                              config::get_setting_string("python_command", QStringLiteral("python")));
}

// Collects the tools, makes a plan for the file and then acts on its kind: a message, a command
// for the project terminal, or a background launch.
void Sidebar::run_selected() {
  if (!selected_is_file()) return;
  workspace::RunTools tools;
  // An unset TERMINAL becomes none, which keeps it distinct from one that is set but empty.
  const std::optional<QString> env_terminal =
      qEnvironmentVariableIsSet("TERMINAL") ? std::optional<QString>(qEnvironmentVariable("TERMINAL")) : std::nullopt;
  tools.terminal = workspace::terminal_program(
      env_terminal, [](const QString& program) { return !QStandardPaths::findExecutable(program).isEmpty(); });
  tools.node_command = config::get_setting_string("node_command", QStringLiteral("node"));
  const QString ext = workspace::run_extension(*selected_path_);
  // The interpreter is looked up for Python files alone; other files get a plan without one.
  if (ext == QLatin1String(".py")) tools.interpreter = python_interpreter();
  const workspace::RunPlan plan = workspace::plan_run(*selected_path_, tools);
  // Handled before before_run, so a file that cannot be run is not saved for nothing.
  if (plan.kind == workspace::RunPlan::Kind::Info) {
    info(QStringLiteral("Info"), plan.info);
    return;
  }
  // The file runs as it is on disk: the editor's unsaved text of it goes
  // there first, or nothing runs.
  if (callbacks_.before_run && !callbacks_.before_run(*selected_path_)) return;
  if (plan.kind == workspace::RunPlan::Kind::ProjectTerminal) {
    // value() gives an empty string for a missing argument, so a short argument list does not go
    // out of range.
    if (callbacks_.run_in_project_terminal) callbacks_.run_in_project_terminal(plan.argv.value(0), plan.argv.value(1));
    else error(QStringLiteral("Failed to run file: no terminal emulator found"));
    return;
  }
  launch_in_background(plan, QStringLiteral("Failed to run file: "));
}

// Launches the plan on a worker so that the UI thread does not wait for it. The worker uses copies
// of its arguments, and a success is silent.
void Sidebar::launch_in_background(const workspace::RunPlan& plan, const QString& failure_prefix) {
  QPointer<Sidebar> self(this);
  const bool started = workers_->start("explorer-run", [plan, failure_prefix, self](const common::StopEvent&) {
    const auto launched = workspace::launch_run_plan(plan);
    if (launched) return;
    const QString text = failure_prefix + launched.error();
    // Message boxes belong to the UI thread, so the error is posted there. The sidebar may be
    // destroyed before the post runs, which the guarded pointer detects.
    common::post_to_ui([self, text] {
      if (self) self->error(text);
    });
  });
  // No worker was started, so nothing will be posted and the failure is reported right here.
  if (!started) error(failure_prefix + QStringLiteral("the application is shutting down"));
}

// Blocks until the running launches end, then installs a fresh set of workers so that later runs
// can start. Errors they posted may still be waiting for the UI thread.
void Sidebar::wait_for_background_work() {
  workers_->stop_all();
  workers_ = std::make_unique<agent::WorkerThreads>();
}

void Sidebar::copy_path() {
  if (!selected_path_) return;
  QClipboard* clipboard = QApplication::clipboard();
  clipboard->clear();
  clipboard->setText(*selected_path_);
  info(QStringLiteral("Success"), QStringLiteral("File path copied!"));
}

}  // namespace zelo::ui::panels
