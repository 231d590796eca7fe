// Unsaved text in the real window: every road that would drop the editor's
// text asks Save / Discard / Cancel; Cancel keeps everything as it was, Save
// writes the file first (an untitled buffer asks for a name inside the
// project), Discard goes on. The editor header marks unsaved text.
#include <QCloseEvent>
#include <QTest>
#include <functional>

#include "project_fixture.h"
#include "ui/window/window_commands.h"

namespace zelo::test::window {
namespace {

using ui::dialogs::SaveChoice;

class UnsavedEditsTest : public ProjectWindowTest {
 protected:
  ui::window::WindowCommands& commands() const { return window->window_commands(); }

  // The open main.py with typed, unsaved text in front of it.
  QString edited_file() {
    const QString file = open_project_file(QStringLiteral("main.py"), "print('disk')\n");
    QTest::keyClicks(window->editor_text, QStringLiteral("x = 1  # typed "));
    EXPECT_TRUE(window->editor_text->document()->isModified());
    return file;
  }
  static constexpr const char* kTyped = "x = 1  # typed print('disk')\n";
};

// Each road that replaces or drops the editor's text, and how to tell it
// went ahead.
struct Road {
  const char* name;
  std::function<void(ui::window::MainWindow&)> run;
  std::function<bool(ui::window::MainWindow&)> went_ahead;
};

TEST_F(UnsavedEditsTest, EveryRoadAsksAndCancelKeepsSaveWritesDiscardDrops) {
  using W = ui::window::MainWindow;
  const QString other = project.file(QStringLiteral("other.py"));
  const Road roads[] = {
      {"File > Exit", [](W& w) { w.window_commands().quit_app(); }, [](W& w) { return w.isHidden(); }},
      {"New File", [](W& w) { w.window_commands().new_file(); }, [](W& w) { return !w.current_file().has_value(); }},
      {"opening another file",
       [this, other](W& w) {
         project.write(QStringLiteral("other.py"), "other\n");
         w._on_file_select(other);
       },
       [other](W& w) { return w.current_file() == other; }},
      {"Close Folder", [](W& w) { w.window_commands()._close_folder(); },
       [](W& w) { return !w.file_manager()->root_path().has_value(); }},
  };
  for (const Road& road : roads) {
    for (const SaveChoice choice : {SaveChoice::Cancel, SaveChoice::Save, SaveChoice::Discard}) {
      SCOPED_TRACE(std::string(road.name) + " / " + std::to_string(static_cast<int>(choice)));
      // A fresh window for each answer: Exit ends the one it ran in.
      window.reset();
      now_ms = 0;
      session = std::make_shared<CountingSessionHooks>();
      options.session = session;
      dialogs->questions.clear();
      dialogs->save_choice = choice;
      auto& w = ready_window();
      const QString file = edited_file();
      road.run(w);
      ASSERT_EQ(dialogs->questions.size(), 1u);
      EXPECT_EQ(dialogs->questions[0].title, QStringLiteral("Unsaved Changes"));
      EXPECT_EQ(dialogs->questions[0].text, QStringLiteral("main.py has unsaved changes. Save them?"));
      if (choice == SaveChoice::Cancel) {
        EXPECT_FALSE(road.went_ahead(w));
        EXPECT_EQ(w.current_file(), file);
        EXPECT_EQ(editor_text(), QString::fromLatin1(kTyped));
        EXPECT_TRUE(w.editor_text->document()->isModified());
        EXPECT_EQ(project.read(QStringLiteral("main.py")), "print('disk')\n");
        EXPECT_FALSE(w.isHidden());
      } else {
        EXPECT_TRUE(road.went_ahead(w));
        EXPECT_EQ(project.read(QStringLiteral("main.py")),
                  choice == SaveChoice::Save ? QByteArray(kTyped) : QByteArray("print('disk')\n"));
      }
    }
  }
}

// Closing the window by its frame is the same question; Cancel ignores the
// close event.
TEST_F(UnsavedEditsTest, TheWindowsCloseEventIsIgnoredOnCancel) {
  auto& w = ready_window();
  edited_file();
  const int saves = session->saves;
  QCloseEvent cancelled;
  QCoreApplication::sendEvent(&w, &cancelled);
  EXPECT_FALSE(cancelled.isAccepted());
  EXPECT_EQ(session->saves, saves);
  EXPECT_EQ(editor_text(), QString::fromLatin1(kTyped));

  dialogs->save_choice = SaveChoice::Save;
  QCloseEvent accepted;
  QCoreApplication::sendEvent(&w, &accepted);
  EXPECT_TRUE(accepted.isAccepted());
  EXPECT_EQ(project.read(QStringLiteral("main.py")), kTyped);
  EXPECT_EQ(session->saves, saves + 1);
}

// Without edits nothing is asked anywhere.
TEST_F(UnsavedEditsTest, NothingIsAskedWithoutEdits) {
  auto& w = ready_window();
  open_project_file(QStringLiteral("main.py"), "print('disk')\n");
  commands().new_file();
  w._on_file_select(project.write(QStringLiteral("b.py"), "b\n"));
  commands()._close_folder();
  EXPECT_TRUE(dialogs->questions.empty());
}

// Clear All Data asks about the text first; Cancel there ends the command
// before its own question.
TEST_F(UnsavedEditsTest, ClearAllDataAsksAboutTheTextFirst) {
  auto& w = ready_window();
  edited_file();
  w.clear_all_data();
  ASSERT_EQ(dialogs->questions.size(), 1u);
  EXPECT_EQ(dialogs->questions[0].title, QStringLiteral("Unsaved Changes"));
  EXPECT_FALSE(w.restart_pending());
  EXPECT_EQ(editor_text(), QString::fromLatin1(kTyped));
}

// A save that does not happen (the name chooser cancelled) keeps the window
// and the text, as Cancel would.
TEST_F(UnsavedEditsTest, SaveOfAnUntitledBufferWhoseNameIsNotGivenKeepsEverything) {
  auto& w = ready_window();
  ASSERT_TRUE(w._activate_project_root(project.path()));
  QTest::keyClicks(w.editor_text, QStringLiteral("draft"));
  dialogs->save_choice = SaveChoice::Save;
  dialogs->chosen = std::nullopt;
  commands().quit_app();
  ASSERT_EQ(dialogs->questions.size(), 1u);
  EXPECT_EQ(dialogs->questions[0].text, QStringLiteral("Untitled has unsaved changes. Save them?"));
  ASSERT_EQ(dialogs->new_file_requests.size(), 1u);
  EXPECT_FALSE(w.isHidden());
  EXPECT_EQ(editor_text(), QStringLiteral("draft"));
}

// Ctrl+S on a new buffer asks for a name in the project and writes there;
// outside the project nothing is written and the buffer stays untitled.
TEST_F(UnsavedEditsTest, SaveOnAnUntitledBufferAsksANameInsideTheProject) {
  auto& w = ready_window();
  commands().save_file();
  EXPECT_EQ(status_text(), QStringLiteral("Open a project folder to save this file"));
  EXPECT_TRUE(dialogs->new_file_requests.empty());

  ASSERT_TRUE(w._activate_project_root(project.path()));
  QTest::keyClicks(w.editor_text, QStringLiteral("print('new')"));
  TempDir elsewhere;
  dialogs->chosen = elsewhere.file(QStringLiteral("out.py"));
  commands().save_file();
  EXPECT_FALSE(elsewhere.exists(QStringLiteral("out.py")));
  EXPECT_EQ(w.current_file(), std::nullopt);

  dialogs->chosen = project.file(QStringLiteral("new.py"));
  commands().save_file();
  ASSERT_EQ(dialogs->new_file_requests.size(), 2u);
  EXPECT_EQ(dialogs->new_file_requests[1].text, project.path() + "|txt") << "the chooser starts in the project";
  EXPECT_EQ(project.read(QStringLiteral("new.py")), "print('new')");
  EXPECT_EQ(w.current_file(), project.file(QStringLiteral("new.py")));
  EXPECT_FALSE(w.editor_text->document()->isModified());
}

TEST_F(UnsavedEditsTest, TheEditorHeaderMarksUnsavedText) {
  auto& w = ready_window();
  open_project_file(QStringLiteral("main.py"), "print('disk')\n");
  EXPECT_EQ(w.editor_label->text(), QStringLiteral("EDITOR"));
  QTest::keyClicks(w.editor_text, QStringLiteral("y"));
  EXPECT_EQ(w.editor_label->text(), QStringLiteral("EDITOR ●"));
  EXPECT_EQ(w.editor_label->toolTip(), QStringLiteral("Unsaved changes"));
  commands().save_file();
  EXPECT_EQ(w.editor_label->text(), QStringLiteral("EDITOR"));
  EXPECT_EQ(w.editor_label->toolTip(), QString());
}

}  // namespace
}  // namespace zelo::test::window
