// The open file and the project folder against the disk, in the real
// window: a save never overwrites a change made there without asking (and
// writes nothing before the answer), the application's own writes ask
// nothing, the project's watcher keeps the explorer and the editor in step
// with other programs, and a project folder that disappears is reported.
#include <QAction>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QTest>
#include <QTextCursor>
#include <QTreeView>
#include <functional>

#include "core/engine/ai_engine.h"
#include "core/workspace/open_document.h"
#include "ui/panels/panel_manager.h"
#include "project_fixture.h"
#include "ui/panels/explorer_model.h"
#include "ui/window/menu_bar.h"
#include "ui/window/window_commands.h"

namespace zelo::test::window {
namespace {

using ui::dialogs::DiskChangeChoice;

// Records what is on disk at the moment a question is asked: nothing may be
// written before the user answers.
class DiskAtQuestion {
 public:
  DiskAtQuestion(RecordingDialogs& dialogs, const TempDir& project, const QString& relative) {
    dialogs.on_question = [this, &project, relative] { seen.push_back(project.read(relative)); };
  }
  std::vector<QByteArray> seen;
};

class DiskChangesTest : public ProjectWindowTest {
 public:
  // The cases of a table act on the project through it.
  using ProjectWindowTest::project;

 protected:
  void advance_by(int ms) { advance_to(now_ms + ms); }
  bool shown_in_explorer(const QString& path) const { return window->sidebar->model->index_of(path).isValid(); }
  // Writes over the file's own bytes, as an editor saving in place does.
  static void rewrite_in_place(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite | QIODevice::Truncate));
    ASSERT_EQ(file.write(bytes), bytes.size());
  }

  // Everything the watcher saw before this call has reached the window: a
  // file made now shows in the explorer only after the events before it
  // (one reader, in order), and the open-file check after them has run.
  void let_watcher_settle() {
    const QString marker = project.write(QStringLiteral("settle-%1.txt").arg(++markers_), "");
    ASSERT_TRUE(follow_until([&] { return shown_in_explorer(marker); })) << chat_text().toStdString();
    advance_by(200);
  }

  // main.py open, the user's unsaved words typed in front of it, and a line
  // appended by another program.
  void edit_then_outside_append() {
    open_project_file(QStringLiteral("main.py"), "print('disk')\n");
    QTest::keyClicks(window->editor_text, QStringLiteral("typed "));
    QFile file(project.file(QStringLiteral("main.py")));
    ASSERT_TRUE(file.open(QIODevice::Append));
    file.write("appended = True\n");
  }
  static constexpr const char* kTyped = "typed print('disk')\n";
  static constexpr const char* kDiskAfterAppend = "print('disk')\nappended = True\n";

  int markers_ = 0;
};

// Each road of a save asks, and nothing is written before the answer.
TEST_F(DiskChangesTest, EverySaveRoadAsksBeforeWritingOverAChangeOnDisk) {
  using W = ui::window::MainWindow;
  struct Road {
    const char* name;
    std::function<void(W&)> save;
  };
  const Road roads[] = {
      {"Ctrl+S", [](W& w) {
         QApplication::setActiveWindow(&w);
         w.editor_text->setFocus();
         QTest::keyClick(w.editor_text, Qt::Key_S, Qt::ControlModifier);
       }},
      {"File > Save",
       [](W& w) {
         for (QAction* a : w.menu_bar->category_menu(QStringLiteral("File"))->actions())
           if (a->text().section(QLatin1Char('\t'), 0, 0) == QLatin1String("Save")) a->trigger();
       }},
      {"the editor header's Save", [](W& w) { w.editor_save_btn->click(); }},
      {"Save As onto the open file", [this](W& w) {
         dialogs->chosen = project.file(QStringLiteral("main.py"));
         w.window_commands().save_file_as();
       }},
  };
  for (const Road& road : roads) {
    SCOPED_TRACE(road.name);
    window.reset();
    now_ms = 0;
    dialogs->questions.clear();
    dialogs->disk_change_choice = DiskChangeChoice::Cancel;
    auto& w = ready_window();
    edit_then_outside_append();
    DiskAtQuestion at_question(*dialogs, project, QStringLiteral("main.py"));
    road.save(w);
    ASSERT_EQ(dialogs->questions.size(), 1u);
    EXPECT_EQ(dialogs->questions[0].title, QStringLiteral("File Changed on Disk"));
    EXPECT_TRUE(dialogs->questions[0].text.startsWith(QStringLiteral("main.py was changed on disk")));
    ASSERT_EQ(at_question.seen.size(), 1u);
    EXPECT_EQ(at_question.seen[0], kDiskAfterAppend) << "nothing written before the answer";
    EXPECT_EQ(project.read(QStringLiteral("main.py")), kDiskAfterAppend) << "Cancel writes nothing";
    EXPECT_EQ(editor_text(), kTyped);
    EXPECT_TRUE(w.editor_text->document()->isModified());
    EXPECT_EQ(status_text(), QStringLiteral("Not saved: main.py"));
    dialogs->on_question = nullptr;
  }
}

// What each answer does.
TEST_F(DiskChangesTest, EachAnswerToTheQuestionKeepsWhatItSays) {
  struct Case {
    DiskChangeChoice choice;
    QByteArray on_disk;
    QString in_editor;
    bool modified;
    QString status;
  };
  const Case cases[] = {
      {DiskChangeChoice::Overwrite, kTyped, kTyped, false, QStringLiteral("Saved: main.py")},
      {DiskChangeChoice::Reload, kDiskAfterAppend, kDiskAfterAppend, false, QStringLiteral("Reloaded: main.py")},
      {DiskChangeChoice::Cancel, kDiskAfterAppend, kTyped, true, QStringLiteral("Not saved: main.py")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.choice));
    window.reset();
    now_ms = 0;
    dialogs->questions.clear();
    dialogs->disk_change_choice = c.choice;
    auto& w = ready_window();
    edit_then_outside_append();
    w.window_commands().save_file();
    ASSERT_EQ(dialogs->questions.size(), 1u);
    EXPECT_EQ(project.read(QStringLiteral("main.py")), c.on_disk);
    EXPECT_EQ(editor_text(), c.in_editor);
    EXPECT_EQ(w.editor_text->document()->isModified(), c.modified);
    EXPECT_EQ(status_text(), c.status);

    if (c.choice == DiskChangeChoice::Reload) {
      // The edits are one undo step back, and count as unsaved again there.
      EXPECT_EQ(last_line(), QString::fromUtf8("📁 main.py reloaded from disk; your edits are one undo step back "
                                               "(Ctrl+Z)."));
      w.editor_text->undo();
      EXPECT_EQ(editor_text(), kTyped);
      EXPECT_TRUE(w.editor_dirty());
      w.editor_text->redo();
      EXPECT_FALSE(w.editor_dirty());
    }
    // Once settled, the next save asks nothing; after Cancel it asks again.
    w.window_commands().save_file();
    EXPECT_EQ(dialogs->questions.size(), c.choice == DiskChangeChoice::Cancel ? 2u : 1u);
  }
}

// The editor's text replaced while the question is open (a model's write
// shown by the window's timers): Overwrite was an answer about the other
// text, so nothing is written and the chat says why.
TEST_F(DiskChangesTest, AnOverwriteAboutATextReplacedMeanwhileWritesNothing) {
  dialogs->disk_change_choice = DiskChangeChoice::Overwrite;
  auto& w = ready_window();
  edit_then_outside_append();
  dialogs->on_question = [&] { w.editor_text->setPlainText(QStringLiteral("shown meanwhile\n")); };
  w.window_commands().save_file();
  dialogs->on_question = nullptr;
  ASSERT_EQ(dialogs->questions.size(), 1u);
  EXPECT_EQ(project.read(QStringLiteral("main.py")), QByteArray(kDiskAfterAppend));
  EXPECT_EQ(last_line(), QString::fromUtf8("⚠️ main.py changed in the editor while the question was open: nothing "
                                           "was saved."));
}

// An answer is carried out only while what it was about still holds: a
// disk that changed while the question was open is asked about again (the
// new question says what is there now); a text that changed in the editor
// meanwhile is not written, and the close question is asked again.
TEST_F(DiskChangesTest, AQuestionIsAskedAgainWhenWhatItAskedAboutChangedMeanwhile) {
  using W = ui::window::MainWindow;
  struct Case {
    const char* why;
    // Before the road: the disk (or editor) made so.
    std::function<void(DiskChangesTest&)> before;
    // Runs while the first question is open.
    std::function<void(DiskChangesTest&, W&)> meanwhile;
    std::function<void(W&)> road;
    QStringList titles;
    QByteArray on_disk;
  };
  const Case cases[] = {
      {"deleted on disk; another program created it while \"write it again?\" was open",
       [](DiskChangesTest& t) { ASSERT_TRUE(QFile::remove(t.project.file(QStringLiteral("main.py")))); },
       [](DiskChangesTest& t, W&) { t.project.write(QStringLiteral("main.py"), "created meanwhile\n"); },
       [](W& w) { w.window_commands().save_file(); },
       {QStringLiteral("File Deleted on Disk"), QStringLiteral("File Changed on Disk")}, "created meanwhile\n"},
      {"changed on disk; written again while Overwrite was being chosen",
       [](DiskChangesTest& t) { t.project.write(QStringLiteral("main.py"), "theirs\n"); },
       [](DiskChangesTest& t, W&) { t.project.write(QStringLiteral("main.py"), "theirs, newer\n"); },
       [](W& w) { w.window_commands().save_file(); },
       {QStringLiteral("File Changed on Disk"), QStringLiteral("File Changed on Disk")}, "theirs, newer\n"},
      {"the editor's text changed while the close question was open",
       [](DiskChangesTest&) {},
       [](DiskChangesTest&, W& w) { QTextCursor(w.editor_text->document()).insertText(QStringLiteral("meanwhile ")); },
       [](W& w) { w.window_commands().quit_app(); },
       {QStringLiteral("Unsaved Changes"), QStringLiteral("Unsaved Changes")}, "print('disk')\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    window.reset();
    now_ms = 0;
    dialogs->questions.clear();
    // Overwrite / yes / Save at the first question; Cancel at the second.
    dialogs->yes_no_answer = true;
    dialogs->disk_change_choice = DiskChangeChoice::Overwrite;
    dialogs->save_choice = ui::dialogs::SaveChoice::Save;
    auto& w = ready_window();
    open_project_file(QStringLiteral("main.py"), "print('disk')\n");
    QTest::keyClicks(w.editor_text, QStringLiteral("typed "));
    c.before(*this);
    dialogs->on_question = [&] {
      if (dialogs->questions.size() == 1) {
        c.meanwhile(*this, w);
        return;
      }
      dialogs->yes_no_answer = false;
      dialogs->disk_change_choice = DiskChangeChoice::Cancel;
      dialogs->save_choice = ui::dialogs::SaveChoice::Cancel;
    };
    c.road(w);
    dialogs->on_question = nullptr;
    QStringList titles;
    for (const auto& q : dialogs->questions) titles << q.title;
    EXPECT_EQ(titles, c.titles);
    EXPECT_EQ(project.read(QStringLiteral("main.py")), c.on_disk) << "nothing written on an answer about another state";
    EXPECT_FALSE(w.closing());
    EXPECT_TRUE(w.editor_dirty());
  }
}

// A save over an unchanged file, and the application's own write of the open
// file (the model's tool call through the gateway) into a clean editor, ask
// nothing: the editor shows what the model wrote and takes it as loaded.
// Over unsaved edits the model's write replaces nothing: the edits stay,
// the user is told who wrote the file, and the save asks.
TEST_F(DiskChangesTest, TheModelWritingTheOpenFileNeverReplacesUnsavedEdits) {
  auto& w = ready_window();
  const QString file = open_project_file(QStringLiteral("app.py"), "v = 1\n");
  QTest::keyClicks(w.editor_text, QStringLiteral("# mine "));
  w.window_commands().save_file();
  EXPECT_TRUE(dialogs->questions.empty());
  EXPECT_EQ(project.read(QStringLiteral("app.py")), "# mine v = 1\n");

  // Clean editor: shown as written, nothing said about it.
  const QString before = chat_text();
  ASSERT_TRUE(w.file_manager()->write_file(file, QStringLiteral("v = 2  # by the model\n")));
  w._open_last_modified_file(file);
  ASSERT_TRUE(finish_disk_check());
  EXPECT_EQ(editor_text(), "v = 2  # by the model\n");
  EXPECT_FALSE(w.editor_text->document()->isModified());
  EXPECT_EQ(chat_text(), before);

  // Over unsaved edits: the edits stay as they are, still unsaved; the
  // header and the chat say the model changed the file.
  QTest::keyClicks(w.editor_text, QStringLiteral("# again "));
  ASSERT_TRUE(w.file_manager()->write_file(file, QStringLiteral("v = 3  # by the model\n")));
  w._open_last_modified_file(file);
  ASSERT_TRUE(finish_disk_check());
  EXPECT_EQ(editor_text(), "# again v = 2  # by the model\n");
  EXPECT_TRUE(w.editor_text->document()->isModified());
  EXPECT_TRUE(w.editor_dirty());
  EXPECT_EQ(w.editor_label->text(), QString::fromUtf8("EDITOR ● changed on disk"));
  EXPECT_EQ(last_line(), QString::fromUtf8("⚠️ app.py was changed on disk by the assistant. Your unsaved edits are "
                                           "kept; Save will ask before it overwrites that change."));

  // Keeping the user's own text over the model's is the user's choice.
  dialogs->disk_change_choice = DiskChangeChoice::Overwrite;
  w.window_commands().save_file();
  ASSERT_EQ(dialogs->questions.size(), 1u);
  EXPECT_TRUE(dialogs->questions[0].text.startsWith(QStringLiteral("app.py was changed on disk by the assistant")));
  EXPECT_EQ(project.read(QStringLiteral("app.py")), "# again v = 2  # by the model\n");
  EXPECT_TRUE(workspace::disk_agrees(*w.open_document().record()));
  EXPECT_EQ(w.editor_label->text(), QStringLiteral("EDITOR"));
  dialogs->questions.clear();

  // Written among other files, with only the explorer refreshed after the
  // batch (no watcher runs in this window): shown all the same.
  ASSERT_TRUE(w.file_manager()->write_file(file, QStringLiteral("v = 4  # by the model\n")));
  ASSERT_TRUE(w.file_manager()->write_file(project.file(QStringLiteral("other.py")), QStringLiteral("o = 1\n")));
  EXPECT_FALSE(workspace::disk_agrees(*w.open_document().record()));
  w.agent_ui().refresh_sidebar();
  poster->run_all();
  ASSERT_TRUE(finish_disk_check());
  EXPECT_EQ(editor_text(), "v = 4  # by the model\n");
  EXPECT_TRUE(workspace::disk_agrees(*w.open_document().record()));
  EXPECT_TRUE(dialogs->questions.empty());
}

// With the watcher: files made and removed by other programs show in the
// explorer without a Refresh; the open file follows the disk when it has no
// unsaved edits, and the user is told (once) when it has.
TEST_F(DiskChangesTest, TheWatcherKeepsTheExplorerAndTheEditorInStep) {
  options.watch_project_files = true;
  auto& w = ready_window();
  open_project_file(QStringLiteral("src/app.py"), "a = 1\n");
  const QString doomed = project.write(QStringLiteral("old.txt"), "x");
  w._refresh_sidebar_safe();
  ASSERT_NE(w.file_watcher(), nullptr) << "started with the project";
  ASSERT_TRUE(shown_in_explorer(doomed));
  // The user has opened the folder src in the explorer.
  const QModelIndex src = w.sidebar->model->index_of(project.file(QStringLiteral("src")));
  ASSERT_TRUE(src.isValid());
  w.sidebar->model->fetchMore(src);
  w.sidebar->tree->expand(src);

  const QString made = project.write(QStringLiteral("made_by_a_shell.py"), "print(1)\n");
  const QString inside = project.write(QStringLiteral("src/made_too.py"), "print(2)\n");
  ASSERT_TRUE(QFile::remove(doomed));
  EXPECT_TRUE(follow_until([&] {
    return shown_in_explorer(made) && shown_in_explorer(inside) && !shown_in_explorer(doomed);
  }));
  EXPECT_TRUE(w.sidebar->tree->isExpanded(w.sidebar->model->index_of(project.file(QStringLiteral("src")))))
      << "the open folder stays open";
  const QString renamed = project.file(QStringLiteral("renamed.py"));
  ASSERT_TRUE(QFile::rename(made, renamed));
  EXPECT_TRUE(follow_until([&] { return shown_in_explorer(renamed) && !shown_in_explorer(made); }));

  // No unsaved edits: reloaded.
  project.write(QStringLiteral("src/app.py"), "a = 2  # by another editor\n");
  EXPECT_TRUE(follow_until([&] { return editor_text() == QStringLiteral("a = 2  # by another editor\n"); }))
      << chat_text().toStdString();
  EXPECT_FALSE(w.editor_text->document()->isModified());
  EXPECT_TRUE(chat_text().contains(QString::fromUtf8("📁 File auto-reloaded: app.py")));

  // Unsaved edits: kept, the user told once, and the save asks.
  advance_by(600);  // past the watcher's per-file pause between events
  QTest::keyClicks(w.editor_text, QStringLiteral("# mine "));
  project.write(QStringLiteral("src/app.py"), "a = 3\n");
  const QString told = QStringLiteral("app.py was changed on disk by another program");
  EXPECT_TRUE(follow_until([&] { return chat_text().contains(told); })) << chat_text().toStdString();
  advance_by(600);
  project.write(QStringLiteral("src/app.py"), "a = 4\n");
  let_watcher_settle();
  EXPECT_EQ(chat_text().count(told), 1) << "told once";
  EXPECT_EQ(editor_text(), "# mine a = 2  # by another editor\n");
  w.window_commands().save_file();
  ASSERT_EQ(dialogs->questions.size(), 1u);
  EXPECT_EQ(project.read(QStringLiteral("src/app.py")), "a = 4\n");
}

// The window's own save and the model's writes are no outside change: no
// reload line, no warning, once every event they caused has arrived.
TEST_F(DiskChangesTest, OwnWritesDoNotEchoAsOutsideChanges) {
  options.watch_project_files = true;
  auto& w = ready_window();
  const QString file = open_project_file(QStringLiteral("app.py"), "v = 1\n");
  QTest::keyClicks(w.editor_text, QStringLiteral("# saved "));
  w.window_commands().save_file();
  let_watcher_settle();

  advance_by(600);
  QTest::keyClicks(w.editor_text, QStringLiteral("# unsaved "));
  // The model's write while the user types: named as the model's, the
  // typing kept, no question yet (the turn's own road to the editor may
  // come later).
  ASSERT_TRUE(w.file_manager()->write_file(file, QStringLiteral("v = 2  # by the model\n")));
  const QString told = QStringLiteral("app.py was changed on disk by the assistant");
  EXPECT_TRUE(follow_until([&] { return chat_text().contains(told); })) << chat_text().toStdString();
  let_watcher_settle();
  EXPECT_EQ(chat_text().count(told), 1);
  EXPECT_FALSE(chat_text().contains(QStringLiteral("auto-reloaded"))) << chat_text().toStdString();
  EXPECT_FALSE(chat_text().contains(QStringLiteral("by another program"))) << chat_text().toStdString();
  EXPECT_TRUE(dialogs->questions.empty());
  EXPECT_EQ(editor_text(), "# saved # unsaved v = 1\n") << "the typing stays";
  EXPECT_TRUE(w.editor_dirty());
}

// Deleted on disk by another program: the text stays, marked; the next save
// asks, and writes the file again on yes.
TEST_F(DiskChangesTest, AnOpenFileDeletedOutsideIsMarkedAndItsSaveAsks) {
  options.watch_project_files = true;
  auto& w = ready_window();
  const QString file = open_project_file(QStringLiteral("notes.md"), "# notes\n");
  ASSERT_TRUE(QFile::remove(file));
  EXPECT_TRUE(follow_until([&] { return w.editor_dirty() && !shown_in_explorer(file); }));
  EXPECT_EQ(w.current_file(), file);
  EXPECT_EQ(editor_text(), "# notes\n");
  EXPECT_EQ(w.editor_label->text(), QString::fromUtf8("EDITOR ● deleted on disk"));
  EXPECT_FALSE(shown_in_explorer(file));

  dialogs->yes_no_answer = true;
  w.editor_save_btn->click();
  ASSERT_EQ(dialogs->questions.size(), 1u);
  EXPECT_EQ(dialogs->questions[0].title, QStringLiteral("File Deleted on Disk"));
  EXPECT_EQ(project.read(QStringLiteral("notes.md")), "# notes\n");
  EXPECT_FALSE(w.editor_dirty());
  EXPECT_TRUE(follow_until([&] { return shown_in_explorer(file); }));
}

// Another program's atomic save under unsaved edits (vim renames the file
// to a backup, writes it anew and deletes the backup) is a change of the
// file: the editor stays on its name with the edits, the user is told, and
// Save asks and writes the file itself, never the backup's name. A rename
// by another program that stays one is not followed either: the file is
// deleted at the editor's path, and its save asks naming that path.
TEST_F(DiskChangesTest, AnAtomicSaveFromOutsideIsAChangeNotARename) {
  options.watch_project_files = true;
  auto& w = ready_window();
  const QString file = open_project_file(QStringLiteral("util.py"), "u = 1\n");
  QTest::keyClicks(w.editor_text, QStringLiteral("# mine "));
  const QString backup = file + QStringLiteral("~");
  ASSERT_TRUE(QFile::rename(file, backup));
  project.write(QStringLiteral("util.py"), "u = 2  # by vim\n");
  ASSERT_TRUE(QFile::remove(backup));
  const QString told = QStringLiteral("util.py was changed on disk by another program");
  EXPECT_TRUE(follow_until([&] { return chat_text().contains(told); })) << chat_text().toStdString();
  let_watcher_settle();
  EXPECT_EQ(w.current_file(), file);
  EXPECT_EQ(editor_text(), "# mine u = 1\n");
  EXPECT_FALSE(chat_text().contains(QStringLiteral("was deleted on disk"))) << chat_text().toStdString();
  EXPECT_EQ(w.editor_label->text(), QString::fromUtf8("EDITOR ● changed on disk"));

  dialogs->disk_change_choice = DiskChangeChoice::Overwrite;
  w.window_commands().save_file();
  ASSERT_EQ(dialogs->questions.size(), 1u);
  EXPECT_EQ(dialogs->questions[0].title, QStringLiteral("File Changed on Disk"));
  EXPECT_EQ(project.read(QStringLiteral("util.py")), "# mine u = 1\n");
  EXPECT_FALSE(project.exists(QStringLiteral("util.py~")));

  let_watcher_settle();
  const QString renamed = project.file(QStringLiteral("lib.py"));
  ASSERT_TRUE(QFile::rename(file, renamed));
  EXPECT_TRUE(follow_until([&] { return chat_text().contains(QStringLiteral("util.py was deleted on disk")); }))
      << chat_text().toStdString();
  let_watcher_settle();
  EXPECT_EQ(w.current_file(), file) << "another program's rename is not followed";
  EXPECT_EQ(w.editor_label->text(), QString::fromUtf8("EDITOR ● deleted on disk"));
  EXPECT_TRUE(w.editor_dirty()) << "the text is nowhere else at this path";
  dialogs->questions.clear();
  dialogs->yes_no_answer = false;
  w.window_commands().save_file();
  ASSERT_EQ(dialogs->questions.size(), 1u);
  EXPECT_EQ(dialogs->questions[0].title, QStringLiteral("File Deleted on Disk"));
  EXPECT_TRUE(dialogs->questions[0].text.contains(file)) << "names the file it would write";
  EXPECT_FALSE(project.exists(QStringLiteral("util.py")));
  EXPECT_EQ(project.read(QStringLiteral("lib.py")), "# mine u = 1\n") << "the renamed file is left alone";
}

// An open file reached through a link is watched at the file the link
// names (the project's watcher reports that file's changes under its own
// name, never the link's): another program rewriting it in place is shown
// (no edits) or told (under edits), as for any open file.
TEST_F(DiskChangesTest, ALinkedOpenFileIsWatchedAtTheFileItNames) {
  options.watch_project_files = true;
  auto& w = ready_window();
  open_project_file(QStringLiteral("main.py"), "m = 1\n");
  const QString target = project.write(QStringLiteral("vendor/shared.py"), "s = 1\n");
  const QString link = project.file(QStringLiteral("shared.py"));
  ASSERT_TRUE(QFile::link(target, link));
  w._on_file_select(link);
  ASSERT_EQ(editor_text(), "s = 1\n");
  const auto events_then = [&](const std::function<bool()>& done) {
    return follow_until([&] {
      QCoreApplication::processEvents();
      return done();
    });
  };
  rewrite_in_place(target, "s = 2\n");
  EXPECT_TRUE(events_then([&] { return editor_text() == QStringLiteral("s = 2\n"); })) << chat_text().toStdString();
  EXPECT_TRUE(chat_text().contains(QStringLiteral("File auto-reloaded: shared.py")));

  QTest::keyClicks(w.editor_text, QStringLiteral("# mine "));
  rewrite_in_place(target, "s = 3\n");
  EXPECT_TRUE(events_then(
      [&] { return chat_text().contains(QStringLiteral("shared.py was changed on disk by another program")); }))
      << chat_text().toStdString();
  EXPECT_EQ(editor_text(), "# mine s = 2\n") << "the edits stay";
  EXPECT_EQ(w.current_file(), link);
}

// A file replaced by a folder of the same name: the explorer shows the
// folder, and the open file is gone from disk (its text kept, marked).
TEST_F(DiskChangesTest, AFileReplacedByAFolderShowsAsAFolder) {
  options.watch_project_files = true;
  auto& w = ready_window();
  const QString file = open_project_file(QStringLiteral("data"), "d = 1\n");
  QTest::keyClicks(w.editor_text, QStringLiteral("# mine "));
  w._refresh_sidebar_safe();
  ASSERT_TRUE(shown_in_explorer(file));
  ASSERT_FALSE(w.sidebar->model->is_folder(w.sidebar->model->index_of(file)));
  ASSERT_TRUE(QFile::remove(file));
  ASSERT_TRUE(QDir().mkdir(file));
  project.write(QStringLiteral("data/inside.txt"), "i\n");
  EXPECT_TRUE(follow_until([&] { return w.sidebar->model->is_folder(w.sidebar->model->index_of(file)); }));
  EXPECT_TRUE(follow_until([&] { return w.editor_label->text() == QString::fromUtf8("EDITOR ● deleted on disk"); }))
      << chat_text().toStdString();
  EXPECT_EQ(editor_text(), "# mine d = 1\n");
}

// A checkout deletes the open file and writes it again at once: its
// Problems rows stay (the editor's text still has the error) and the header
// says changed, not deleted. Seen gone, the rows go and the header says so;
// back on disk, the rows are checked again at once and the mark goes.
TEST_F(DiskChangesTest, ProblemsOfAFileDeletedAndWrittenAgainAreCheckedAgain) {
  options.watch_project_files = true;
  auto& w = ready_window();
  const QString file = open_project_file(QStringLiteral("calc.py"), "def f(:\n");
  const auto rows = [&] { return w.bottom_panel_manager()->problems().size(); };
  // No check due or running: what changes the rows below is the disk.
  const auto checks_quiet = [&] {
    const auto& checks = w.diagnostics_controller();
    return !checks.buffer_pass_pending() && !checks.tools_pass_pending() && !checks.checks_running();
  };
  ASSERT_TRUE(advance_until([&] { return rows() == 1u; }));
  w.editor_text->moveCursor(QTextCursor::End);
  QTest::keyClicks(w.editor_text, QStringLiteral("x = 1"));
  ASSERT_TRUE(advance_until([&] { return rows() == 1u && checks_quiet(); }));

  ASSERT_TRUE(QFile::remove(file));
  project.write(QStringLiteral("calc.py"), "def f(:\n    pass\n");
  let_watcher_settle();
  EXPECT_EQ(rows(), 1u) << "not \"No problems.\" over a real error";
  EXPECT_EQ(w.editor_label->text(), QString::fromUtf8("EDITOR ● changed on disk"));

  ASSERT_TRUE(advance_until([&] { return rows() == 1u && checks_quiet(); }));
  advance_by(600);
  ASSERT_TRUE(QFile::remove(file));
  EXPECT_TRUE(follow_until([&] { return w.editor_label->text() == QString::fromUtf8("EDITOR ● deleted on disk"); }));
  EXPECT_TRUE(advance_until([&] { return rows() == 0u; }));
  advance_by(600);
  project.write(QStringLiteral("calc.py"), "def f(:\n    pass\n");
  EXPECT_TRUE(follow_until([&] { return w.editor_label->text() != QString::fromUtf8("EDITOR ● deleted on disk"); }));
  EXPECT_TRUE(advance_until([&] { return rows() == 1u; })) << "checked again at once";
  EXPECT_EQ(w.editor_label->text(), QString::fromUtf8("EDITOR ● changed on disk"));
  EXPECT_EQ(editor_text(), "def f(:\nx = 1");
}

// The project folder renamed while open: the watcher notices, the explorer
// empties, the window says so and a running turn stops with that reason; a
// request is not sent meanwhile. Back under its name, it is taken up again.
TEST_F(DiskChangesTest, AVanishedProjectFolderIsReported) {
  options.watch_project_files = true;
  auto& w = ready_window();
  const QString file = open_project_file(QStringLiteral("app.py"), "a = 1\n");
  ASSERT_TRUE(shown_in_explorer(file));
  // A turn on its way (as the send road leaves the window while it runs).
  w._chat_input_locked = true;
  w.set_stop_button_visible(true);
  w.services().ai_engine().stop_event.clear();

  const QString moved = project.path() + QStringLiteral("-renamed");
  ASSERT_TRUE(QDir().rename(project.path(), moved));
  EXPECT_TRUE(follow_until([&] { return w.missing_project_folder().has_value(); })) << chat_text().toStdString();
  ASSERT_TRUE(finish_disk_check());
  EXPECT_EQ(w.missing_project_folder(), project.path());
  EXPECT_FALSE(shown_in_explorer(file));
  EXPECT_EQ(w.sidebar->header->text(), QStringLiteral("Folder missing"));
  EXPECT_EQ(w.file_watcher(), nullptr);
  EXPECT_TRUE(w.services().ai_engine().stop_event.is_set());
  EXPECT_TRUE(w.stop_chat_btn->isHidden());
  poster->run_all();
  const QString text = chat_text();
  EXPECT_TRUE(text.contains(QStringLiteral("The project folder is gone (renamed or deleted): ") + project.path()));
  EXPECT_TRUE(text.contains(QStringLiteral("AI generation stopped: the project folder is gone"))) << text.toStdString();
  EXPECT_FALSE(text.contains(QStringLiteral("completed successfully")));
  EXPECT_EQ(editor_text(), "a = 1\n") << "the open file's text stays";
  EXPECT_TRUE(w.editor_dirty());

  w._chat_input_locked = false;
  w.chat_entry->set_input_text(QStringLiteral("add a test"));
  w._send_chat();
  EXPECT_TRUE(last_line().startsWith(QString::fromUtf8("🛑 Not sent: the project folder is gone")));
  EXPECT_EQ(w.chat_entry->toPlainText(), QStringLiteral("add a test"));

  ASSERT_TRUE(QDir().rename(moved, project.path()));
  w._refresh_sidebar_safe();
  ASSERT_TRUE(finish_disk_check());
  EXPECT_FALSE(w.missing_project_folder());
  EXPECT_TRUE(shown_in_explorer(file));
  EXPECT_NE(w.file_watcher(), nullptr);
  EXPECT_TRUE(chat_text().contains(QStringLiteral("System: Project folder is back")));
  EXPECT_FALSE(w.editor_dirty()) << "its open file is on disk again, as it was";
  EXPECT_EQ(w.sidebar->header->text(), QStringLiteral("Explorer"));
}

// The open file is hashed on a worker; its answer is acted on only if
// nothing happened meanwhile that it does not know of. Each case deletes the
// open file and holds the answer ("deleted") until the user (or another
// program) has done something: acted on, it would mark a file deleted that
// is there.
TEST_F(DiskChangesTest, AnAnswerAboutAnEarlierStateIsDropped) {
  using W = ui::window::MainWindow;
  struct Case {
    const char* why;
    std::function<void(W&)> in_between;
    QString shown;
    // What the window says about the disk afterwards, if anything.
    QString said;
  };
  const Case cases[] = {
      {"another program wrote it again, and the watcher looked again",
       [this](W& w) {
         project.write(QStringLiteral("app.py"), "v = 2  # by another program\n");
         w.sync_open_file_with_disk(W::DiskSyncTrigger::Watcher);
       },
       QStringLiteral("v = 1\n# mine\n"), QStringLiteral("app.py was changed on disk by another program")},
      {"the user saved it",
       [this](W& w) {
         dialogs->yes_no_answer = true;  // "write it again?"
         w.window_commands().save_file();
       },
       QStringLiteral("v = 1\n# mine\n"), QString()},
      {"the user opened another file",
       [this](W& w) {
         dialogs->save_choice = ui::dialogs::SaveChoice::Discard;
         w._on_file_select(project.write(QStringLiteral("other.py"), "o = 1\n"));
       },
       QStringLiteral("o = 1\n"), QString()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    window.reset();
    now_ms = 0;
    dialogs->questions.clear();
    auto& w = ready_window();
    open_project_file(QStringLiteral("app.py"), "v = 1\n");
    QTextCursor end(w.editor_text->document());
    end.movePosition(QTextCursor::End);
    end.insertText(QStringLiteral("# mine\n"));
    ASSERT_TRUE(QFile::remove(project.file(QStringLiteral("app.py"))));
    const size_t pending = scheduler->pending();
    w.sync_open_file_with_disk(W::DiskSyncTrigger::Watcher);
    // The answer is posted to the UI loop, which has not turned yet.
    ASSERT_TRUE(scheduler->wait_for_pending(pending + 1));
    c.in_between(w);
    ASSERT_TRUE(finish_disk_check());
    EXPECT_FALSE(chat_text().contains(QStringLiteral("was deleted on disk"))) << chat_text().toStdString();
    EXPECT_FALSE(w.open_document().marked_deleted());
    EXPECT_NE(w.editor_label->text(), QString::fromUtf8("EDITOR ● deleted on disk"));
    EXPECT_EQ(editor_text(), c.shown);
    if (c.said.isEmpty()) EXPECT_FALSE(chat_text().contains(QStringLiteral("on disk"))) << chat_text().toStdString();
    else EXPECT_TRUE(chat_text().contains(c.said)) << "the later look is answered";
  }
}

// A window closed while its open file is being hashed stops the hash and
// joins its thread; nothing it would have posted runs.
TEST_F(DiskChangesTest, ClosingTheWindowDuringALookEndsTheHash) {
  auto& w = ready_window();
  open_project_file(QStringLiteral("large.txt"), "small\n");
  project.write(QStringLiteral("large.txt"), QByteArray(32 << 20, 'y'));
  w.sync_open_file_with_disk(ui::window::MainWindow::DiskSyncTrigger::Watcher);
  EXPECT_TRUE(w.open_file_check_pending());
  window.reset();
  advance_by(0);  // whatever the hash might have posted finds no window
}

// Without a watcher (events unavailable) the next access notices.
TEST_F(DiskChangesTest, WithoutTheWatcherTheNextAccessNoticesAMissingFolder) {
  auto& w = ready_window();
  ASSERT_TRUE(w._activate_project_root(project.path()));
  ASSERT_EQ(w.file_watcher(), nullptr);
  ASSERT_TRUE(QDir(project.path()).removeRecursively());
  w._refresh_sidebar_safe();
  EXPECT_EQ(w.missing_project_folder(), project.path());
  EXPECT_TRUE(chat_text().contains(QStringLiteral("The project folder is gone")));
  EXPECT_EQ(chat_text().count(QStringLiteral("The project folder is gone")), 1);
  w._refresh_sidebar_safe();
  EXPECT_EQ(chat_text().count(QStringLiteral("The project folder is gone")), 1) << "said once";
}

// Undo and Redo are the user's own edits and never reload: Ctrl+Z back to
// the saved text over a file another program changed keeps the editor's
// text (the header keeps its mark, the chat offers Reload), a later look
// leaves it too, and Ctrl+Y brings the typing back. Nothing is written.
TEST_F(DiskChangesTest, CtrlZBackToTheSavedTextOverAChangedDiskThenCtrlYBringsTheTypingBack) {
  using W = ui::window::MainWindow;
  auto& w = ready_window();
  edit_then_outside_append();
  w.sync_open_file_with_disk(W::DiskSyncTrigger::Watcher);
  ASSERT_TRUE(finish_disk_check());
  ASSERT_EQ(w.editor_label->text(), QString::fromUtf8("EDITOR ● changed on disk"));

  for (int n = 0; n < 20 && w.editor_text->document()->isModified(); ++n)
    QTest::keyClick(w.editor_text, Qt::Key_Z, Qt::ControlModifier);
  advance_by(200);
  EXPECT_EQ(editor_text(), "print('disk')\n") << "the undo's text, not the disk's";
  EXPECT_TRUE(w.editor_text->document()->isRedoAvailable()) << "the typing is a Redo away";
  EXPECT_EQ(w.editor_label->text(), QStringLiteral("EDITOR changed on disk"));
  EXPECT_TRUE(last_line().contains(QStringLiteral("Ctrl+Y brings your typing back"))) << last_line().toStdString();
  w.sync_open_file_with_disk(W::DiskSyncTrigger::Watcher);
  ASSERT_TRUE(finish_disk_check());
  EXPECT_EQ(editor_text(), "print('disk')\n") << "a later look leaves it";

  for (int n = 0; n < 20 && w.editor_text->document()->isRedoAvailable(); ++n)
    QTest::keyClick(w.editor_text, Qt::Key_Y, Qt::ControlModifier);
  EXPECT_EQ(editor_text(), kTyped) << "Ctrl+Y: the typing is back";
  EXPECT_TRUE(w.editor_dirty());
  EXPECT_EQ(w.editor_label->text(), QString::fromUtf8("EDITOR ● changed on disk"));
  EXPECT_EQ(project.read(QStringLiteral("main.py")), kDiskAfterAppend) << "nothing written";
}

}  // namespace
}  // namespace zelo::test::window
