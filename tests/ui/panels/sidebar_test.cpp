/*
 * Drives a real Sidebar over a temporary project folder and checks what the tree shows, what
 * changes on disk and what the window is told. The tests call make() to build the sidebar, then
 * click rows or call its actions; dialogs, name prompts and window callbacks are recorders the
 * fixture reads back. Answers to prompts must be queued before the action that asks. Folders are
 * read when they are expanded, and large ones need the event loop to run before all rows exist.
 * Results of background work can be checked only after waiting for it and running the posted
 * calls.
 */
#include "ui/panels/sidebar.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QMenu>
#include <QMouseEvent>
#include <QPushButton>
#include <QTimer>
#include <QTreeView>
#include <deque>
#include <gtest/gtest.h>

#include "core/workspace/explorer_listing.h"
#include "core/workspace/file_manager.h"
#include "support/fake_ui.h"
#include "support/hang_guard.h"
#include "support/recording_dialogs.h"
#include "support/temp_dir.h"
#include "ui/panels/explorer_model.h"

namespace {

using zelo::test::RecordingDialogs;
using zelo::ui::dialogs::BoxIcon;
using zelo::ui::dialogs::TextPromptRequest;
using zelo::ui::panels::ExplorerModel;
using zelo::ui::panels::Sidebar;

// Sets an environment variable for one scope.
class ScopedEnv {
 public:
  // Whether the variable existed is kept apart from its value, since qgetenv gives an empty array
  // both for an unset variable and for an empty one. The name is kept as a pointer, so it must
  // outlive the object; string literals do.
  ScopedEnv(const char* name, const QByteArray& value) : name_(name), had_(qEnvironmentVariableIsSet(name)) {
    old_ = qgetenv(name);
    qputenv(name, value);
  }
  // Restores the old value, or removes the variable if there was none, so that later tests in the
  // same process see the environment unchanged.
  ~ScopedEnv() {
    if (had_) qputenv(name_, old_);
    else qunsetenv(name_);
  }

 private:
  const char* name_;
  bool had_;
  QByteArray old_;
};

// Holds the sidebar with everything it talks to. The sidebar exists only after make(), so model(),
// row() and the mouse helpers must not be used before that.
class SidebarTest : public zelo::test::TempProjectTest {
 protected:
  Sidebar& make(bool with_project = true) {
    // The root is set before the Sidebar is built, so the sidebar starts with the project;
    // skipping this gives the state without a project.
    if (with_project) files.set_root_path(project.path());
    zelo::ui::panels::SidebarCallbacks callbacks;
    callbacks.on_file_select = [this](const QString& path) { opened << path; };
    callbacks.on_item_deleted = [this](const QString& path, bool dir) { deleted.push_back({path, dir}); };
    callbacks.on_open_folder = [this] { ++open_folder_calls; };
    callbacks.on_refresh = [this] { ++refresh_calls; };
    // Reads the member when it is called, so a test may set the interpreter before or after
    // make().
    callbacks.active_interpreter = [this] { return active_interpreter; };
    callbacks.on_item_renamed = [this](const QString& from, const QString& to) { renamed << from + "|" + to; };
    callbacks.run_in_project_terminal = [this](const QString& interpreter, const QString& file) {
      panel_runs << interpreter + "|" + file;
    };
    sidebar = std::make_unique<Sidebar>(nullptr, files, dialogs, std::move(callbacks));
    // Takes the next queued answer and keeps the request for later checks. An empty queue acts
    // like a queued nullopt, a cancelled prompt, so a prompt that was not expected ends the action
    // instead of blocking the test.
    sidebar->set_text_asker([this](QWidget*, const TextPromptRequest& request) -> std::optional<QString> {
      prompts.push_back(request);
      if (answers.empty()) return std::nullopt;
      auto answer = answers.front();
      answers.pop_front();
      return answer;
    });
    // The widget gets a fixed size, is shown and has its events processed, because the mouse
    // helper aims at row rectangles that exist only after layout.
    sidebar->resize(320, 700);
    sidebar->show();
    QApplication::processEvents();
    return *sidebar;
  }

  ExplorerModel& model() { return *sidebar->model; }
  // Looks the row up by its path each time. The result is invalid while the parent folder is
  // unread, and after a refresh the row has to be looked up again, since old indexes belong to the
  // old tree.
  QModelIndex row(const QString& rel) { return model().index_of(project.file(rel)); }
  QStringList children(const QModelIndex& parent) {
    QStringList out;
    for (int i = 0; i < model().rowCount(parent); ++i) out << model().index(i, 0, parent).data().toString();
    return out;
  }
  // Sends the event straight to the tree's viewport, at the centre of the row. On release the set
  // of held buttons is empty, as Qt reports it, while the button that caused the event is still
  // named.
  void mouse(QEvent::Type type, const QModelIndex& index, Qt::MouseButton button = Qt::LeftButton) {
    QWidget* viewport = sidebar->tree->viewport();
    const QPoint pos = sidebar->tree->visualRect(index).center();
    QMouseEvent event(type, pos, viewport->mapToGlobal(pos), button,
                      type == QEvent::MouseButtonRelease ? Qt::NoButton : button, Qt::NoModifier);
    QApplication::sendEvent(viewport, &event);
  }
  void click(const QModelIndex& index) {
    mouse(QEvent::MouseButtonPress, index);
    mouse(QEvent::MouseButtonRelease, index);
  }
  QString last_box_text() const { return dialogs->boxes.empty() ? QString() : dialogs->boxes.back().text; }

  // Declared before sidebar, which is built on it, so it is destroyed after the sidebar.
  zelo::workspace::FileManager files;
  std::shared_ptr<RecordingDialogs> dialogs = std::make_shared<RecordingDialogs>();
  std::unique_ptr<Sidebar> sidebar;
  zelo::test::ScopedRecordingPoster poster;
  zelo::test::TempDir outside;
  QStringList opened;
  QStringList renamed;     // "old|new"
  QStringList panel_runs;  // "interpreter|file"
  std::vector<std::pair<QString, bool>> deleted;
  int open_folder_calls = 0;
  int refresh_calls = 0;
  QString active_interpreter;
  // A queued nullopt stands for a cancelled prompt, a string for an accepted one.
  std::deque<std::optional<QString>> answers;
  std::vector<TextPromptRequest> prompts;
};

// Of the six entries four become rows: .hidden and node_modules are left out, the folder Z comes
// before the files although it sorts last by letter, and A.txt stands before a.txt.
TEST_F(SidebarTest, RootRowOpenWithFoldersFirstAndCaseOrder) {
  for (const char* name : {"b.txt", "A.txt", "a.txt", "Z/inner.txt", ".hidden", "node_modules/x.js"}) {
    project.write(name, "");
  }
  make();
  const QModelIndex root = model().root_index();
  ASSERT_TRUE(root.isValid());
  EXPECT_EQ(root.data().toString(), QFileInfo(project.path()).fileName());
  EXPECT_TRUE(sidebar->tree->isExpanded(root));
  EXPECT_EQ(children(root), (QStringList{"Z", "A.txt", "a.txt", "b.txt"}));
  EXPECT_FALSE(sidebar->overlay->isVisible());
}

TEST_F(SidebarTest, ExpanderOnlyForFoldersWithVisibleEntries) {
  project.write("only_hidden/.cache", "");
  project.write("only_hidden/__pycache__/m.pyc", "");
  project.write("shown/file.py", "");
  make();
  // Both entries of this folder are of the kind the explorer leaves out, so it counts as empty
  // although it is not empty on disk. The answer comes without the folder being loaded, as the
  // next checks show for the other folder.
  EXPECT_FALSE(model().hasChildren(row("only_hidden")));
  EXPECT_TRUE(model().hasChildren(row("shown")));
  EXPECT_FALSE(model().is_loaded(row("shown")));  // read only when opened
  sidebar->tree->expand(row("shown"));
  EXPECT_TRUE(model().is_loaded(row("shown")));
  EXPECT_EQ(children(row("shown")), QStringList{"file.py"});
}

TEST_F(SidebarTest, RefreshCollapsesAllButTheRootAndCallsOnRefresh) {
  project.write("one/two/deep.txt", "");
  make();
  // Each level has to be expanded in turn, because the row of one/two does not exist until "one"
  // has been read.
  sidebar->tree->expand(row("one"));
  sidebar->tree->expand(row("one/two"));
  ASSERT_TRUE(row("one/two/deep.txt").isValid());
  sidebar->refresh_btn->click();
  EXPECT_EQ(refresh_calls, 1);
  EXPECT_TRUE(sidebar->tree->isExpanded(model().root_index()));
  EXPECT_FALSE(sidebar->tree->isExpanded(row("one")));
  EXPECT_FALSE(model().is_loaded(row("one")));
  // The collapsed folder is unread again, so the path below it has no row any more.
  EXPECT_FALSE(row("one/two").isValid());
}

TEST_F(SidebarTest, WithoutProjectTheOverlayOpensAFolder) {
  make(/*with_project=*/false);
  ASSERT_TRUE(sidebar->overlay->isVisible());
  // The overlay must cover the tree's whole parent, so that a click anywhere in it opens the
  // folder chooser.
  EXPECT_EQ(sidebar->overlay->geometry(), sidebar->tree->parentWidget()->rect());
  EXPECT_EQ(children(QModelIndex()), QStringList{"No project opened"});
  EXPECT_TRUE(model().path_of(model().index(0, 0)).isEmpty());
  sidebar->open_folder_btn->click();
  // The button and a release on the bare overlay are two separate ways to the same callback, hence
  // two calls in total.
  QMouseEvent release(QEvent::MouseButtonRelease, QPoint(5, 5), Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
  QApplication::sendEvent(sidebar->overlay, &release);
  EXPECT_EQ(open_folder_calls, 2);
  // The header's File and Folder need a project.
  sidebar->new_file_btn->click();
  sidebar->new_folder_btn->click();
  ASSERT_EQ(dialogs->boxes.size(), 2u);
  EXPECT_EQ(dialogs->boxes[0].title, "Warning");
  EXPECT_EQ(dialogs->boxes[0].text, "Select a project folder first.");
  // The refusal comes before any name is asked for.
  EXPECT_TRUE(prompts.empty());
}

// A click opens a file once; a click on the selected file opens it again.
TEST_F(SidebarTest, ClickOpensTheFileOnceAndAgainWhenSelected) {
  project.write("a.py", "");
  project.write("b.py", "");
  project.write("dir/c.py", "");
  make();
  // A click both changes the selection and is a click on the row; one entry in opened shows that
  // the two together count as a single opening.
  click(row("a.py"));
  EXPECT_EQ(opened, QStringList{project.file("a.py")});
  click(row("a.py"));
  EXPECT_EQ(opened, (QStringList{project.file("a.py"), project.file("a.py")}));
  // A folder is selected but not opened, so the count stays at 2.
  click(row("dir"));
  EXPECT_EQ(opened.size(), 2);
  EXPECT_EQ(sidebar->selected_path(), project.file("dir"));
  click(row("b.py"));
  EXPECT_EQ(opened.back(), project.file("b.py"));
  EXPECT_EQ(opened.size(), 3);
}

// Told the editor's file, the explorer highlights its row without opening
// it, also when the row comes in a later slice of a large folder, and none
// while the editor has no file; a click the window did not turn into an
// open (here: nothing opens) leaves the highlight on the editor's file.
TEST_F(SidebarTest, TheHighlightFollowsTheEditorsFileWithoutOpeningIt) {
  project.write("a.py", "");
  project.write("b.py", "");
  // The numbers are padded to four digits so that the order by name is the order of creation.
  // f0690 is near the end of the 700 and therefore not among the rows of the first slice.
  for (int i = 0; i < 700; ++i) project.write(QString("big/f%1.txt").arg(i, 4, 10, QChar('0')), "");
  make();
  const auto highlighted = [&] {
    const QModelIndexList rows = sidebar->tree->selectionModel()->selectedRows();
    return rows.isEmpty() ? QStringLiteral("<none>") : QDir(project.path()).relativeFilePath(model().path_of(rows.first()));
  };
  sidebar->follow_open_file(project.file("a.py"));
  EXPECT_EQ(highlighted(), "a.py");
  EXPECT_EQ(sidebar->selected_path(), project.file("a.py"));
  sidebar->follow_open_file(std::nullopt);
  EXPECT_EQ(highlighted(), "<none>");
  EXPECT_FALSE(sidebar->selected_path());
  EXPECT_TRUE(opened.isEmpty());

  // The callback only records the path and nothing calls follow_open_file afterwards, so for the
  // sidebar the editor still has no file and the click's own selection is taken back.
  click(row("b.py"));
  EXPECT_EQ(opened, QStringList{project.file("b.py")});
  EXPECT_EQ(highlighted(), "<none>") << "the editor still shows no file";

  // The row does not exist yet. The path has to be remembered and its row selected when it arrives
  // with a slice.
  sidebar->follow_open_file(project.file("big/f0690.txt"));
  EXPECT_EQ(highlighted(), "<none>") << "its folder is not read yet";
  const QModelIndex big = row("big");
  QEventLoop loop;
  QObject::connect(sidebar->model, &ExplorerModel::folder_complete, &loop, [&](const QModelIndex& folder) {
    if (folder == big) loop.quit();
  });
  sidebar->tree->expand(big);
  // The loop is entered only while rows are pending. If the folder were already complete, the
  // signal would have passed before exec() and nothing would end the loop.
  if (model().has_pending_rows(big)) loop.exec();
  EXPECT_EQ(highlighted(), "big/f0690.txt");
  // The one opening is the click on b.py; following the editor's file added none.
  EXPECT_EQ(opened.size(), 1);
}

TEST_F(SidebarTest, RightClickSelectsTheRowForTheMenu) {
  project.write("dir/x.txt", "");
  make();
  const QModelIndex dir = row("dir");
  const QPoint pos = sidebar->tree->visualRect(dir).center();
  mouse(QEvent::MouseButtonPress, dir, Qt::RightButton);
  // A mouse event sent by hand does not lead to a context menu request, so the signal is emitted
  // here after the press has selected the row.
  Q_EMIT sidebar->tree->customContextMenuRequested(pos);
  EXPECT_EQ(sidebar->selected_path(), project.file("dir"));
  QStringList items;
  for (QAction* action : sidebar->context_menu()->actions()) items << (action->isSeparator() ? "-" : action->text());
  EXPECT_EQ(items, (QStringList{"📝 Open", "📝 Open in Editor", "-", "📄 New File", "📁 New Folder", "-",
                                "✏️ Rename", "🗑️ Delete", "-", "🚀 Run", "📋 Copy Path"}));
  sidebar->context_menu()->hide();
  // Open, Open in Editor and Run act on files only.
  sidebar->open_in_editor();
  sidebar->run_selected();
  EXPECT_TRUE(opened.isEmpty());
  EXPECT_TRUE(dialogs->boxes.empty());
}

TEST_F(SidebarTest, MenuNewFileAndFolderInTheSelectedFolder) {
  project.write("dir/x.txt", "");
  project.write("file.txt", "");
  make();
  ASSERT_TRUE(sidebar->select_path(project.file("dir")));
  // The second name has two levels; pkg does not exist and has to be created along with sub.
  answers = {QString("new.py"), QString("pkg/sub")};
  sidebar->create_file_in_selected();
  sidebar->create_folder_in_selected();
  EXPECT_TRUE(project.exists("dir/new.py"));
  EXPECT_TRUE(QFileInfo(project.file("dir/pkg/sub")).isDir());
  ASSERT_EQ(prompts.size(), 2u);
  EXPECT_EQ(prompts[0].title, "New File");
  EXPECT_EQ(prompts[0].placeholder, "example.py");
  EXPECT_EQ(prompts[1].title, "New Folder");
  EXPECT_EQ(prompts[1].placeholder, "my-folder");
  ASSERT_EQ(dialogs->boxes.size(), 2u);
  EXPECT_EQ(dialogs->boxes[0].text, "File created: new.py");
  EXPECT_EQ(dialogs->boxes[1].text, "Folder created: pkg/sub");
  // With a file selected they do nothing.
  ASSERT_TRUE(sidebar->select_path(project.file("file.txt")));
  sidebar->create_file_in_selected();
  sidebar->create_folder_in_selected();
  EXPECT_EQ(prompts.size(), 2u);
}

TEST_F(SidebarTest, HeaderFileUsesTheSaveDialogInTheProject) {
  make();
  // The path the recorded save dialog returns, as if the user had picked it.
  dialogs->chosen = project.file("made.py");
  sidebar->new_file_btn->click();
  ASSERT_EQ(dialogs->new_file_requests.size(), 1u);
  EXPECT_EQ(dialogs->new_file_requests[0].title, "New File");
  EXPECT_EQ(dialogs->new_file_requests[0].text, project.path() + "|py");
  EXPECT_TRUE(project.exists("made.py"));
  EXPECT_EQ(last_box_text(), "File created: made.py");
  EXPECT_TRUE(opened.isEmpty());  // the new file is not opened
  // The dialog can return a path outside the project. The sidebar must refuse it, and the file
  // must not exist afterwards.
  dialogs->chosen = outside.file("escape.py");
  sidebar->new_file_btn->click();
  EXPECT_TRUE(last_box_text().startsWith("Failed to create file: ")) << last_box_text().toStdString();
  EXPECT_FALSE(QFileInfo::exists(outside.file("escape.py")));
}

// Hostile names give the operation's error box with a reason and change
// nothing.
TEST_F(SidebarTest, HostileNamesAreRefusedWithAReason) {
  project.write("a.txt", "A");
  project.write("b.txt", "B");
  make();
  // The project's parent is the shared temporary folder: what other programs
  // left there is not this test's doing.
  const QString parent = QFileInfo(project.path()).absolutePath();
  const bool had_x = QFileInfo::exists(parent + "/x");
  const bool had_out = QFileInfo::exists(parent + "/out");
  // Each case selects an item, runs one action with one typed name and gives the start of the
  // expected error text. An empty select stands for the project folder itself.
  const struct {
    const char* why;
    const char* select;
    void (Sidebar::*action)();
    QString answer;
    const char* box;
  } cases[] = {
      {"create over an existing name", "", &Sidebar::create_file_in_selected, "a.txt",
       "Failed to create file: [Errno 17] File exists"},
      {"rename onto another item", "a.txt", &Sidebar::rename_selected, "b.txt",
       "Failed to rename: [Errno 17] File exists"},
      {"rename out of the project", "a.txt", &Sidebar::rename_selected, "../x", "Failed to rename: '"},
      {"rename out through a folder", "a.txt", &Sidebar::rename_selected, "a/../../x", "Failed to rename: '"},
      {"folder out of the project", "", &Sidebar::create_folder_in_selected, "../../out",
       "Failed to create folder: '"},
  };
  for (const auto& c : cases) {
    // Emptied for each case, so exactly one box means that this case reported once.
    dialogs->boxes.clear();
    ASSERT_TRUE(sidebar->select_path(*c.select ? project.file(c.select) : project.path())) << c.why;
    answers = {c.answer};
    (sidebar.get()->*c.action)();
    ASSERT_EQ(dialogs->boxes.size(), 1u) << c.why;
    EXPECT_EQ(dialogs->boxes[0].title, "Error") << c.why;
    EXPECT_EQ(dialogs->boxes[0].icon, BoxIcon::Critical) << c.why;
    EXPECT_TRUE(dialogs->boxes[0].text.startsWith(c.box)) << c.why << ": " << dialogs->boxes[0].text.toStdString();
  }
  EXPECT_EQ(project.read("a.txt"), "A");
  EXPECT_EQ(project.read("b.txt"), "B");
  // Compared with the state before the cases, not with false, because an entry of that name may
  // have been there already.
  EXPECT_EQ(QFileInfo::exists(parent + "/x"), had_x);
  EXPECT_EQ(QFileInfo::exists(parent + "/out"), had_out);
  // The name "a/../../x" starts with a folder that does not exist; the refused rename must not
  // have created it on the way.
  EXPECT_FALSE(QFileInfo::exists(project.file("a")));
}

TEST_F(SidebarTest, RenameToTheSameNameOrCancelDoesNothing) {
  project.write("a.txt", "A");
  make();
  ASSERT_TRUE(sidebar->select_path(project.file("a.txt")));
  // The first answer equals the current name, the second is a cancel. Neither may show a box, not
  // even an error that the name already exists.
  answers = {QString("a.txt"), std::nullopt};
  sidebar->rename_selected();
  sidebar->rename_selected();
  EXPECT_TRUE(dialogs->boxes.empty());
  ASSERT_EQ(prompts.size(), 2u);
  EXPECT_EQ(prompts[0].initial_value, "a.txt");
  // A change of case alone is a real rename, unlike the identical name before.
  answers = {QString("A.txt")};
  sidebar->rename_selected();
  EXPECT_EQ(last_box_text(), "Renamed: A.txt");
  EXPECT_EQ(project.read("A.txt"), "A");
}

TEST_F(SidebarTest, DeletingTheFolderOfTheOpenFileTellsTheWindow) {
  project.write("src/main.py", "print(1)\n");
  make();
  ASSERT_TRUE(sidebar->select_path(project.file("src")));
  // The question is answered No first: the file must remain and the window must hear nothing. The
  // same call is then repeated with Yes, which gives two questions but one deletion.
  dialogs->yes_no_answer = false;
  sidebar->delete_selected();
  EXPECT_TRUE(project.exists("src/main.py"));
  EXPECT_TRUE(deleted.empty());
  dialogs->yes_no_answer = true;
  sidebar->delete_selected();
  ASSERT_EQ(dialogs->questions.size(), 2u);
  EXPECT_EQ(dialogs->questions[0].title, "Confirm Delete");
  EXPECT_EQ(dialogs->questions[0].text, "Are you sure you want to delete the folder 'src'?");
  ASSERT_EQ(deleted.size(), 1u);
  // One report names the folder and says it is a folder. The window hears nothing about
  // src/main.py separately and has to work out that its open file lay inside.
  EXPECT_EQ(deleted[0], std::make_pair(project.file("src"), true));
  EXPECT_FALSE(project.exists("src"));
  EXPECT_EQ(last_box_text(), "Deleted: src");
  EXPECT_FALSE(row("src").isValid());
}

TEST_F(SidebarTest, DeletingALinkToAnOutsideFolderRemovesTheLinkOnly) {
  outside.write("data/keep.txt", "keep");
  project.link(outside.file("data"), "data_link");
  make();
  EXPECT_FALSE(model().hasChildren(row("data_link")));  // a link is a plain item
  ASSERT_TRUE(sidebar->select_path(project.file("data_link")));
  dialogs->yes_no_answer = true;
  sidebar->delete_selected();
  // The question says "file" and the flag passed to the window is false, because a link is handled
  // as a single item even when it points to a folder.
  EXPECT_EQ(dialogs->questions.at(0).text, "Are you sure you want to delete the file 'data_link'?");
  ASSERT_EQ(deleted.size(), 1u);
  EXPECT_FALSE(deleted[0].second);
  EXPECT_EQ(outside.read("data/keep.txt"), "keep");
  // The project folder itself is not deleted from here.
  ASSERT_TRUE(sidebar->select_path(project.path()));
  // The question would again be answered Yes, so it is the operation itself that refuses to remove
  // the project folder.
  sidebar->delete_selected();
  EXPECT_TRUE(last_box_text().startsWith("Failed to delete: ")) << last_box_text().toStdString();
  EXPECT_TRUE(QFileInfo(project.path()).isDir());
}

// A folder that can no longer be listed (it became a file after the tree was
// read) shows empty and loses its expander.
TEST_F(SidebarTest, UnreadableFolderShowsEmpty) {
  project.write("dir/x.txt", "");
  make();
  // The model must already know "dir" as a folder with entries; only then does replacing it on
  // disk leave the tree out of date for the expand below.
  ASSERT_TRUE(model().hasChildren(row("dir")));
  ASSERT_TRUE(QDir(project.file("dir")).removeRecursively());
  project.write("dir", "now a file");
  sidebar->tree->expand(row("dir"));
  EXPECT_EQ(model().rowCount(row("dir")), 0);
  EXPECT_FALSE(model().hasChildren(row("dir")));
}

TEST_F(SidebarTest, LargeFolderRowsArriveInSlices) {
  for (int i = 0; i < 700; ++i) project.write(QString("big/f%1.txt").arg(i, 4, 10, QChar('0')), "");
  make();
  const QModelIndex big = row("big");
  QEventLoop loop;
  QObject::connect(sidebar->model, &ExplorerModel::folder_complete, &loop, [&](const QModelIndex& folder) {
    if (folder == big) loop.quit();
  });
  sidebar->tree->expand(big);
  // Checked before the event loop runs again: expanding adds the first batch at once and leaves
  // the rest pending.
  EXPECT_EQ(model().rowCount(big), ExplorerModel::kFirstBatch);
  EXPECT_TRUE(model().has_pending_rows(big));
  if (model().has_pending_rows(big)) loop.exec();
  EXPECT_EQ(model().rowCount(big), 700);
  // Index 699 is the last of 700 rows, so the later slices were appended in order behind the
  // first.
  EXPECT_EQ(model().index(699, 0, big).data().toString(), "f0699.txt");
  // A refresh drops slices still queued for the old tree.
  sidebar->tree->expand(big);
  sidebar->refresh();
  QApplication::processEvents();
  EXPECT_FALSE(row("big/f0000.txt").isValid());
}

// A folder of more entries than one pass reads is read over several passes
// of the UI loop (no rows yet, the expander kept), then shows exactly the
// rows of a plain listing, in the same order; a refresh while it is being
// read drops the reading.
TEST_F(SidebarTest, AFolderReadOverSeveralPassesShowsExactlyThePlainListing) {
  // One read batch plus 700 entries cannot be read in a single pass. This local hides the
  // fixture's files member for the rest of the test.
  const int files = static_cast<int>(ExplorerModel::kReadBatch) + 700;
  // Names the sort must reorder (case and number order differ from the
  // creation order), folders among them, hidden entries beside them.
  for (int i = 0; i < files; ++i)
    project.write(QStringLiteral("huge/%1_%2.txt").arg(i % 3 ? QStringLiteral("Case") : QStringLiteral("case")).arg(files - i), "");
  for (const char* name : {"huge/zdir/x.txt", "huge/Adir/x.txt", "huge/.hidden", "huge/node_modules/m.js"})
    project.write(QString::fromLatin1(name), "");
  make();
  const QModelIndex huge = row("huge");
  ASSERT_TRUE(huge.isValid());
  QEventLoop loop;
  int passes = 0;
  // Counts how often the model reports that rows are still to come, which shows below that the
  // reading took more than one pass.
  QObject::connect(sidebar->model, &ExplorerModel::rows_pending, &loop, [&] { ++passes; });
  QObject::connect(sidebar->model, &ExplorerModel::folder_complete, &loop, [&](const QModelIndex& folder) {
    if (folder == huge) loop.quit();
  });
  // Ends the loop with 1 if the folder never completes, while the signal's quit() ends it with 0,
  // so the return value tells the two apart. The loop is the timer's context, so the call cannot
  // happen after the loop is gone.
  QTimer::singleShot(zelo::test::kHangGuard, &loop, [&] { loop.exit(1); });
  sidebar->tree->expand(huge);
  EXPECT_EQ(model().rowCount(huge), 0) << "still being read";
  EXPECT_TRUE(model().has_pending_rows(huge));
  EXPECT_TRUE(model().hasChildren(huge)) << "the expander stays meanwhile";
  ASSERT_EQ(loop.exec(), 0) << "the folder was never complete";
  EXPECT_GT(passes, 1);

  // The plain listing of the same folder is the reference for both the entries and their order.
  const std::vector<zelo::workspace::ExplorerEntry> plain = zelo::workspace::list_explorer_folder(project.file("huge"));
  // The two extra rows are the folders zdir and Adir; .hidden and node_modules are not listed.
  ASSERT_EQ(plain.size(), static_cast<size_t>(files + 2));
  ASSERT_EQ(model().rowCount(huge), static_cast<int>(plain.size()));
  for (int i = 0; i < model().rowCount(huge); ++i) {
    const QModelIndex shown = model().index(i, 0, huge);
    ASSERT_EQ(model().path_of(shown), plain[static_cast<size_t>(i)].path) << "row " << i;
    ASSERT_EQ(shown.data().toString(), plain[static_cast<size_t>(i)].name);
    ASSERT_EQ(model().is_folder(shown), plain[static_cast<size_t>(i)].is_dir);
  }

  // Refreshed while it is read again: the old tree's passes do nothing.
  sidebar->refresh();
  QApplication::processEvents();
  // The row is looked up anew, since the index in huge was taken from the tree before the refresh.
  sidebar->tree->expand(row("huge"));
  // The refresh below proves something only if a reading is still under way at this point.
  ASSERT_TRUE(model().has_pending_rows(row("huge")));
  sidebar->refresh();
  QApplication::processEvents();
  // A second round gives passes queued for the old tree another chance to run; they must not fill
  // the new row.
  QApplication::processEvents();
  EXPECT_FALSE(model().is_loaded(row("huge")));
  EXPECT_EQ(model().rowCount(row("huge")), 0);
}

TEST_F(SidebarTest, RunOfAFileWithoutAKnownTypeShowsInfo) {
  project.write("Makefile", "all:\n");
  project.write("style.css", "");
  make();
  ASSERT_TRUE(sidebar->select_path(project.file("Makefile")));
  sidebar->run_selected();
  ASSERT_TRUE(sidebar->select_path(project.file("style.css")));
  sidebar->run_selected();
  ASSERT_EQ(dialogs->boxes.size(), 2u);
  EXPECT_EQ(dialogs->boxes[0].title, "Info");
  // A Makefile has no suffix, so the type in the message is empty.
  EXPECT_EQ(dialogs->boxes[0].text, "Files of type '' can't be run.");
  EXPECT_EQ(dialogs->boxes[1].text, "CSS files open in a browser.");
}

// The terminal named by TERMINAL gets folder, interpreter and file as
// separate arguments.
TEST_F(SidebarTest, RunPythonInTheTerminalNamedByTheEnvironment) {
  // Kept outside the project, so the script and the pipe do not appear in the explorer.
  zelo::test::TempDir tools;
  const QString fifo = tools.file("args.fifo");
  ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
  // The script acts as the terminal: it writes each argument followed by a NUL byte into the pipe.
  // A NUL cannot occur inside an argument, so spaces and quotes in names do not blur the borders.
  const QString terminal =
      tools.write("term.sh", QStringLiteral("#!/bin/sh\nprintf '%s\\0' \"$@\" > '%1'\n").arg(fifo).toUtf8());
  active_interpreter = tools.write("python", "#!/bin/sh\n");
  for (const QString& p : {terminal, active_interpreter}) ASSERT_EQ(::chmod(QFile::encodeName(p).constData(), 0755), 0);
  // The space, the quote and the "$(" would be split or expanded if the path passed through a
  // shell unquoted.
  const QString file = project.write("a b'$(x).py", "print(1)\n");
  ScopedEnv env("TERMINAL", QFile::encodeName(terminal));
  make();
  // The reading end is opened before the script starts. O_NONBLOCK lets this open succeed without
  // a writer, and the script's own open then finds a reader and does not wait.
  const int fd = ::open(QFile::encodeName(fifo).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(sidebar->select_path(file));
  sidebar->run_selected();
  QByteArray data;
  pollfd p{fd, POLLIN, 0};
  // Waits up to 30 seconds for each event, so a script that never starts ends the loop instead of
  // hanging the test.
  while (::poll(&p, 1, 30000) > 0) {
    char buf[4096];
    const ssize_t n = ::read(fd, buf, sizeof buf);
    // One read may return only part of the data, so the pieces are collected until a read of 0
    // together with a hang-up shows that the writer has closed the pipe.
    if (n > 0) data.append(buf, static_cast<int>(n));
    else if (n == 0 && (p.revents & POLLHUP)) break;
  }
  ::close(fd);
  sidebar->wait_for_background_work();
  poster->run_all();
  const QList<QByteArray> args = data.split('\0');
  // Eight arguments, each ended by a NUL, split into nine parts, the last one empty. Parts 5 to 7
  // are therefore the last three arguments.
  ASSERT_EQ(args.size(), 9);
  EXPECT_EQ(args.mid(5, 3), (QList<QByteArray>{QFile::encodeName(project.path()),
                                               QFile::encodeName(active_interpreter), QFile::encodeName(file)}));
  EXPECT_TRUE(dialogs->boxes.empty());
}

TEST_F(SidebarTest, MissingTerminalOrOpenerIsReported) {
  zelo::test::TempDir empty_path;
  // PATH leads to an empty folder, so xdg-open cannot be found, and TERMINAL names a program that
  // does not exist.
  ScopedEnv path("PATH", QFile::encodeName(empty_path.path()));
  ScopedEnv terminal("TERMINAL", "no-such-terminal");
  project.write("a.py", "");
  project.write("page.html", "");
  make();
  ASSERT_TRUE(sidebar->select_path(project.file("a.py")));
  sidebar->run_selected();
  ASSERT_TRUE(sidebar->select_path(project.file("page.html")));
  sidebar->run_selected();
  // The HTML file is still selected, so this is a second failure of the same opener, reported as
  // opening instead of running.
  sidebar->open_with_system();
  sidebar->wait_for_background_work();
  poster->run_all();
  QStringList texts;
  for (const auto& box : dialogs->boxes) texts << box.text;
  // The reports come from background work and may arrive in any order. After sorting, "Failed to
  // open" stands before the two "Failed to run" texts.
  texts.sort();
  ASSERT_EQ(texts.size(), 3);
  EXPECT_TRUE(texts[0].startsWith("Failed to open file: ") && texts[0].contains("xdg-open")) << texts[0].toStdString();
  EXPECT_TRUE(texts[1].startsWith("Failed to run file: ") && texts[1].contains("no-such-terminal"))
      << texts[1].toStdString();
  EXPECT_TRUE(texts[2].startsWith("Failed to run file: ") && texts[2].contains("xdg-open")) << texts[2].toStdString();
}

// With no terminal emulator anywhere, a Python file goes to the project
// terminal panel instead of an error box; a rename is told to the window.
TEST_F(SidebarTest, WithoutATerminalEmulatorPythonRunsInThePanelAndRenamesAreTold) {
  zelo::test::TempDir empty_path;
  ScopedEnv path("PATH", QFile::encodeName(empty_path.path()));
  ScopedEnv terminal("TERMINAL", "");
  active_interpreter = project.write("venv/bin/python", "");
  // Adds the owner's execute permission, as a real interpreter has. Nothing runs it here, because
  // the panel callback only records the call.
  QFile::setPermissions(active_interpreter, QFile::permissions(active_interpreter) | QFileDevice::ExeOwner);
  project.write("a.py", "");
  make();
  ASSERT_TRUE(sidebar->select_path(project.file("a.py")));
  sidebar->run_selected();
  // The panel gets the interpreter and the full path of the file. The callback has already run
  // when run_selected() returns, so no waiting is needed.
  EXPECT_EQ(panel_runs, QStringList{active_interpreter + "|" + project.file("a.py")});
  EXPECT_TRUE(dialogs->boxes.empty());

  // a.py is still selected from the run, so it is the item renamed. The window needs both the old
  // and the new full path.
  answers = {QString("b.py")};
  sidebar->rename_selected();
  EXPECT_EQ(renamed, QStringList{project.file("a.py") + "|" + project.file("b.py")});
}

TEST_F(SidebarTest, CopyPathPutsTheFullPathOnTheClipboard) {
  project.write("dir/x.txt", "");
  make();
  ASSERT_TRUE(sidebar->select_path(project.file("dir")));
  // Works for a folder as well as for a file, although the message speaks of a file path.
  sidebar->copy_path();
  EXPECT_EQ(QApplication::clipboard()->text(), project.file("dir"));
  EXPECT_EQ(last_box_text(), "File path copied!");
}

}  // namespace
