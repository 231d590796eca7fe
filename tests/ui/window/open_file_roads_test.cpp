// Every road that takes text out of the editor, against every state of the
// open file, in the real window: the user's text ends on disk, in the
// editor or in a recovery copy (or is dropped by the user's own Discard),
// never nowhere; and every line the window writes about the file is true.
//
// The table's rows are the roads; each row names, for an edited and for a
// clean editor, where the editor's text ends for each state of the disk:
// the same as loaded, written by the model, written by another program,
// deleted, deleted and written again (a checkout), renamed to a backup and
// written anew (the atomic save of vim and other tools), and the same with
// two seconds between the rename and the new file (a slow disk, a large
// file). The watcher's events reach the window through its own handlers,
// in the order the watcher delivers them, so every cell runs the same way
// on any machine.
#include <QAction>
#include <QFile>
#include <QFileInfo>
#include <QMenu>
#include <QTest>
#include <functional>

#include "core/config/recent_manager.h"
#include "core/session/chat_history.h"
#include "core/session/recovery_copies.h"
#include "core/session/session_manager.h"
#include "core/turn/agent_state.h"
#include "core/turn/agent_ui_port.h"
#include "project_fixture.h"
#include "ui/controllers/controller_facade.h"
#include "ui/controllers/window_terminal_workbench.h"
#include "ui/window/menu_bar.h"

namespace zelo::test::window::open_file_roads {
namespace {

using ui::dialogs::DiskChangeChoice;
using ui::dialogs::SaveChoice;
using W = ui::window::MainWindow;

enum class Disk { Same, Model, Other, Deleted, Recreated, Vim, SlowVim };
constexpr Disk kDiskStates[] = {Disk::Same,      Disk::Model, Disk::Other,  Disk::Deleted,
                                Disk::Recreated, Disk::Vim,   Disk::SlowVim};
constexpr int kStates = 7;

const char* disk_name(Disk disk) {
  switch (disk) {
    case Disk::Same: return "the disk as loaded";
    case Disk::Model: return "written by the model";
    case Disk::Other: return "written by another program";
    case Disk::Deleted: return "deleted";
    case Disk::Recreated: return "deleted and written again";
    case Disk::Vim: return "renamed to a backup and written anew";
    case Disk::SlowVim: return "renamed to a backup, written anew 2 s later";
  }
  return "?";
}

// Where the editor's text (what it held when the road began) ends.
enum class Ends {
  OnDisk,      // in the file the road writes
  InEditor,    // still in the editor, still counted unsaved when it was
  InCopy,      // in a recovery copy of the application folder
  Discarded,   // dropped by the user's own Discard
  RolledBack,  // replaced by the restore the user asked for (a clean editor only)
};

const char* ends_name(Ends ends) {
  switch (ends) {
    case Ends::OnDisk: return "on disk";
    case Ends::InEditor: return "in the editor";
    case Ends::InCopy: return "in a recovery copy";
    case Ends::Discarded: return "discarded by the user";
    case Ends::RolledBack: return "rolled back by the restore";
  }
  return "?";
}

constexpr const char* kLoaded = "v = 1\n";
constexpr const char* kTyped = "# typed ";
constexpr const char* kRestorePoint = "v = 0  # at the restore point\n";
constexpr const char* kOther = "o = 1\n";

class OpenFileRoadsTest : public ProjectWindowTest {
 public:
  struct Road {
    std::string name;
    // Answers the questions the road may ask, then takes it.
    std::function<void(OpenFileRoadsTest&, W&)> take;
    // The file the road writes the editor's text to.
    const char* target;
    // Where the text ends: edited, then clean, by Disk in kDiskStates order.
    Ends edited[kStates];
    Ends clean[kStates];
  };

  OpenFileRoadsTest() { options.session = nullptr; }

  // The roads of the table act through these.
  using ProjectWindowTest::chat_text;
  using ProjectWindowTest::dialogs;
  using ProjectWindowTest::editor_text;
  using ProjectWindowTest::finish_disk_check;
  using ProjectWindowTest::options;
  using ProjectWindowTest::project;
  using ProjectWindowTest::run_until;
  using ProjectWindowTest::scheduler;
  using ProjectWindowTest::status_text;
  using ProjectWindowTest::poster;
  QString restore_key_;
  // notes.txt as it was when the road began (none: not on disk).
  std::optional<QByteArray> disk_before_;

  QString notes() const { return project.file(QStringLiteral("notes.txt")); }
  session::RecoveryCopies copies() const { return session::RecoveryCopies(home.path()); }
  void advance_by(int ms) { advance_to(now_ms + ms); }

  // The watcher's event, as it posts it, and the calls it schedules.
  void watcher_saw(const QString& action, const QString& path, const std::optional<QString>& source = {}) {
    window->handle_editor_watcher_event(action, path, source);
    window->handle_file_watcher_event(QStringLiteral("refresh"));
    advance_by(0);
  }
  void watcher_saw_created() {
    window->handle_file_watcher_event(QStringLiteral("refresh"));
    advance_by(0);
  }
  // The settle pass after the last event, and its look at the open file.
  void watcher_settles() {
    advance_by(600);
    ASSERT_TRUE(finish_disk_check());
  }

  void make_disk(Disk disk) {
    switch (disk) {
      case Disk::Same:
        return;
      case Disk::Model:
        // The model's tool call through the gateway; the turn then refreshes
        // the explorer and looks at the open file.
        ASSERT_TRUE(window->file_manager()->write_file(notes(), QStringLiteral("v = 2  # by the model\n")));
        window->agent_ui().refresh_sidebar();
        poster->run_all();
        ASSERT_TRUE(finish_disk_check());
        return;
      case Disk::Other:
        project.write(QStringLiteral("notes.txt"), "v = 3  # by another program\n");
        watcher_saw(QStringLiteral("reload_file"), notes());
        watcher_settles();
        return;
      case Disk::Deleted:
        ASSERT_TRUE(QFile::remove(notes()));
        watcher_saw(QStringLiteral("deleted"), notes());
        watcher_settles();
        return;
      case Disk::Recreated:
        ASSERT_TRUE(QFile::remove(notes()));
        watcher_saw(QStringLiteral("deleted"), notes());
        watcher_settles();
        project.write(QStringLiteral("notes.txt"), "v = 4  # checked out\n");
        watcher_saw_created();
        watcher_settles();
        return;
      case Disk::Vim: {
        const QString backup = notes() + QStringLiteral("~");
        ASSERT_TRUE(QFile::rename(notes(), backup));
        watcher_saw(QStringLiteral("moved"), backup, notes());
        project.write(QStringLiteral("notes.txt"), "v = 5  # by vim\n");
        watcher_saw_created();
        ASSERT_TRUE(QFile::remove(backup));
        watcher_saw(QStringLiteral("deleted"), backup);
        watcher_settles();
        return;
      }
      case Disk::SlowVim: {
        // The editor is not moved to the backup's name: it finds its file
        // gone, then written again at its own name.
        const QString backup = notes() + QStringLiteral("~");
        ASSERT_TRUE(QFile::rename(notes(), backup));
        watcher_saw(QStringLiteral("moved"), backup, notes());
        watcher_settles();
        ASSERT_EQ(window->current_file(), notes());
        advance_by(2000);
        project.write(QStringLiteral("notes.txt"), "v = 6  # by a slow vim\n");
        watcher_saw_created();
        ASSERT_TRUE(QFile::remove(backup));
        watcher_saw(QStringLiteral("deleted"), backup);
        watcher_settles();
        return;
      }
    }
  }

  // One cell: a fresh window, the project with a restore point, notes.txt
  // open (typed in when `edited`), the disk made so, then the road.
  void run_cell(const Road& road, bool edited, Disk disk, Ends expected) {
    SCOPED_TRACE(road.name + " / " + (edited ? "edited" : "clean") + " / " + disk_name(disk) + " -> " +
                 ends_name(expected));
    window.reset();
    now_ms = 0;
    dialogs = std::make_shared<RecordingDialogs>();
    options.dialogs = dialogs;
    QDir(project.path()).removeRecursively();
    QDir().mkpath(project.path());
    QDir(copies().folder()).removeRecursively();

    auto& w = ready_window();
    project.write(QStringLiteral("notes.txt"), kRestorePoint);
    project.write(QStringLiteral("other.txt"), kOther);
    ASSERT_TRUE(open_project(w, project.path()));
    const std::optional<QString> snapshot = w.session_manager()->store_project_snapshot();
    ASSERT_TRUE(snapshot);
    restore_key_ = w.services()
                       .chat_history()
                       .append_numbered(session::ChatMessage::user_turn(QStringLiteral("change notes.txt"), "builder", "",
                                                                        snapshot, std::nullopt, 1700000000))
                       .message_key;
    project.write(QStringLiteral("notes.txt"), kLoaded);
    w._on_file_select(notes());
    ASSERT_EQ(editor_text(), QString::fromLatin1(kLoaded));
    // Opened before, it is the newest recent item (Reopen Closed Editor).
    w.services().recent_manager()->add_recent(notes(), QStringLiteral("file"));
    if (edited) {
      w.editor_text->moveCursor(QTextCursor::Start);
      QTest::keyClicks(w.editor_text, QString::fromLatin1(kTyped));
    }
    make_disk(disk);
    if (::testing::Test::HasFatalFailure()) return;

    // What the editor holds now, and whether it is counted unsaved.
    const QString held = editor_text();
    const bool unsaved = w.editor_dirty();
    if (edited) {
      EXPECT_EQ(held, QString::fromLatin1(kTyped) + QString::fromLatin1(kLoaded)) << "no road replaced the edits";
      EXPECT_TRUE(unsaved);
      EXPECT_EQ(w.current_file(), notes()) << "the editor stays with notes.txt";
    }
    const QString said_before = chat_text();
    check_disk_lines(said_before, edited, disk);
    disk_before_ = project.exists(QStringLiteral("notes.txt"))
                       ? std::optional<QByteArray>(project.read(QStringLiteral("notes.txt")))
                       : std::nullopt;
    dialogs->questions.clear();

    road.take(*this, w);
    if (::testing::Test::HasFatalFailure()) return;
    check_where_it_ends(road, held, unsaved, expected);
    check_save_lines(road, held);
    EXPECT_FALSE(project.exists(QStringLiteral("notes.txt~"))) << "nothing written to the backup's name";
    window.reset();
  }

  void run_road(const Road& road) {
    for (int i = 0; i < kStates; ++i) run_cell(road, /*edited=*/true, kDiskStates[i], road.edited[i]);
    for (int i = 0; i < kStates; ++i) run_cell(road, /*edited=*/false, kDiskStates[i], road.clean[i]);
  }

  // What the window said about the disk before the road: each line only
  // when true, and the change under the user's edits always told.
  void check_disk_lines(const QString& said, bool edited, Disk disk) {
    const bool other = disk == Disk::Other || disk == Disk::Recreated || disk == Disk::Vim || disk == Disk::SlowVim;
    const bool gone_for_a_while = disk == Disk::Deleted || disk == Disk::Recreated || disk == Disk::SlowVim;
    EXPECT_EQ(said.contains(QStringLiteral("was changed on disk by the assistant")), edited && disk == Disk::Model)
        << said.toStdString();
    EXPECT_EQ(said.contains(QStringLiteral("was changed on disk by another program")), edited && other)
        << said.toStdString();
    EXPECT_EQ(said.contains(QStringLiteral("was deleted on disk")), gone_for_a_while) << said.toStdString();
    EXPECT_EQ(said.contains(QStringLiteral("File auto-reloaded")), !edited && other) << said.toStdString();
    EXPECT_EQ(said.count(QStringLiteral("changed on disk by")), edited && disk != Disk::Same && disk != Disk::Deleted
                                                                     ? 1
                                                                     : 0)
        << "told once";
    const QString header = window->editor_label->text();
    if (disk == Disk::Deleted) {
      EXPECT_EQ(header, QString::fromUtf8("EDITOR ● deleted on disk"));
    } else if (edited && disk != Disk::Same) {
      EXPECT_EQ(header, QString::fromUtf8("EDITOR ● changed on disk"));
    } else {
      EXPECT_FALSE(header.contains(QStringLiteral("on disk"))) << "the header follows the disk";
    }
  }

  void check_where_it_ends(const Road& road, const QString& held, bool unsaved, Ends expected) {
    switch (expected) {
      case Ends::OnDisk:
        EXPECT_EQ(QString::fromUtf8(project.read(QString::fromLatin1(road.target))), held);
        if (window && !window->closing()) {
          EXPECT_FALSE(window->editor_dirty());
        }
        break;
      case Ends::InEditor:
        ASSERT_TRUE(window);
        EXPECT_FALSE(window->closing());
        EXPECT_EQ(editor_text(), held);
        EXPECT_EQ(window->editor_dirty(), unsaved);
        EXPECT_EQ(window->current_file(), notes());
        break;
      case Ends::InCopy: {
        const auto kept = copies().list();
        ASSERT_EQ(kept.size(), 1u);
        EXPECT_EQ(kept[0].text, held);
        EXPECT_EQ(kept[0].original_path, notes());
        break;
      }
      case Ends::Discarded:
        // Nowhere: the road wrote nothing (the disk as it was before it),
        // kept no copy, and the editor holds it no longer.
        EXPECT_EQ(project.exists(QStringLiteral("notes.txt")), disk_before_.has_value());
        if (disk_before_) {
          EXPECT_EQ(project.read(QStringLiteral("notes.txt")), *disk_before_) << "the road wrote nothing";
          EXPECT_NE(QString::fromUtf8(*disk_before_), held);
        }
        if (window && !window->closing()) {
          EXPECT_NE(editor_text(), held);
        }
        break;
      case Ends::RolledBack:
        // The restore point's text, on disk and in the clean editor.
        ASSERT_TRUE(window);
        EXPECT_EQ(QString::fromUtf8(project.read(QStringLiteral("notes.txt"))), QString::fromLatin1(kRestorePoint));
        EXPECT_EQ(editor_text(), QString::fromLatin1(kRestorePoint));
        EXPECT_FALSE(window->editor_dirty());
        EXPECT_EQ(window->current_file(), notes());
        break;
    }
    if (expected != Ends::InCopy) {
      EXPECT_TRUE(copies().list().empty()) << "a copy only where the text had to go";
    }
  }

  // The window's lines about saving: each only when the disk holds it.
  void check_save_lines(const Road& road, const QString& held) {
    const QString said = chat_text();
    const QString target = QString::fromLatin1(road.target);
    const bool on_disk = project.exists(target) && QString::fromUtf8(project.read(target)) == held;
    if (said.contains(QStringLiteral("File saved: ") + target) ||
        said.contains(QStringLiteral("File saved as: ") + target)) {
      EXPECT_TRUE(on_disk) << said.toStdString();
    }
    if (said.contains(QStringLiteral("kept in the recovery copy"))) {
      EXPECT_EQ(copies().list().size(), 1u);
    }
    EXPECT_FALSE(said.contains(QStringLiteral("could not be kept"))) << said.toStdString();
  }
};

// --- the roads ---

void answer_saves(OpenFileRoadsTest& t) {
  t.dialogs->save_choice = SaveChoice::Save;
  t.dialogs->disk_change_choice = DiskChangeChoice::Overwrite;
  t.dialogs->yes_no_answer = true;
}

void menu_save(W& w) {
  for (QAction* a : w.menu_bar->category_menu(QStringLiteral("File"))->actions())
    if (a->text().section(QLatin1Char('\t'), 0, 0) == QLatin1String("Save")) a->trigger();
}

void stop_answered(OpenFileRoadsTest& t, W& w, std::optional<SaveChoice> answer) {
  answer_saves(t);
  if (answer) {
    t.dialogs->timed_answer = answer;
  } else {
    t.dialogs->while_timed_question_open = [&t] {
      t.scheduler->advance(std::chrono::milliseconds(t.options.stop_question_answer_after.count()));
    };
  }
  w.on_stop_signal();
}

// Where the text ends, by Disk: same, model, other, deleted, re-created, vim, slow vim.
constexpr Ends D = Ends::OnDisk;
constexpr Ends E = Ends::InEditor;
constexpr Ends C = Ends::InCopy;
constexpr Ends X = Ends::Discarded;
constexpr Ends R = Ends::RolledBack;

const OpenFileRoadsTest::Road kCtrlS{
    "Ctrl+S",
    [](OpenFileRoadsTest& t, W& w) {
      answer_saves(t);
      QApplication::setActiveWindow(&w);
      w.editor_text->setFocus();
      QTest::keyClick(w.editor_text, Qt::Key_S, Qt::ControlModifier);
    },
    "notes.txt",
    {D, D, D, D, D, D, D},
    {D, D, D, D, D, D, D}};

const OpenFileRoadsTest::Road kFileSave{"File > Save",
                                        [](OpenFileRoadsTest& t, W& w) {
                                          answer_saves(t);
                                          menu_save(w);
                                        },
                                        "notes.txt",
                                        {D, D, D, D, D, D, D},
                                        {D, D, D, D, D, D, D}};

const OpenFileRoadsTest::Road kSaveAsOntoAnExistingFile{
    "Save As onto an existing file",
    [](OpenFileRoadsTest& t, W& w) {
      answer_saves(t);
      t.dialogs->chosen = t.project.file(QStringLiteral("other.txt"));
      w.window_commands().save_file_as();
    },
    "other.txt",
    {D, D, D, D, D, D, D},
    {D, D, D, D, D, D, D}};

const OpenFileRoadsTest::Road kCloseButton{"the close button",
                                           [](OpenFileRoadsTest& t, W& w) {
                                             answer_saves(t);
                                             w.close();
                                             EXPECT_TRUE(w.closing());
                                           },
                                           "notes.txt",
                                           {D, D, D, D, D, D, D},
                                           {D, D, D, D, D, D, D}};

const OpenFileRoadsTest::Road kFileExit{"File > Exit",
                                        [](OpenFileRoadsTest& t, W& w) {
                                          answer_saves(t);
                                          w.window_commands().quit_app();
                                          EXPECT_TRUE(w.closing());
                                        },
                                        "notes.txt",
                                        {D, D, D, D, D, D, D},
                                        {D, D, D, D, D, D, D}};

const OpenFileRoadsTest::Road kStopSave{"SIGTERM answered Save",
                                        [](OpenFileRoadsTest& t, W& w) {
                                          stop_answered(t, w, SaveChoice::Save);
                                          EXPECT_TRUE(w.closing());
                                        },
                                        "notes.txt",
                                        {D, D, D, D, D, D, D},
                                        {D, D, D, D, D, D, D}};

// A clean editor over a deleted file is asked about too: its text is the
// only copy left.
const OpenFileRoadsTest::Road kStopDiscard{"SIGTERM answered Discard",
                                           [](OpenFileRoadsTest& t, W& w) {
                                             stop_answered(t, w, SaveChoice::Discard);
                                             EXPECT_TRUE(w.closing());
                                           },
                                           "notes.txt",
                                           {X, X, X, X, X, X, X},
                                           {D, D, D, X, D, D, D}};

const OpenFileRoadsTest::Road kStopCancel{"SIGTERM answered Cancel",
                                          [](OpenFileRoadsTest& t, W& w) {
                                            stop_answered(t, w, SaveChoice::Cancel);
                                          },
                                          "notes.txt",
                                          {E, E, E, E, E, E, E},
                                          {D, D, D, E, D, D, D}};

// Nobody answers: saved into the file only while the disk holds what the
// editor loaded, else a recovery copy.
const OpenFileRoadsTest::Road kStopNoAnswer{"SIGTERM, nobody answers",
                                            [](OpenFileRoadsTest& t, W& w) {
                                              stop_answered(t, w, std::nullopt);
                                              EXPECT_TRUE(w.closing());
                                            },
                                            "notes.txt",
                                            {D, C, C, C, C, C, C},
                                            {D, D, D, C, D, D, D}};

const OpenFileRoadsTest::Road kOpenAnotherFile{"open another file",
                                               [](OpenFileRoadsTest& t, W& w) {
                                                 answer_saves(t);
                                                 w._on_file_select(t.project.file(QStringLiteral("other.txt")));
                                                 EXPECT_EQ(w.current_file(), t.project.file(QStringLiteral("other.txt")));
                                               },
                                               "notes.txt",
                                               {D, D, D, D, D, D, D},
                                               {D, D, D, D, D, D, D}};

const OpenFileRoadsTest::Road kNewFile{"New File",
                                       [](OpenFileRoadsTest& t, W& w) {
                                         answer_saves(t);
                                         w.window_commands().new_file();
                                         EXPECT_EQ(w.current_file(), std::nullopt);
                                       },
                                       "notes.txt",
                                       {D, D, D, D, D, D, D},
                                       {D, D, D, D, D, D, D}};

// The restore writes the restore point's notes.txt: the edits stay in the
// editor, told that the restore changed the file; a clean editor shows it.
const OpenFileRoadsTest::Road kRestore{"restore to a message",
                                       [](OpenFileRoadsTest& t, W& w) {
                                         t.dialogs->yes_no_answer = true;
                                         w._restore_to_message(t.restore_key_);
                                         ASSERT_TRUE(t.run_until([&] { return !w.session_manager()->restore_running(); }));
                                         ASSERT_TRUE(t.finish_disk_check());
                                         const QString said = t.chat_text();
                                         EXPECT_TRUE(said.contains(QStringLiteral("Restored to previous state")));
                                         if (w.editor_text->document()->isModified()) {
                                           EXPECT_TRUE(said.contains(QStringLiteral("changed on disk by the restore")))
                                               << said.toStdString();
                                           EXPECT_EQ(w.editor_label->text(),
                                                     QString::fromUtf8("EDITOR ● changed on disk"));
                                         } else {
                                           EXPECT_EQ(t.editor_text(), QString::fromLatin1(kRestorePoint));
                                         }
                                       },
                                       "notes.txt",
                                       {E, E, E, E, E, E, E},
                                       {R, R, R, R, R, R, R}};

// Opening a file by File > Open, Reopen Closed Editor or a recent file: the
// open file is brought forward (nothing asked, nothing read, the text
// where it was); another file is read only after the answer about the
// editor's text, which ends where the answer says.
enum class OpenBy { FileOpen, Reopen, Recent };

const char* open_by_name(OpenBy by) {
  switch (by) {
    case OpenBy::FileOpen: return "File > Open";
    case OpenBy::Reopen: return "Reopen Closed Editor";
    case OpenBy::Recent: return "a recent file";
  }
  return "?";
}

const char* answer_name(SaveChoice answer) {
  switch (answer) {
    case SaveChoice::Save: return "Save";
    case SaveChoice::Discard: return "Discard";
    case SaveChoice::Cancel: return "Cancel";
  }
  return "?";
}

OpenFileRoadsTest::Road open_road(OpenBy by, bool same_file, SaveChoice answer) {
  OpenFileRoadsTest::Road road;
  road.name = std::string(open_by_name(by)) + (same_file ? " of the open file" : " of another file") + ", answered " +
              answer_name(answer);
  road.take = [by, same_file, answer](OpenFileRoadsTest& t, W& w) {
    t.dialogs->save_choice = answer;
    t.dialogs->disk_change_choice = DiskChangeChoice::Overwrite;
    t.dialogs->yes_no_answer = true;
    const QString other = t.project.file(QStringLiteral("other.txt"));
    const QString file = same_file ? t.notes() : other;
    const bool existed = QFileInfo::exists(file);
    const qsizetype opened_lines = t.chat_text().count(QStringLiteral("Opened: "));
    switch (by) {
      case OpenBy::FileOpen:
        t.dialogs->chosen = file;
        w.window_commands().open_file();
        break;
      case OpenBy::Reopen:
        w.services().recent_manager()->add_recent(file, QStringLiteral("file"));
        w.reopen_closed_editor();
        break;
      case OpenBy::Recent:
        w.open_recent_item(file, QStringLiteral("file"));
        break;
    }
    ASSERT_TRUE(t.finish_disk_check());
    const QString said = t.chat_text();
    if (same_file) {
      EXPECT_TRUE(t.dialogs->questions.empty()) << "brought forward: nothing asked";
      EXPECT_EQ(w.current_file(), t.notes());
      if (existed || by == OpenBy::FileOpen) {
        EXPECT_EQ(t.status_text(), QStringLiteral("Already open: notes.txt"));
      } else {
        // The recent entry of a file gone from disk says so and goes.
        EXPECT_TRUE(said.contains(QStringLiteral("Error: Path does not exist - ") + t.notes())) << said.toStdString();
      }
      EXPECT_EQ(said.count(QStringLiteral("Opened: ")), opened_lines) << said.toStdString();
    } else if (w.current_file() == other) {
      EXPECT_EQ(t.editor_text(), QString::fromLatin1(kOther)) << "the other file as it is on disk";
      EXPECT_FALSE(w.editor_dirty());
      EXPECT_EQ(said.count(QStringLiteral("Opened: other.txt")), by == OpenBy::FileOpen ? 0 : 1);
    } else {
      EXPECT_EQ(said.count(QStringLiteral("Opened: ")), opened_lines) << "not opened, not said";
    }
    if (w.current_file() == file && existed) {
      EXPECT_EQ(w.services().recent_manager()->get_all_recent().front().path, file) << "a recent file now";
    }
  };
  road.target = "notes.txt";
  const Ends answered = answer == SaveChoice::Save ? Ends::OnDisk
                        : answer == SaveChoice::Discard ? Ends::Discarded
                                                        : Ends::InEditor;
  for (int i = 0; i < kStates; ++i) {
    road.edited[i] = same_file ? Ends::InEditor : answered;
    // A clean editor is asked about only when its text is nowhere else
    // (its file deleted).
    road.clean[i] = same_file ? Ends::InEditor : kDiskStates[i] == Disk::Deleted ? answered : Ends::OnDisk;
  }
  return road;
}

// A run of the open file after Cancel at the save's question runs nothing:
// what would run is not what the editor shows. Where the save needs no
// answer it runs, and the disk holds what the editor shows.
const OpenFileRoadsTest::Road kRunAfterCancel{
    "a run of the open file, its save answered Cancel",
    [](OpenFileRoadsTest& t, W& w) {
      t.dialogs->save_choice = SaveChoice::Cancel;
      t.dialogs->disk_change_choice = DiskChangeChoice::Cancel;
      t.dialogs->yes_no_answer = false;
      w.run_file_with_selected_interpreter();
      t.poster->run_all();
      const bool ran = t.status_text() == QStringLiteral("Dosya çalıştırılıyor: ") + t.notes();
      const bool cancelled = t.chat_text().contains(QStringLiteral("Run cancelled: notes.txt was not saved"));
      EXPECT_NE(ran, cancelled) << t.chat_text().toStdString() << "\n--- status: " << t.status_text().toStdString();
      if (ran) {
        EXPECT_EQ(QString::fromUtf8(t.project.read(QStringLiteral("notes.txt"))), t.editor_text())
            << "what runs is what the editor shows";
      } else {
        EXPECT_FALSE(t.dialogs->questions.empty()) << "cancelled at a question";
        EXPECT_TRUE(t.status_text().contains(QStringLiteral("Çalıştırma iptal edildi")));
      }
    },
    "notes.txt",
    {D, E, E, E, E, E, E},
    {D, D, D, E, D, D, D}};

TEST_F(OpenFileRoadsTest, CtrlS) { run_road(kCtrlS); }
TEST_F(OpenFileRoadsTest, FileSave) { run_road(kFileSave); }
TEST_F(OpenFileRoadsTest, SaveAsOntoAnExistingFile) { run_road(kSaveAsOntoAnExistingFile); }
TEST_F(OpenFileRoadsTest, TheCloseButton) { run_road(kCloseButton); }
TEST_F(OpenFileRoadsTest, FileExit) { run_road(kFileExit); }
TEST_F(OpenFileRoadsTest, StopSignalAnsweredSave) { run_road(kStopSave); }
TEST_F(OpenFileRoadsTest, StopSignalAnsweredDiscard) { run_road(kStopDiscard); }
TEST_F(OpenFileRoadsTest, StopSignalAnsweredCancel) { run_road(kStopCancel); }
TEST_F(OpenFileRoadsTest, StopSignalNobodyAnswers) { run_road(kStopNoAnswer); }
TEST_F(OpenFileRoadsTest, OpeningAnotherFile) { run_road(kOpenAnotherFile); }
TEST_F(OpenFileRoadsTest, NewFile) { run_road(kNewFile); }
TEST_F(OpenFileRoadsTest, RestoreToAMessage) { run_road(kRestore); }
TEST_F(OpenFileRoadsTest, ARunAfterCancel) { run_road(kRunAfterCancel); }

// Typed text a stop had to keep in a recovery copy, because a terminal
// command had appended to the file, is opened at the next start with Open
// in Editor: it is the editor's unsaved text of the file (the disk's text
// one undo step back), the change on disk is told, and Save asks before it
// overwrites the appended line; each answer keeps what it says.
TEST_F(OpenFileRoadsTest, TheRecoveredTextOpenedAfterTheDiskChangedAsksBeforeItOverwrites) {
  const QString typed = QString::fromLatin1(kTyped) + QString::fromLatin1(kLoaded);
  const QByteArray appended = QByteArray(kLoaded) + "w = 2  # by a command\n";
  struct Case {
    DiskChangeChoice answer;
    QByteArray disk_ends;
    QString editor_ends;
    bool dirty;
    bool copy_stays;
  };
  const Case cases[] = {
      {DiskChangeChoice::Overwrite, typed.toUtf8(), typed, false, false},
      {DiskChangeChoice::Reload, appended, QString::fromUtf8(appended), false, true},
      {DiskChangeChoice::Cancel, appended, typed, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.answer));
    window.reset();
    now_ms = 0;
    dialogs = std::make_shared<RecordingDialogs>();
    options.dialogs = dialogs;
    QDir(copies().folder()).removeRecursively();
    {
      auto& w = ready_window();
      project.write(QStringLiteral("notes.txt"), kLoaded);
      ASSERT_TRUE(w._activate_project_root(project.path()));
      w._on_file_select(notes());
      w.editor_text->moveCursor(QTextCursor::Start);
      QTest::keyClicks(w.editor_text, QString::fromLatin1(kTyped));
      project.write(QStringLiteral("notes.txt"), appended);
      watcher_saw(QStringLiteral("reload_file"), notes());
      watcher_settles();
      stop_answered(*this, w, std::nullopt);
      ASSERT_TRUE(w.closing());
      ASSERT_EQ(copies().list().size(), 1u);
    }
    window.reset();
    now_ms = 0;
    dialogs->recovered_choices = {ui::dialogs::RecoveredTextChoice::Open};
    auto& w = ready_window();
    ASSERT_TRUE(w._activate_project_root(project.path()));
    w.offer_recovered_text();
    ASSERT_EQ(dialogs->offers.size(), 1u);
    EXPECT_EQ(editor_text(), typed);
    EXPECT_TRUE(w.editor_dirty());
    EXPECT_EQ(w.current_file(), notes());
    EXPECT_TRUE(chat_text().contains(QStringLiteral("notes.txt was changed on disk by another program")))
        << chat_text().toStdString();
    EXPECT_EQ(w.editor_label->text(), QString::fromUtf8("EDITOR ● recovered, changed on disk"));
    // Whatever form the header has room for, its caption names the whole
    // state.
    EXPECT_TRUE(w.editor_label->toolTip().startsWith(QStringLiteral("Recovered text, not saved yet")) &&
                w.editor_label->toolTip().contains(QStringLiteral("changed on disk by another program")))
        << w.editor_label->toolTip().toStdString();
    EXPECT_TRUE(chat_text().contains(QStringLiteral("since the recovered text was kept"))) << chat_text().toStdString();
    EXPECT_EQ(project.read(QStringLiteral("notes.txt")), appended) << "opening wrote nothing";

    dialogs->questions.clear();
    dialogs->disk_change_choice = c.answer;
    menu_save(w);
    ASSERT_EQ(dialogs->questions.size(), 1u);
    EXPECT_EQ(dialogs->questions[0].title, QStringLiteral("File Changed on Disk"));
    EXPECT_TRUE(dialogs->questions[0].text.contains(QStringLiteral("after the recovered text was kept")));
    EXPECT_EQ(project.read(QStringLiteral("notes.txt")), c.disk_ends);
    EXPECT_EQ(editor_text(), c.editor_ends);
    EXPECT_EQ(w.editor_dirty(), c.dirty);
    EXPECT_EQ(copies().list().size(), c.copy_stays ? 1u : 0u);
    const QString said = chat_text();
    EXPECT_EQ(said.contains(QStringLiteral("File saved: notes.txt")), c.answer == DiskChangeChoice::Overwrite);
    if (c.answer == DiskChangeChoice::Reload) {
      w.editor_text->undo();
      EXPECT_EQ(editor_text(), typed) << "the recovered text one undo step back";
    }
  }
  window.reset();
}

// Each answer, though none is asked: an answer that were asked would show.
void run_open_roads(OpenFileRoadsTest& t, OpenBy by, bool same_file) {
  for (SaveChoice answer : {SaveChoice::Save, SaveChoice::Discard, SaveChoice::Cancel})
    t.run_road(open_road(by, same_file, answer));
}

TEST_F(OpenFileRoadsTest, FileOpenOfTheOpenFile) { run_open_roads(*this, OpenBy::FileOpen, true); }
TEST_F(OpenFileRoadsTest, ReopenClosedEditorOfTheOpenFile) { run_open_roads(*this, OpenBy::Reopen, true); }
TEST_F(OpenFileRoadsTest, TheOpenFileAsARecentFile) { run_open_roads(*this, OpenBy::Recent, true); }
TEST_F(OpenFileRoadsTest, FileOpenOfAnotherFile) { run_open_roads(*this, OpenBy::FileOpen, false); }
TEST_F(OpenFileRoadsTest, ReopenClosedEditorOfAnotherFile) { run_open_roads(*this, OpenBy::Reopen, false); }
TEST_F(OpenFileRoadsTest, AnotherRecentFile) { run_open_roads(*this, OpenBy::Recent, false); }

// A recovered text in the editor, and the roads the user did not start:
// the session's read restoring its open file, a model reply opening the
// file it changed last. Nothing is asked, the text stays with its copy, and
// only the user's save takes the copy away.
TEST_F(OpenFileRoadsTest, RoadsTheUserDidNotStartLeaveARecoveredTextAlone) {
  const QString recovered = QStringLiteral("# recovered v = 1\n");
  const QString other = project.file(QStringLiteral("other.txt"));
  struct Case {
    const char* why;
    bool model;
    bool own_file;
  };
  const Case cases[] = {
      {"the session's read restores its open file", false, false},
      {"the session's read restores the recovered text's own file", false, true},
      {"a model reply opens the file it changed last", true, false},
      {"a model reply opens the recovered text's file, which it changed", true, true},
  };
  auto& w = ready_window();
  project.write(QStringLiteral("notes.txt"), kLoaded);
  ASSERT_TRUE(w._activate_project_root(project.path()));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    w.clear_editor_file();
    project.write(QStringLiteral("notes.txt"), kLoaded);
    project.write(QStringLiteral("other.txt"), kOther);
    QDir(copies().folder()).removeRecursively();
    session::RecoveryCopy copy;
    copy.original_path = notes();
    copy.project_root = project.path();
    copy.reason = QStringLiteral("a stop");
    copy.saved_at = QDateTime::currentDateTimeUtc();
    copy.text = recovered;
    ASSERT_TRUE(copies().write(copy));
    dialogs->recovered_choices = {ui::dialogs::RecoveredTextChoice::Open};
    w.offer_recovered_text();
    ASSERT_EQ(editor_text(), recovered);
    dialogs->questions.clear();
    const QString target = c.own_file ? notes() : other;
    if (c.model) {
      ASSERT_TRUE(w.file_manager()->write_file(target, QStringLiteral("by the model\n")));
      w.agent_ui().open_last_modified_file(target, 0);
      poster->run_all();
      ASSERT_TRUE(finish_disk_check());
    } else {
      EXPECT_FALSE(w.restore_session_open_file(target)) << "the stored file yields";
    }
    EXPECT_TRUE(dialogs->questions.empty()) << dialogs->questions.front().text.toStdString();
    EXPECT_EQ(editor_text(), recovered);
    EXPECT_EQ(w.current_file(), notes());
    EXPECT_TRUE(w.editor_dirty());
    EXPECT_EQ(copies().list().size(), 1u) << "the copy stays until the text is saved or discarded";
  }
  // The user's save takes it (over the model's change, asked).
  dialogs->disk_change_choice = DiskChangeChoice::Overwrite;
  menu_save(w);
  EXPECT_EQ(QString::fromUtf8(project.read(QStringLiteral("notes.txt"))), recovered);
  EXPECT_TRUE(copies().list().empty());
  window.reset();
}

// Ctrl+S's question about a change on disk is up when a model reply opens
// another file: that road waits (no second box), and runs once the answer
// saved the text; the lines say it was saved.
TEST_F(OpenFileRoadsTest, AModelsOpenWaitsForTheSaveQuestionThatIsUp) {
  const QString other = project.file(QStringLiteral("other.txt"));
  auto& w = ready_window();
  project.write(QStringLiteral("notes.txt"), kLoaded);
  project.write(QStringLiteral("other.txt"), kOther);
  ASSERT_TRUE(w._activate_project_root(project.path()));
  w._on_file_select(notes());
  w.editor_text->moveCursor(QTextCursor::Start);
  QTest::keyClicks(w.editor_text, QString::fromLatin1(kTyped));
  project.write(QStringLiteral("notes.txt"), "v = 2  # by another program\n");
  watcher_saw(QStringLiteral("reload_file"), notes());
  watcher_settles();
  const QString typed = editor_text();
  answer_saves(*this);
  bool model_replied = false;
  dialogs->on_question = [&] {
    if (std::exchange(model_replied, true)) return;
    ASSERT_TRUE(w.file_manager()->write_file(other, QStringLiteral("o = 2  # by the model\n")));
    w.agent_ui().open_last_modified_file(other, 0);
    poster->run_all();
  };
  menu_save(w);
  ASSERT_EQ(dialogs->questions.size(), 1u);
  EXPECT_EQ(dialogs->questions[0].title, QStringLiteral("File Changed on Disk"));
  EXPECT_EQ(QString::fromUtf8(project.read(QStringLiteral("notes.txt"))), typed);
  EXPECT_EQ(status_text(), QStringLiteral("Saved: notes.txt"));
  // The question is answered: the road that waited runs, with nothing left
  // to ask.
  EXPECT_TRUE(advance_until([&] { return w.current_file() == other; }));
  EXPECT_EQ(dialogs->questions.size(), 1u);
  EXPECT_EQ(editor_text(), QStringLiteral("o = 2  # by the model\n"));
  EXPECT_TRUE(chat_text().contains(QStringLiteral("File saved: notes.txt")));
  EXPECT_FALSE(chat_text().contains(QStringLiteral("nothing was"))) << chat_text().toStdString();
  window.reset();
}

// The disk mark follows the disk: undo back to the loaded text after
// another program changed the file keeps that text, marked, until the
// user's Reload (a click on the file, answered Yes) shows the disk's text;
// F5 answered Reload at its save's question runs the file the editor then
// shows.
TEST_F(OpenFileRoadsTest, AfterAnOutsideChangeTheEditorShowsWhatIsOnDisk) {
  const QByteArray outside = "v = 2  # by another program\n";
  struct Case {
    const char* why;
    std::function<void(OpenFileRoadsTest&, W&)> act;
  };
  const Case cases[] = {
      {"undo back to the loaded text, then a click on the file",
       [](OpenFileRoadsTest& t, W& w) {
         while (w.editor_text->document()->isUndoAvailable()) w.editor_text->undo();
         t.advance_by(200);
         ASSERT_TRUE(t.finish_disk_check());
         EXPECT_EQ(t.editor_text(), QString::fromLatin1(kLoaded)) << "Undo never reloads";
         EXPECT_EQ(w.editor_label->text(), QStringLiteral("EDITOR changed on disk"));
         EXPECT_TRUE(t.chat_text().contains(QStringLiteral("Click notes.txt in the explorer to reload it")))
             << t.chat_text().toStdString();
         t.dialogs->yes_no_answer = true;
         w._on_file_select(t.notes());
         ASSERT_TRUE(t.finish_disk_check());
       }},
      {"F5, its save's question answered Reload",
       [](OpenFileRoadsTest& t, W& w) {
         t.dialogs->disk_change_choice = DiskChangeChoice::Reload;
         w.run_file_with_selected_interpreter();
         t.poster->run_all();
         EXPECT_EQ(t.status_text(), QStringLiteral("Dosya çalıştırılıyor: ") + t.notes()) << "it runs";
         EXPECT_FALSE(t.chat_text().contains(QStringLiteral("Run cancelled")));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    window.reset();
    now_ms = 0;
    dialogs = std::make_shared<RecordingDialogs>();
    options.dialogs = dialogs;
    auto& w = ready_window();
    project.write(QStringLiteral("notes.txt"), kLoaded);
    ASSERT_TRUE(w._activate_project_root(project.path()));
    w._on_file_select(notes());
    w.editor_text->moveCursor(QTextCursor::Start);
    QTest::keyClicks(w.editor_text, QString::fromLatin1(kTyped));
    project.write(QStringLiteral("notes.txt"), outside);
    watcher_saw(QStringLiteral("reload_file"), notes());
    watcher_settles();
    ASSERT_EQ(w.editor_label->text(), QString::fromUtf8("EDITOR ● changed on disk"));
    c.act(*this, w);
    EXPECT_EQ(editor_text(), QString::fromUtf8(outside));
    EXPECT_FALSE(w.editor_dirty());
    EXPECT_EQ(w.editor_label->text(), QStringLiteral("EDITOR"));
  }
  window.reset();
}

// A change is the assistant's only while its request is under way: a
// command handed in a turn that has ended since names nothing later.
TEST_F(OpenFileRoadsTest, AChangeAfterTheTurnEndedIsAnotherPrograms) {
  auto& w = ready_window();
  project.write(QStringLiteral("notes.txt"), kLoaded);
  ASSERT_TRUE(w._activate_project_root(project.path()));
  w._on_file_select(notes());
  w.editor_text->moveCursor(QTextCursor::Start);
  QTest::keyClicks(w.editor_text, QString::fromLatin1(kTyped));
  turn::AgentState& state = *w.agent_state();
  state.on_turn_start();
  w.controller_facade().terminal_workbench().turn_command_handed(QStringLiteral("python gen.py"));
  advance_by(0);
  project.write(QStringLiteral("notes.txt"), "v = 2  # by the command\n");
  watcher_saw(QStringLiteral("reload_file"), notes());
  watcher_settles();
  EXPECT_TRUE(chat_text().contains(QStringLiteral("was changed on disk by the assistant"))) << chat_text().toStdString();
  state.on_turn_end();
  project.write(QStringLiteral("notes.txt"), "v = 3  # git checkout, later\n");
  watcher_saw(QStringLiteral("reload_file"), notes());
  watcher_settles();
  EXPECT_TRUE(chat_text().contains(QStringLiteral("was changed on disk by another program")))
      << chat_text().toStdString();
  window.reset();
}


// A recovered text cut short, opened, then taken back out with Undo: the
// editor is at the file's own text, and Ctrl+S writes that text (nothing is
// asked: it is what the file holds). The recovered text is a Redo away and
// is nowhere else but its copy, so the copy stays; after Ctrl+Y its save
// asks about the cut text as before, and the default keeps the whole file.
TEST_F(OpenFileRoadsTest, ASaveWithTheRecoveredTextUndoneKeepsItsCopyAndARedoAsksAgain) {
  auto& w = ready_window();
  const QByteArray whole = "line one\nline two\nline three\nline four\n";
  project.write(QStringLiteral("notes.txt"), whole);
  ASSERT_TRUE(w._activate_project_root(project.path()));
  session::RecoveryCopy copy;
  copy.original_path = notes();
  copy.project_root = project.path();
  copy.reason = QStringLiteral("its save was cut short");
  copy.saved_at = QDateTime::currentDateTimeUtc();
  copy.text = QStringLiteral("Xline one\nli");
  copy.cut = workspace::CutShortText{12, whole.size() + 1};
  ASSERT_TRUE(copies().write(copy));
  dialogs->recovered_choices = {ui::dialogs::RecoveredTextChoice::Open};
  w.offer_recovered_text();
  ASSERT_EQ(editor_text(), copy.text);

  w.editor_text->undo();
  ASSERT_EQ(editor_text(), QString::fromUtf8(whole));
  dialogs->questions.clear();
  menu_save(w);
  EXPECT_TRUE(dialogs->questions.empty()) << "the file's own text, written back";
  EXPECT_EQ(project.read(QStringLiteral("notes.txt")), whole);
  EXPECT_EQ(copies().list().size(), 1u) << "the recovered text is a Redo away and nowhere else";

  w.editor_text->redo();
  ASSERT_EQ(editor_text(), copy.text);
  dialogs->yes_no_answer = false;
  menu_save(w);
  ASSERT_EQ(dialogs->questions.size(), 1u);
  EXPECT_EQ(dialogs->questions[0].title, QStringLiteral("Recovered Text Cut Short"));
  EXPECT_EQ(project.read(QStringLiteral("notes.txt")), whole) << "the default keeps the whole file";
  EXPECT_TRUE(w.editor_dirty());
  EXPECT_EQ(copies().list().size(), 1u);

  // Written once the user chooses it: the copy has done its work then.
  dialogs->questions.clear();
  dialogs->yes_no_answer = true;
  menu_save(w);
  ASSERT_EQ(dialogs->questions.size(), 1u);
  EXPECT_EQ(QString::fromUtf8(project.read(QStringLiteral("notes.txt"))), copy.text);
  EXPECT_TRUE(copies().list().empty());
  window.reset();
}

}  // namespace
}  // namespace zelo::test::window::open_file_roads
