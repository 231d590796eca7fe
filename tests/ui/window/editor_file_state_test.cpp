// The editor's file state in the real window: loading, binding and clearing
// keep the open file, the title, the header buttons and the status bar in
// step; re-selecting the open file never reads it back over unsaved edits.
#include <QApplication>
#include <QPushButton>
#include <QTest>

#include "core/agent/window_mirror.h"
#include "ui/panels/sidebar.h"
#include "project_fixture.h"

namespace zelo::test::window {
namespace {

class EditorFileStateTest : public ProjectWindowTest {
 protected:
  bool buttons_shown() const {
    const bool save = !window->editor_save_btn->isHidden();
    EXPECT_EQ(save, !window->editor_undo_btn->isHidden());
    EXPECT_EQ(save, !window->editor_redo_btn->isHidden());
    return save;
  }
};

TEST_F(EditorFileStateTest, LoadingBindsTheFileEverywhere) {
  auto& w = ready_window();
  const QString file = project.write(QStringLiteral("app.py"), "x = 1\r\ny = 2\r\n");
  ASSERT_TRUE(w._activate_project_root(project.path()));
  EXPECT_EQ(w._get_active_file_path(), "untitled.txt");
  EXPECT_EQ(w._get_active_file_name(), "");
  w.sidebar->header->setText(QStringLiteral("something else"));

  w._on_file_select(file);
  EXPECT_EQ(editor_text(), "x = 1\ny = 2\n") << "the editor holds LF line ends";
  EXPECT_EQ(w.current_file(), file);
  EXPECT_EQ(w.file_manager()->current_file(), file);
  EXPECT_EQ(w.window_mirror()->current_file(), file);
  EXPECT_EQ(w.editor_text->property("current_file_path").toString(), file);
  EXPECT_EQ(w._get_active_file_name(), "app.py");
  EXPECT_EQ(w.sidebar->header->text(), "Explorer") << "\"Editing: app.py\" only resets the header";
  EXPECT_EQ(status_item("line_ending"), "CRLF") << "the file's own ending, as on disk";
  EXPECT_FALSE(w.editor_text->document()->isModified());

  w._on_file_select(project.write(QStringLiteral("unix.txt"), "plain\n"));
  EXPECT_EQ(status_item("line_ending"), "LF");
  w._clear_active_editor_file_state();
  EXPECT_EQ(w.editor_text->property("current_file_path").toString(), "");
  EXPECT_EQ(w.window_mirror()->current_file(), std::nullopt);
  EXPECT_EQ(status_item("line_ending"), "LF");
}

// The status bar names the open file's language from its name, whatever
// was open before; without a file it names the editor's own colouring.
TEST_F(EditorFileStateTest, TheLanguageLabelFollowsTheOpenFilesType) {
  auto& w = ready_window();
  ASSERT_TRUE(w._activate_project_root(project.path()));
  const struct {
    const char* name;
    const char* language;
  } files[] = {
      {"app.py", "Python"},      {"notes.txt", "Plain Text"}, {"ci.yaml", "YAML"},   {"main.py", "Python"},
      {"data.json", "JSON"},     {"README.md", "Markdown"},   {"page.html", "HTML"}, {"LICENSE", "Plain Text"},
      {"style.css", "CSS"},      {"blob.qqq", "Plain Text"},
  };
  for (const auto& f : files) {
    SCOPED_TRACE(f.name);
    w._on_file_select(project.write(QString::fromLatin1(f.name), "x\n"));
    ASSERT_EQ(w.current_file(), project.file(QString::fromLatin1(f.name)));
    EXPECT_EQ(status_item("language"), QString::fromLatin1(f.language));
  }
  w._clear_active_editor_file_state();
  EXPECT_EQ(status_item("language"), "Python");
}

// Save, "Geri" and "İleri" show while the text differs from the file.
TEST_F(EditorFileStateTest, HeaderButtonsShowWhileTheTextDiffersFromTheFile) {
  auto& w = ready_window();
  QApplication::setActiveWindow(&w);  // for Ctrl+S
  const QString file = open_project_file(QStringLiteral("app.py"), "x = 1\n");
  EXPECT_FALSE(buttons_shown()) << "hidden after a load";

  // "Geri" with nothing to undo: loading a file is not an undo step.
  w.editor_undo_btn->click();
  EXPECT_FALSE(buttons_shown());
  EXPECT_EQ(editor_text(), "x = 1\n");

  // Typed keys show them; an undo back to the file's text hides them.
  w.editor_text->setFocus();
  QTest::keyClicks(w.editor_text, QStringLiteral("# "));
  EXPECT_TRUE(buttons_shown()) << "shown while typing";
  EXPECT_EQ(w.editor_label->text(), "EDITOR ●");
  w.editor_undo_btn->click();
  EXPECT_EQ(editor_text(), "x = 1\n");
  EXPECT_FALSE(buttons_shown()) << "the text is the file's again";
  EXPECT_EQ(w.editor_label->text(), "EDITOR");
  w._editor_redo();
  EXPECT_TRUE(buttons_shown()) << "redone";

  // Save writes and hides them; an undo past the save shows them again.
  w.editor_save_btn->click();
  EXPECT_FALSE(buttons_shown());
  EXPECT_EQ(project.read(QStringLiteral("app.py")), editor_text().toUtf8());
  w._editor_undo();
  EXPECT_TRUE(buttons_shown()) << "shown after one undo";
  EXPECT_EQ(editor_text(), "x = 1\n");
  w._set_editor_dirty(true);  // a repeated value changes nothing
  EXPECT_TRUE(buttons_shown());
  // Saved with Ctrl+S pressed in the editor.
  QTest::keyClick(w.editor_text, Qt::Key_S, Qt::ControlModifier);
  EXPECT_FALSE(buttons_shown());
  EXPECT_EQ(project.read(QStringLiteral("app.py")), QByteArray("x = 1\n"));

  // A rename keeps unsaved edits, and so the buttons.
  QTest::keyClicks(w.editor_text, QStringLiteral("#"));
  ASSERT_TRUE(QFile::rename(file, project.file(QStringLiteral("renamed.py"))));
  w._on_item_moved(file, project.file(QStringLiteral("renamed.py")));
  EXPECT_EQ(w.current_file(), project.file(QStringLiteral("renamed.py")));
  EXPECT_TRUE(buttons_shown()) << "the text still differs from the file";

  // An untitled editor emptied again is clean; a file emptied is not.
  w._clear_active_editor_file_state();
  QTest::keyClicks(w.editor_text, QStringLiteral("a"));
  EXPECT_TRUE(buttons_shown());
  QTest::keyClick(w.editor_text, Qt::Key_Backspace);
  EXPECT_FALSE(buttons_shown()) << "an empty untitled editor";
}

TEST_F(EditorFileStateTest, ClearingKeepsTheTitleWhenAskedAndRefreshesTheViewLater) {
  auto& w = ready_window();
  const QString file = open_project_file(QStringLiteral("a.py"), "a = 1\n");

  w.sidebar->header->setText(QStringLiteral("kept title"));
  ui::window::EditorClearOptions no_label;
  no_label.toolbar_label = std::nullopt;
  advance_to(now_ms);  // what the project's opening left for the next turn
  const int refreshes = w.editor_view_refreshes();
  w._clear_active_editor_file_state(no_label);
  EXPECT_EQ(w.sidebar->header->text(), "kept title");
  EXPECT_EQ(editor_text(), "");
  EXPECT_EQ(w.current_file(), std::nullopt);
  EXPECT_EQ(w.editor_view_refreshes(), refreshes) << "not within the call";
  advance_to(now_ms);
  EXPECT_EQ(w.editor_view_refreshes(), refreshes + 1) << "on the next turn of the UI loop";

  // The open file read again from disk refreshes the view as it is shown.
  w._on_file_select(file);
  project.write(QStringLiteral("a.py"), "a = 2\n");
  w.handle_editor_watcher_event(QStringLiteral("reload_file"), file, std::nullopt);
  advance_to(now_ms);
  ASSERT_TRUE(finish_disk_check());
  EXPECT_EQ(editor_text(), QStringLiteral("a = 2\n"));
  EXPECT_GE(w.editor_view_refreshes(), refreshes + 2) << "with the reload";

  w._clear_active_editor_file_state();
  EXPECT_EQ(w.sidebar->header->text(), "Explorer") << "\"New File\" resets the header";
}

// A click on the open file with unsaved edits never reads it back over
// them; when the file changed on disk since, the user decides.
TEST_F(EditorFileStateTest, ReselectingTheOpenDirtyFileKeepsItsEdits) {
  auto& w = ready_window();
  const QString file = open_project_file(QStringLiteral("main.py"), "print('on disk')\n");
  QTest::keyClicks(w.editor_text, QStringLiteral("# mine "));
  const QString edited = editor_text();

  w._on_file_select(file);  // unchanged on disk: nothing asked
  ASSERT_TRUE(finish_disk_check());
  EXPECT_EQ(editor_text(), edited);
  EXPECT_TRUE(dialogs->questions.empty());

  project.write(QStringLiteral("main.py"), "print('agent wrote this')\n");
  dialogs->yes_no_answer = false;
  w._on_file_select(file);
  ASSERT_TRUE(finish_disk_check());
  ASSERT_EQ(dialogs->questions.size(), 1u);
  EXPECT_EQ(dialogs->questions[0].title, "File Changed");
  EXPECT_EQ(editor_text(), edited) << "kept when the user says no";

  dialogs->yes_no_answer = true;
  w._on_file_select(file);
  ASSERT_TRUE(finish_disk_check());
  EXPECT_EQ(editor_text(), "print('agent wrote this')\n");
  EXPECT_FALSE(w.editor_text->document()->isModified());

  // Not dirty any more: the agent's next change is simply shown.
  project.write(QStringLiteral("main.py"), "print(3)\n");
  w._on_file_select(file);
  ASSERT_TRUE(finish_disk_check());
  EXPECT_EQ(editor_text(), "print(3)\n");
  EXPECT_EQ(dialogs->questions.size(), 2u);
}

TEST_F(EditorFileStateTest, AnotherFileIsOpenedOnlyWhenTheEditsMayGo) {
  auto& w = ready_window();
  const QString first = project.write(QStringLiteral("first.py"), "first\n");
  const QString second = project.write(QStringLiteral("second.py"), "second\n");
  ASSERT_TRUE(w._activate_project_root(project.path()));
  w._on_file_select(first);
  QTest::keyClicks(w.editor_text, QStringLiteral("edit "));

  dialogs->save_choice = ui::dialogs::SaveChoice::Cancel;
  w._on_file_select(second);
  EXPECT_EQ(w.current_file(), first);
  ASSERT_EQ(dialogs->questions.size(), 1u);
  EXPECT_EQ(dialogs->questions[0].text, "first.py has unsaved changes. Save them?");

  dialogs->save_choice = ui::dialogs::SaveChoice::Discard;
  w._on_file_select(second);
  EXPECT_EQ(w.current_file(), second);
  EXPECT_EQ(editor_text(), "second\n");
}

// A file deleted on disk is not dropped from the editor: its text may be all
// that is left of it. It is marked, counts as unsaved, and Save writes it
// again after asking.
TEST_F(EditorFileStateTest, AnOpenFileDeletedOnDiskKeepsItsTextMarked) {
  auto& w = ready_window();
  const QString file = open_project_file(QStringLiteral("gone.py"), "gone\n");
  ASSERT_TRUE(QFile::remove(file));
  w._on_file_select(project.file(QStringLiteral("other-missing.py")));
  EXPECT_EQ(w.current_file(), file) << "another file's failure leaves the open one";
  EXPECT_FALSE(w.editor_dirty());
  w._on_file_select(file);
  ASSERT_TRUE(finish_disk_check());
  EXPECT_EQ(w.current_file(), file);
  EXPECT_EQ(editor_text(), "gone\n");
  EXPECT_TRUE(w.editor_dirty()) << "Save shows";
  EXPECT_EQ(last_line(), QString::fromUtf8("⚠️ gone.py was deleted on disk. The editor keeps its text; Save writes the "
                                           "file again."));
  w._on_file_select(file);
  ASSERT_TRUE(finish_disk_check());
  EXPECT_EQ(chat_text().count(QStringLiteral("was deleted on disk")), 1) << "said once";

  dialogs->yes_no_answer = false;
  w.window_commands().save_file();
  ASSERT_EQ(dialogs->questions.size(), 1u);
  EXPECT_EQ(dialogs->questions[0].title, QStringLiteral("File Deleted on Disk"));
  EXPECT_FALSE(QFileInfo::exists(file)) << "nothing written on No";
  dialogs->yes_no_answer = true;
  w.window_commands().save_file();
  EXPECT_EQ(project.read(QStringLiteral("gone.py")), "gone\n");
  EXPECT_FALSE(w.editor_dirty());
  EXPECT_EQ(w.editor_label->text(), QStringLiteral("EDITOR"));
}

}  // namespace
}  // namespace zelo::test::window
