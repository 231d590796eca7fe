// Every road that opens a project, in the real window with the real session
// files and the project watched as the user's is: the stored session at
// start, Open Folder, the recent menu, the start-up dialog's recent card,
// its Choose Folder and its new project, and a project folder that is back
// where it was. Each ends the same way: the root and the terminal's folder
// set, the watcher running (a file made by another program shows in the
// explorer), what a crash left in the project swept (text found nowhere
// else offered, not deleted) and the Problems list rid of rows of files
// that are gone.
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPushButton>

#include "core/common/json_io.h"
#include "core/common/made_files_journal.h"
#include "core/engine/ai_engine.h"
#include "core/config/recent_manager.h"
#include "core/session/recovery_copies.h"
#include "core/terminal/terminal.h"
#include "project_fixture.h"
#include "support/killed_writer.h"
#include "support/wait_until.h"
#include "ui/dialogs/startup_project_dialog.h"
#include "ui/panels/explorer_model.h"
#include "ui/panels/panel_manager.h"

namespace zelo::test::window {
namespace {

enum class Road { StoredSession, OpenFolder, RecentMenu, DialogRecentCard, DialogChooseFolder, DialogNewProject, FolderBack };

struct RoadCase {
  Road road;
  const char* name;
};

class ProjectRoadsTest : public ProjectWindowTest, public ::testing::WithParamInterface<RoadCase> {
 protected:
  ProjectRoadsTest() {
    options.session = nullptr;  // the real session files
    options.watch_project_files = true;
  }

  // What a kill during the editor's save of big.txt leaves (its journal
  // records it), and another write of its cut short, under `sub` of the
  // project, with a user's look-alike beside them; the leftovers' paths
  // relative to the project.
  QStringList leave_crash_leftovers(const QString& sub) {
    const QString dir = QDir::cleanPath(project.file(sub));
    project.write(sub + QStringLiteral("/big.txt"), "on disk\n");
    project.write(sub + QStringLiteral("/x.py"), "print(1)\n");
    project.write(sub + QStringLiteral("/notes.txt.backup"), "the user's own");
    test::KilledWriter killed(home.path());
    common::MadeFileNote note;
    note.kind = common::MadeFileKind::ProjectText;
    note.project_root = project.path();
    note.writer = QStringLiteral("editor");
    QStringList made;
    made << killed.temporary(dir + QStringLiteral("/big.txt"), "typed, never saved\n", note);
    note.kind = common::MadeFileKind::BackupCopy;
    made << killed.made(dir + QStringLiteral("/big.txt.backup"), dir + QStringLiteral("/big.txt"), "on disk\n", note);
    note.kind = common::MadeFileKind::ProjectText;
    note.writer.clear();
    // A write that landed before the kill: the file holds its bytes.
    made << killed.temporary(dir + QStringLiteral("/x.py"), "print(1)\n", note);
    QStringList relative;
    for (const QString& path : made) relative << QDir(project.path()).relativeFilePath(path);
    return relative;
  }

  bool shown_in_explorer(const QString& path) const { return window->sidebar->model->index_of(path).isValid(); }

  // Takes the road to `folder`; the folder the window opened.
  QString take_road(Road road, const QString& folder) {
    ui::window::MainWindow& w = *window;
    switch (road) {
      case Road::StoredSession:
        advance_to(600);  // the load at 500 ms opens it
        break;
      case Road::OpenFolder:
        advance_to(800);
        dialogs->chosen = folder;
        EXPECT_TRUE(w._open_folder());
        break;
      case Road::RecentMenu:
        advance_to(800);
        EXPECT_TRUE(w.open_recent_item(folder, QStringLiteral("folder")));
        break;
      case Road::DialogRecentCard:
      case Road::DialogChooseFolder:
      case Road::DialogNewProject: {
        advance_to(600);  // the load (its files read on a worker)
        advance_to(now_ms + 350);  // the dialog, 350 ms after it
        ui::dialogs::StartupProjectDialog* dialog = w.startup_project_dialog();
        if (!dialog) {
          ADD_FAILURE() << "no start-up dialog";
          break;
        }
        if (road == Road::DialogRecentCard) {
          const QList<QPushButton*> cards = dialog->recent_open_buttons();
          if (cards.isEmpty()) {
            ADD_FAILURE() << "no recent card";
            break;
          }
          cards.front()->click();
        } else if (road == Road::DialogChooseFolder) {
          dialogs->chosen = folder;
          dialog->choose_folder();
        } else {
          dialog->create_project();
        }
        break;
      }
      case Road::FolderBack: {
        advance_to(800);
        EXPECT_TRUE(w.open_recent_item(folder, QStringLiteral("folder")));
        // Renamed away; another folder (holding what a crash left) takes
        // its name.
        EXPECT_TRUE(QDir().rename(folder, folder + QStringLiteral("-away")));
        EXPECT_FALSE(w.check_project_folder());
        EXPECT_TRUE(QDir().rename(elsewhere.file(QStringLiteral("back")), folder));
        EXPECT_TRUE(QDir(folder + QStringLiteral("-away")).removeRecursively());
        w.panel_manager()->add_problem(QStringLiteral("ERROR"), QStringLiteral("crashed"),
                                       folder + QStringLiteral("/gone.py"), 3);
        EXPECT_TRUE(w.check_project_folder());
        break;
      }
    }
    return w.file_manager()->root_path().value_or(QString());
  }

  TempDir elsewhere;
};

TEST_P(ProjectRoadsTest, EveryRoadWatchesSweepsAndRefreshes) {
  const Road road = GetParam().road;
  const bool leftovers = road != Road::DialogNewProject;
  const QString folder = project.path();
  QStringList left;
  if (road == Road::FolderBack) {
    // Made in the project's folder "src", which is away (elsewhere) when the
    // window starts and comes back with the folder that takes the
    // project's name.
    left = leave_crash_leftovers(QStringLiteral("src"));
    EXPECT_TRUE(QDir().mkpath(elsewhere.file(QStringLiteral("back"))));
    EXPECT_TRUE(QDir().rename(project.file(QStringLiteral("src")), elsewhere.file(QStringLiteral("back/src"))));
  } else if (leftovers) {
    left = leave_crash_leftovers(QStringLiteral("."));
  }
  if (road == Road::StoredSession)
    home.write(QStringLiteral("session.json"), nlohmann::json{{"last_project", folder.toStdString()}}.dump().c_str());

  auto& w = make_window();
  if (road == Road::DialogRecentCard) w.services().recent_manager()->add_recent(folder, QStringLiteral("folder"));
  // A row of a file that is gone, from before the opening.
  if (road != Road::FolderBack)
    w.panel_manager()->add_problem(QStringLiteral("ERROR"), QStringLiteral("crashed"), folder + QStringLiteral("/gone.py"), 3);

  const QString root = take_road(road, folder);
  if (road == Road::DialogNewProject) {
    EXPECT_EQ(root, QDir(user_home.path()).filePath(QStringLiteral("ZeloAiEditorProject/Proje1")));
  } else {
    ASSERT_EQ(root, folder);
  }
  EXPECT_EQ(w.services().ai_engine().terminal().get_working_directory(), root);
  EXPECT_TRUE(w.bottom_panel_manager()->problems().empty()) << "the row of a file that is gone";

  // What a crash left: the unsaved text offered, the rest swept, the
  // user's file untouched.
  ASSERT_TRUE(test::wait_until([&] { return w.leftover_sweeps_idle(); }));
  advance_to(now_ms + 1300);  // the report, then the offer 600 ms later
  if (leftovers) {
    const QString sub = road == Road::FolderBack ? QStringLiteral("src/") : QString();
    for (const QString& path : left) EXPECT_FALSE(project.exists(path)) << path.toStdString();
    EXPECT_EQ(project.read(sub + QStringLiteral("big.txt")), "on disk\n");
    EXPECT_EQ(project.read(sub + QStringLiteral("notes.txt.backup")), "the user's own");
    ASSERT_EQ(dialogs->offers.size(), 1u);
    EXPECT_EQ(dialogs->offers[0].recovered_text, QStringLiteral("typed, never saved\n"));
    EXPECT_EQ(dialogs->offers[0].file_label, QDir::cleanPath(project.file(sub + QStringLiteral("big.txt"))));
    EXPECT_EQ(dialogs->offers[0].disk_text, QStringLiteral("on disk\n"));
    EXPECT_EQ(session::RecoveryCopies(home.path()).list().size(), 1u) << "Later keeps it";
  } else {
    EXPECT_TRUE(dialogs->offers.empty());
  }

  // Every road makes it a recent project again.
  const std::vector<config::RecentItem> folders = w.services().recent_manager()->get_recent_folders();
  ASSERT_FALSE(folders.empty());
  EXPECT_EQ(QDir::cleanPath(folders.front().path), QDir::cleanPath(root));

  // The watcher runs: another program's new file shows.
  ASSERT_NE(w.file_watcher(), nullptr);
  const QString made = QDir(root).filePath(QStringLiteral("made_outside.py"));
  QFile file(made);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.close();
  EXPECT_TRUE(follow_until([&] { return shown_in_explorer(made); })) << chat_text().toStdString();
}

INSTANTIATE_TEST_SUITE_P(Roads, ProjectRoadsTest,
                         ::testing::Values(RoadCase{Road::StoredSession, "StoredSession"},
                                           RoadCase{Road::OpenFolder, "OpenFolder"},
                                           RoadCase{Road::RecentMenu, "RecentMenu"},
                                           RoadCase{Road::DialogRecentCard, "DialogRecentCard"},
                                           RoadCase{Road::DialogChooseFolder, "DialogChooseFolder"},
                                           RoadCase{Road::DialogNewProject, "DialogNewProject"},
                                           RoadCase{Road::FolderBack, "FolderBack"}),
                         [](const ::testing::TestParamInfo<RoadCase>& info) { return std::string(info.param.name); });

// A project opened once stays a recent project however many files are
// opened after it: the next start without a project lists it on the
// start-up card, not "No recent projects yet".
class StartupCardTest : public ProjectWindowTest {
 protected:
  StartupCardTest() { options.session = nullptr; }
};

TEST_F(StartupCardTest, FilesOpenedAfterAProjectNeverPushItOffTheCard) {
  auto& w = ready_window();
  ASSERT_TRUE(w._activate_project_root(project.path()));
  for (int i = 0; i < 26; ++i) {
    dialogs->chosen = project.write(QStringLiteral("f%1.txt").arg(i), "x\n");
    w.window_commands().open_file();
    ASSERT_EQ(w.current_file(), dialogs->chosen);
  }
  w._close_folder();
  w.quit_app();
  window.reset();
  now_ms = 0;

  auto& again = make_window();
  advance_to(850);  // the dialog, 350 ms after the load
  ui::dialogs::StartupProjectDialog* dialog = again.startup_project_dialog();
  ASSERT_NE(dialog, nullptr);
  ASSERT_EQ(dialog->recent_open_buttons().size(), 1);
  EXPECT_EQ(dialog->window()->findChild<QLabel*>(QStringLiteral("startup_recent_empty")), nullptr);
  dialog->recent_open_buttons().front()->click();
  EXPECT_EQ(again.file_manager()->root_path(), project.path());
}

// The application folder at every start: the temporaries of a
// half-written session and settings file (recorded by the killed process)
// go, a recovery copy cut short by the kill offers the text it holds, and
// files that merely look like them stay.
class AppFolderLeftoversTest : public ProjectWindowTest {
 protected:
  AppFolderLeftoversTest() { options.session = nullptr; }
};

TEST_F(AppFolderLeftoversTest, EveryStartSweepsTheApplicationFolderAndOffersACopyCutShort) {
  const QStringList look_alikes = {
      home.write(QStringLiteral(".session.json.0123456789ab.tmp"), "{\"last_pro"),
      home.write(QStringLiteral("sessions/.demo_0123456789ab_session.json.aaaaaaaaaaaa.tmp"), "{"),
  };
  // A copy the writer had begun when the process was killed.
  TempDir scratch;
  session::RecoveryCopy copy;
  copy.original_path = project.file(QStringLiteral("main.py"));
  copy.reason = QStringLiteral("the file was changed on disk");
  copy.text = QStringLiteral("print('mine')\nnever written");
  const auto written = session::RecoveryCopies(scratch.path()).write(copy);
  ASSERT_TRUE(written);
  QFile whole(*written);
  ASSERT_TRUE(whole.open(QIODevice::ReadOnly));
  const QByteArray bytes = whole.readAll();
  QStringList leftovers;
  {
    test::KilledWriter killed(home.path());
    leftovers << killed.temporary(home.file(QStringLiteral("session.json")), "{\"last_pro", {});
    leftovers << killed.temporary(home.file(QStringLiteral("editor_settings.json")), "{\"theme", {});
    QDir().mkpath(home.file(QStringLiteral("recovery")));
    common::MadeFileNote note;
    note.kind = common::MadeFileKind::RecoveryCopy;
    leftovers << killed.temporary(home.file(QStringLiteral("recovery/x.recovery.json")), bytes.left(bytes.indexOf("never")),
                                  note);
  }
  // The last project comes back (no start-up dialog holds the offer back).
  home.write(QStringLiteral("session.json"), nlohmann::json{{"last_project", project.path().toStdString()}}.dump().c_str());

  auto& w = make_window();
  advance_to(600);
  ASSERT_TRUE(test::wait_until([&] { return w.leftover_sweeps_idle(); }));
  advance_to(now_ms + 1300);
  for (const QString& gone : leftovers) EXPECT_FALSE(QFileInfo::exists(gone)) << gone.toStdString();
  for (const QString& stays : look_alikes) EXPECT_TRUE(QFileInfo::exists(stays)) << stays.toStdString();
  ASSERT_EQ(dialogs->offers.size(), 1u);
  EXPECT_EQ(dialogs->offers[0].recovered_text, QStringLiteral("print('mine')\n"));
  EXPECT_EQ(dialogs->offers[0].file_label, project.file(QStringLiteral("main.py")));
  EXPECT_TRUE(dialogs->offers[0].reason.contains(QStringLiteral("cut short"))) << dialogs->offers[0].reason.toStdString();
}

// What a killed process left that the sweep cannot decide about stays where
// it lies, byte for byte, and the window names it with its path: a save's
// temporary written whole whose change time moved after the kill (a backup
// tool's chmod to the same mode: someone else may have written it), and a
// whole backup copy whose file changed since (the write never landed; the
// copy may be the only earlier text).
TEST_F(AppFolderLeftoversTest, WhatTheSweepCannotDecideAboutIsNamedWhereItLies) {
  const QString notes = project.write(QStringLiteral("notes.txt"), "line one\n");
  const QString app = project.write(QStringLiteral("app.py"), "a = 1\n");
  QStringList left;
  {
    test::KilledWriter killed(home.path());
    common::MadeFileNote note;
    note.kind = common::MadeFileKind::ProjectText;
    note.project_root = project.path();
    note.encoding = "UTF-8";
    note.writer = QStringLiteral("editor");
    // Written whole and recorded so, the kill before its rename.
    left << killed.made(project.file(QStringLiteral(".notes.txt.0123456789ab.tmp")), notes, "line one\ntyped\n", note);
    note.kind = common::MadeFileKind::BackupCopy;
    note.writer.clear();
    left << killed.made(app + QStringLiteral(".backup"), app, "a = 1\n", note);
  }
  ASSERT_TRUE(test::move_change_time(left[0]));
  project.write(QStringLiteral("app.py"), "a = 2  # changed outside\n");
  std::vector<QByteArray> held;
  for (const QString& path : left) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
    held.push_back(file.readAll());
  }
  home.write(QStringLiteral("session.json"), nlohmann::json{{"last_project", project.path().toStdString()}}.dump().c_str());

  auto& w = make_window();
  advance_to(600);
  ASSERT_TRUE(test::wait_until([&] { return w.leftover_sweeps_idle(); }));
  advance_to(now_ms + 1300);
  for (qsizetype i = 0; i < left.size(); ++i) {
    const QString& path = left[i];
    SCOPED_TRACE(path.toStdString());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << "kept where it is";
    EXPECT_EQ(file.readAll(), held[static_cast<size_t>(i)]) << "byte for byte";
    EXPECT_TRUE(chat_text().contains(QStringLiteral("[WARNING] %1 was left by a write of the application that a stop "
                                                    "cut short and is kept where it is")
                                         .arg(QDir::toNativeSeparators(path))))
        << chat_text().toStdString();
  }
  EXPECT_TRUE(dialogs->offers.empty()) << "nothing offered as recovered text";
  EXPECT_EQ(project.read(QStringLiteral("notes.txt")), "line one\n");
  EXPECT_EQ(project.read(QStringLiteral("app.py")), "a = 2  # changed outside\n");
}

// Another project's rows leave the Problems list with it (a traceback of
// its script is no problem of this one, and "Send" would name its files);
// the same project opened again keeps the rows of its files that are there.
class ProblemsAcrossProjectsTest : public ProjectWindowTest {};

TEST_F(ProblemsAcrossProjectsTest, OpeningAnotherProjectDropsTheOldProjectsRows) {
  TempDir other;
  const QString old_file = project.write(QStringLiteral("run.py"), "raise SystemExit(1)\n");
  const QString new_file = other.write(QStringLiteral("b.py"), "x = 1\n");
  auto& w = ready_window();
  ASSERT_TRUE(w.open_recent_item(project.path(), QStringLiteral("folder")));
  ui::panels::PanelManager& panels = *w.bottom_panel_manager();
  panels.add_problem(QStringLiteral("ERROR"), QStringLiteral("old traceback"), old_file, 1);
  ASSERT_TRUE(w.open_recent_item(project.path(), QStringLiteral("folder")));
  EXPECT_EQ(panels.problems().size(), 1u) << "the same project keeps its rows";

  panels.add_problem(QStringLiteral("ERROR"), QStringLiteral("new row"), new_file, 1);
  ASSERT_TRUE(w.open_recent_item(other.path(), QStringLiteral("folder")));
  ASSERT_EQ(panels.problems().size(), 1u);
  EXPECT_EQ(panels.problems().front().file, new_file);
}

}  // namespace
}  // namespace zelo::test::window
