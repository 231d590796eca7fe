#pragma once
// The explorer: the project folder as a lazily read tree, with File, Folder
// and Refresh in its header and a popup menu of file operations on its rows.
//
// It works on the project folder itself: new files and folders, renames and
// deletions go through ExplorerFileOps, which keeps every change inside the
// project and never follows a link when deleting. It tells the window about
// opened and deleted items through callbacks. Run and Open start programs on
// a worker thread; their failures come back to the UI thread as boxes.
// Without a project an overlay with "Open Folder" covers the tree.
//
// Selecting a file (or clicking the selected file again) opens it through
// on_file_select; the window decides whether to reload it (it never reloads
// over unsaved edits). UI thread only, except the run workers, which touch
// nothing but their copied arguments and post their result.
#include <QFrame>
#include <QPointer>
#include <functional>
#include <memory>
#include <optional>

#include "core/common/result.h"
#include "ui/dialogs/text_prompt.h"
#include "ui/panels/panel_seams.h"

class QLabel;
class QMenu;
class QPushButton;
class QTreeView;

namespace zelo::agent {
class WorkerThreads;
}
namespace zelo::workspace {
class ExplorerFileOps;
class FileManager;
struct RunPlan;
}
namespace zelo::ui::dialogs {
class DialogPort;
}

namespace zelo::ui::panels {

class ExplorerModel;

struct SidebarCallbacks {
  // Opens a file in the editor.
  std::function<void(const QString& path)> on_file_select;
  // Told after a deletion.
  std::function<void(const QString& path, bool is_directory)> on_item_deleted;
  // Told after a rename (a file or a folder), so an open file inside it
  // follows to its new path.
  std::function<void(const QString& old_path, const QString& new_path)> on_item_renamed;
  // Asks the user for a folder and opens it as the project.
  std::function<void()> on_open_folder;
  // After the Refresh button.
  std::function<void()> on_refresh;
  // The window's active Python interpreter (a path), empty when it has none.
  std::function<QString()> active_interpreter;
  // Before Run starts `file`: false when it must not run (the open file's
  // unsaved text was not saved); none: it runs.
  std::function<bool(const QString& file)> before_run;
  // Runs `file` with `interpreter` in the project terminal panel (Run of a
  // Python file when this machine has no terminal emulator).
  std::function<void(const QString& interpreter, const QString& file)> run_in_project_terminal;
};

class Sidebar final : public QFrame, public ExplorerView {
  Q_OBJECT
 public:
  using TextAsker = std::function<std::optional<QString>(QWidget* parent, const dialogs::TextPromptRequest&)>;

  Sidebar(QWidget* parent, workspace::FileManager& file_manager, std::shared_ptr<dialogs::DialogPort> dialogs,
          SidebarCallbacks callbacks = {});
  ~Sidebar() override;

  // Rebuilds the tree: the root row open and its first level read, or the
  // "No project opened" row and the overlay.
  void refresh() override;
  // The same, keeping what the user sees: the folders that were open are
  // read and opened again (those still there), the selected row stays
  // selected (without opening it again) and the scroll position is kept.
  // For refreshes nobody asked for (the watcher's, the model's writes).
  void refresh_keeping_view();

  // --- header and menu actions (public for the window and tests) ---
  void refresh_from_button();
  void create_file_from_dialog();
  void create_folder_at_root();
  void open_with_system();
  void open_in_editor();
  void create_file_in_selected();
  void create_folder_in_selected();
  void rename_selected();
  void delete_selected();
  void run_selected();
  void copy_path();

  // Selects the row of a path already in the tree (as a click would).
  bool select_path(const QString& path);
  // The editor's file (none: no file): from the first call on, the
  // highlight follows it, without opening anything: its row when the tree
  // shows it (also once a refresh or a folder's reading brings the row),
  // no row otherwise. A click that did not change the editor's file (its
  // unsaved edits kept) leaves the highlight on the editor's file.
  void follow_open_file(const std::optional<QString>& path);
  // The path of the row last selected or right-clicked.
  const std::optional<QString>& selected_path() const { return selected_path_; }
  // The popup menu as built for the current selection (for tests: its
  // actions in order).
  QMenu* context_menu() const { return menu_; }

  // Replaces the text prompt (tests answer it).
  void set_text_asker(TextAsker asker) { ask_text_ = std::move(asker); }
  // The Python interpreter a run would use now.
  QString python_interpreter() const;
  // Waits until every started run or open has reported (tests).
  void wait_for_background_work();

  QFrame* header_frame = nullptr;
  QLabel* header = nullptr;
  QPushButton* new_file_btn = nullptr;
  QPushButton* new_folder_btn = nullptr;
  QPushButton* refresh_btn = nullptr;
  QTreeView* tree = nullptr;
  ExplorerModel* model = nullptr;
  QFrame* overlay = nullptr;
  QPushButton* open_folder_btn = nullptr;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void build_header();
  void build_tree();
  void build_menu();
  void show_overlay(bool shown);
  void handle_selection();
  void open_file(const QString& path);
  // Puts the highlight on the editor's file's row, or on none.
  void show_open_file();
  void show_context_menu(const QPoint& pos);
  bool selected_is_file() const;
  bool selected_is_folder() const;
  std::optional<QString> ask_text(const dialogs::TextPromptRequest& request);
  void create_folder_in(const QString& folder);
  // The project folder, or a warning box and none.
  std::optional<QString> project_root_or_warn();
  // The error box "<failure><reason>", or a refresh and the success box.
  bool report(const common::Result<QString>& result, const QString& failure, const QString& success);
  void launch_in_background(const workspace::RunPlan& plan, const QString& failure_prefix);
  void info(const QString& title, const QString& text);
  void error(const QString& text);

  workspace::FileManager& file_manager_;
  std::unique_ptr<workspace::ExplorerFileOps> ops_;
  std::shared_ptr<dialogs::DialogPort> dialogs_;
  SidebarCallbacks callbacks_;
  TextAsker ask_text_;
  std::unique_ptr<agent::WorkerThreads> workers_;
  QMenu* menu_ = nullptr;
  QFrame* tree_area_ = nullptr;
  std::optional<QString> selected_path_;
  // A click opens the file once: on the selection change, or, when the
  // selection did not change, on the release over the selected file.
  bool selection_changed_in_press_ = false;
  bool skip_next_release_ = false;
  // The editor's file, once the window tells it (follow_open_file).
  bool following_editor_ = false;
  std::optional<QString> editor_file_;
  // Set while the highlight moves to the editor's file: that selection
  // opens nothing.
  bool moving_highlight_ = false;
};

}  // namespace zelo::ui::panels
