// The window's side of the explorer and the start-up project dialog: the
// dialog once per run without a project, and a click in the explorer on the
// open file with unsaved edits.
#include <QApplication>
#include <QDir>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QTreeView>

#include "core/workspace/file_manager.h"
#include "ui/dialogs/startup_project_dialog.h"
#include "ui/dialogs/themed_toplevel.h"
#include "ui/panels/explorer_model.h"
#include "ui/panels/sidebar.h"
#include "ui/window/window_commands.h"
#include "window_fixture.h"

namespace zelo::test::window {
namespace {

TEST_F(WindowTest, StartupProjectDialogShowsOnceWithoutAProject) {
  auto& w = make_window();
  advance_to(849);
  EXPECT_EQ(w.startup_project_dialog(), nullptr);
  advance_to(850);  // 350 ms after the session load
  ASSERT_NE(w.startup_project_dialog(), nullptr);
  auto* shown = w.startup_project_dialog()->window();
  ASSERT_NE(shown, nullptr);
  EXPECT_EQ(shown->title(), "Start Project");
  EXPECT_EQ(w.startup_project_dialog()->name_entry()->text(), "Proje1");
  QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
  QApplication::sendEvent(shown, &escape);
  EXPECT_EQ(w.startup_project_dialog(), nullptr);  // forgotten on close
  w._show_startup_project_dialog_if_needed();
  EXPECT_EQ(w.startup_project_dialog(), nullptr);  // once per run
}

TEST_F(WindowTest, StartupProjectDialogIsNotShownWithAProject) {
  TempDir project;
  auto& w = make_window();
  ASSERT_TRUE(w.file_manager()->set_root_path(project.path()));
  advance_to(1000);
  EXPECT_EQ(w.startup_project_dialog(), nullptr);
}

// A click in the explorer on the file that is open with unsaved edits never
// reloads it over them.
TEST_F(WindowTest, ClickOnTheOpenModifiedFileKeepsItsText) {
  TempDir project;
  const QString file = project.write("main.py", "print('on disk')\n");
  auto& w = make_window();
  advance_to(1000);
  ASSERT_TRUE(w.file_manager()->set_root_path(project.path()));
  w._refresh_sidebar_safe();
  w._on_file_select(file);
  w.editor_text->setPlainText("print('unsaved')\n");
  w.editor_text->document()->setModified(true);

  QTreeView* tree = w.sidebar->tree;
  tree->resize(300, 400);
  const QModelIndex row = w.sidebar->model->index_of(file);
  ASSERT_TRUE(row.isValid());
  const QPoint pos = tree->visualRect(row).center();
  for (int i = 0; i < 2; ++i) {  // the selecting click, then a click on the selected file
    QMouseEvent press(QEvent::MouseButtonPress, pos, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(tree->viewport(), &press);
    QMouseEvent release(QEvent::MouseButtonRelease, pos, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(tree->viewport(), &release);
  }
  EXPECT_EQ(w.sidebar->selected_path(), file);
  EXPECT_EQ(w.editor_text->toPlainText(), "print('unsaved')\n");
  EXPECT_TRUE(w.editor_text->document()->isModified());
}

// The explorer's highlight names the file the editor shows, however it was
// opened, and no row when the editor shows none (Clear Editor, New File);
// a row the tree reads later (a folder opened, a refresh) gets it then.
TEST_F(WindowTest, TheExplorersHighlightFollowsTheEditorsFile) {
  TempDir project;
  const QString a = project.write("a.py", "a = 1\n");
  const QString b = project.write("pkg/b.py", "b = 2\n");
  auto& w = make_window();
  advance_to(1000);
  ASSERT_TRUE(w._activate_project_root(project.path()));
  ui::panels::Sidebar& explorer = *w.sidebar;
  const auto highlighted = [&] {
    const QModelIndexList rows = explorer.tree->selectionModel()->selectedRows();
    return rows.isEmpty() ? QStringLiteral("<none>") : QDir(project.path()).relativeFilePath(explorer.model->path_of(rows.first()));
  };
  w._on_file_select(a);
  EXPECT_EQ(highlighted(), "a.py");

  w.clear_editor_only();
  EXPECT_EQ(highlighted(), "<none>");
  EXPECT_FALSE(explorer.selected_path());

  w._on_file_select(a);
  w.window_commands().new_file();
  EXPECT_EQ(w.current_file(), std::nullopt);
  EXPECT_EQ(highlighted(), "<none>");

  // A file in a folder the tree has not read yet: no row until it is read.
  w._on_file_select(b);
  EXPECT_EQ(highlighted(), "<none>");
  explorer.tree->expand(explorer.model->index_of(project.file("pkg")));
  ASSERT_TRUE(explorer.model->index_of(b).isValid());
  EXPECT_EQ(highlighted(), "pkg/b.py");

  // A refresh reads the first level again and finds the open file there.
  w._on_file_select(a);
  w._refresh_sidebar_safe();
  advance_to(now_ms + 1000);
  EXPECT_EQ(highlighted(), "a.py");
}

}  // namespace
}  // namespace zelo::test::window
