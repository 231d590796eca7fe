// The window's side of the explorer and the start-up project dialog: the
// dialog once per run without a project, and a click in the explorer on the
// open file with unsaved edits.
#include <QApplication>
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
  w.file_manager()->set_current_file(file);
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

}  // namespace
}  // namespace zelo::test::window
