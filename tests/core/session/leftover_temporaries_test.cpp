// What a crash left, as the journals of made files record it: the
// application's own leftovers of a killed process are removed or kept as
// recovery copies, and a user's file that merely looks like one of them is
// never touched, whatever its name, age or content.
#include "core/session/leftover_temporaries.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/time.h>

#include "core/common/made_files_journal.h"
#include "core/common/stop_event.h"
#include "core/session/recovery_copies.h"
#include "support/killed_writer.h"
#include "support/temp_dir.h"

namespace zelo::session {
namespace {

using common::MadeFileKind;
using common::MadeFileNote;

MadeFileNote note_of(MadeFileKind kind, const QString& root = {}, const QByteArray& encoding = {},
                     const QString& writer = {}, bool atomic = true) {
  MadeFileNote note;
  note.kind = kind;
  note.project_root = root;
  note.encoding = encoding;
  note.writer = writer;
  note.atomic = atomic;
  return note;
}

// Sets a file's times a year back (a user's old file).
void age(const QString& path) {
  const struct timeval year_ago[2] = {{time(nullptr) - 365 * 86400, 0}, {time(nullptr) - 365 * 86400, 0}};
  ASSERT_EQ(::utimes(QFile::encodeName(path).constData(), year_ago), 0);
}

class LeftoversTest : public ::testing::Test {
 protected:
  QStringList copied_texts() const {
    QStringList out;
    for (const RecoveryCopy& copy : copies.list()) out << copy.text;
    out.sort();
    return out;
  }
  std::map<QString, QByteArray> bytes_of(const QStringList& paths) const {
    std::map<QString, QByteArray> out;
    for (const QString& path : paths) {
      QFile file(path);
      EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
      out[path] = file.readAll();
    }
    return out;
  }

  test::TempDir app;
  test::TempDir project;
  RecoveryCopies copies{app.path()};
};

// The user's files that look like the application's stay byte for byte, in
// the project and in the application folder alike; what the killed process
// recorded goes, or is kept as text to offer.
TEST_F(LeftoversTest, OnlyTheKilledProcesssOwnFilesAreTouched) {
  const QString root = project.path();
  // --- the user's files (each row says what it imitates) ---
  const QStringList users = {
      project.write("a.txt.backup", "old text"),       // a backup equal to its file (made just now)
      project.write("b.txt.backup", "old b"),          // one equal, a year old (aged below)
      project.write("c.txt.backup", "my own copy"),    // one that differs, its file rewritten just now
      project.write("d.bin.backup", QByteArray("\x00\x01\xff", 3)),  // a binary one, equal to its file
      project.write("x.tmp", "scratch"),               // a plain ".tmp"
      project.write(".x.0123456789ab.tmp", "hidden"),  // the writers' very form, made by the user
      project.write("data.staged.tmp", "staged"),      // a restore's suffix
      project.write(".data.0123456789ab.staged.tmp", "staged too"),
      project.write("orphan.txt.backup", "no file beside it"),
      app.write(".session.json.0123456789ab.tmp", "{\"mine\""),           // in the application folder
      app.write("session_snapshots/.snapshot-0123456789ab.tmp", "{}"),
  };
  project.write("a.txt", "old text");
  project.write("b.txt", "old b");
  project.write("c.txt", "rewritten");
  project.write("d.bin", QByteArray("\x00\x01\xff", 3));
  age(project.file("b.txt.backup"));
  age(project.file("b.txt"));
  const std::map<QString, QByteArray> before = bytes_of(users);

  // --- what the killed process made ---
  project.write("e.txt", "saved before");
  project.write("m.py", "x = 1\nmore\n");
  project.write("f.txt", "the new text, written whole");
  project.write("g.txt", "half writ");
  app.write("session.json", "{}");
  QStringList ours;
  {
    test::KilledWriter killed(app.path());
    // The editor's save, cut short: its text is nowhere else.
    ours << killed.temporary(project.file("e.txt"), "typed, never saved",
                             note_of(MadeFileKind::ProjectText, root, "UTF-8", "editor"));
    // A model's write whose bytes all reached the file.
    ours << killed.temporary(project.file("m.py"), "x = 1\n", note_of(MadeFileKind::ProjectText, root));
    // A model's write of bytes that are no text.
    ours << killed.temporary(project.file("bin.dat"), QByteArray("\xff\xfe\x00\x81", 4),
                             note_of(MadeFileKind::ProjectText, root));
    // Backup copies: equal to the file; a whole (atomic) write landed; a
    // write in place was cut short (the earlier text is kept).
    ours << killed.made(project.file("e.txt.backup"), project.file("e.txt"), "saved before",
                        note_of(MadeFileKind::BackupCopy, root));
    ours << killed.made(project.file(".f.txt.0123456789ab.zelo-backup"), project.file("f.txt"), "f before",
                        note_of(MadeFileKind::BackupCopy, root, "UTF-8", {}, /*atomic=*/true));
    ours << killed.made(project.file("g.txt.backup"), project.file("g.txt"), "g before, whole\n",
                        note_of(MadeFileKind::BackupCopy, root, "UTF-8", {}, /*atomic=*/false));
    // A restore's staging, a snapshot's and the session file's temporaries.
    ours << killed.temporary(project.file("r.txt"), "snapshot bytes", note_of(MadeFileKind::Replaceable),
                             ".staged.tmp");
    QDir().mkpath(app.file("session_snapshots"));
    ours << killed.temporary(app.file("session_snapshots/snapshot"), "{\"files\"", note_of(MadeFileKind::Replaceable));
    ours << killed.temporary(app.file("session.json"), "{\"last_pro", note_of(MadeFileKind::Replaceable));
    for (const QString& path : ours) ASSERT_FALSE(path.isEmpty());
  }
  const LeftoverSweep sweep = sweep_recorded_leftovers(app.path(), copies);

  EXPECT_EQ(bytes_of(users), before) << "every file of the user's, byte for byte";
  for (const QString& path : ours) EXPECT_FALSE(QFileInfo::exists(path)) << path.toStdString();
  EXPECT_EQ(copied_texts(), (QStringList{QStringLiteral("g before, whole\n"), QStringLiteral("typed, never saved")}));
  EXPECT_EQ(sweep.kept.size(), 2);
  EXPECT_EQ(sweep.lost, QStringList{ours[2]}) << "no text to keep: removed and named";
  EXPECT_TRUE(sweep.left.isEmpty());
  for (const RecoveryCopy& copy : copies.list()) {
    EXPECT_EQ(copy.project_root, root);
    if (copy.earlier_text) {
      EXPECT_EQ(copy.original_path, project.file("g.txt"));
      EXPECT_TRUE(copy.reason.contains(QStringLiteral("rewritten in place"))) << copy.reason.toStdString();
    } else {
      EXPECT_EQ(copy.original_path, project.file("e.txt"));
      EXPECT_TRUE(copy.reason.startsWith(QStringLiteral("its save was cut short"))) << copy.reason.toStdString();
    }
  }
  for (const char* file : {"e.txt", "m.py", "f.txt", "g.txt"})
    EXPECT_TRUE(project.exists(QString::fromLatin1(file))) << "a file itself is never touched";
  EXPECT_TRUE(QDir(common::MadeFilesJournal::folder_for(app.path())).entryList(QDir::Files).isEmpty())
      << "the journal told all it had";
}

// A user's "*.backup" tracked in git is not deleted behind git's back.
TEST_F(LeftoversTest, ATrackedLookAlikeStaysCommitted) {
  if (QStandardPaths::findExecutable(QStringLiteral("git")).isEmpty()) GTEST_SKIP() << "no git";
  project.write("config.yaml", "a: 1\n");
  project.write("config.yaml.backup", "a: 1\n");
  const auto git = [&](const QStringList& args) {
    QProcess run;
    run.setWorkingDirectory(project.path());
    run.start(QStringLiteral("git"), QStringList{"-c", "user.name=t", "-c", "user.email=t@t"} + args);
    EXPECT_TRUE(run.waitForFinished(30000));
    return QString::fromUtf8(run.readAllStandardOutput());
  };
  git({"init", "-q"});
  git({"add", "."});
  git({"commit", "-qm", "first"});
  {
    test::KilledWriter killed(app.path());
    killed.temporary(project.file("config.yaml"), "a: 2\n", note_of(MadeFileKind::ProjectText, project.path()));
  }
  sweep_recorded_leftovers(app.path(), copies);
  EXPECT_EQ(git({"status", "--porcelain"}), QString());
}

// The record is of one file: another put at its name since (the user's),
// a folder, a link, or a live process's file is left alone.
TEST_F(LeftoversTest, ARecordNamesOneFileOfADeadProcessAndNothingElse) {
  test::TempDir outside;
  const QString victim = outside.write("keep.txt", "outside");
  QString replaced;
  QString linked;
  {
    test::KilledWriter killed(app.path());
    replaced = killed.temporary(project.file("r.txt"), "ours", note_of(MadeFileKind::Replaceable));
    linked = killed.temporary(project.file("l.txt"), "ours", note_of(MadeFileKind::Replaceable));
  }
  ASSERT_TRUE(QFile::remove(replaced));
  project.write(QFileInfo(replaced).fileName(), "the user's now");
  ASSERT_TRUE(QFile::remove(linked));
  project.link(victim, QFileInfo(linked).fileName());

  // Swept while this writer still runs.
  test::KilledWriter alive(app.path());
  const QString running = alive.temporary(project.file("w.txt"), "being written", note_of(MadeFileKind::Replaceable));
  const LeftoverSweep sweep = sweep_recorded_leftovers(app.path(), copies);
  EXPECT_EQ(sweep.removed, 0);
  EXPECT_EQ(project.read(QFileInfo(replaced).fileName()), "the user's now");
  EXPECT_TRUE(QFileInfo(linked).isSymLink());
  EXPECT_EQ(outside.read("keep.txt"), "outside");
  EXPECT_EQ(project.read(QFileInfo(running).fileName()), "being written");
}

// Text that cannot be kept as a copy (a file where the copies' folder should
// be) stays where it is, and its record waits for a later sweep; a stopped
// sweep keeps the rest for later too.
TEST_F(LeftoversTest, WhatCannotBeDoneNowWaitsForALaterSweep) {
  app.write("recovery", "a file, not a folder");
  QString temporary;
  {
    test::KilledWriter killed(app.path());
    temporary = killed.temporary(project.file("a.txt"), "only here",
                                 note_of(MadeFileKind::ProjectText, project.path(), "UTF-8", "editor"));
  }
  common::StopEvent stop;
  stop.set();
  EXPECT_EQ(sweep_recorded_leftovers(app.path(), copies, &stop).removed, 0);
  LeftoverSweep sweep = sweep_recorded_leftovers(app.path(), copies);
  EXPECT_EQ(sweep.left, QStringList{temporary});
  EXPECT_EQ(QFile(temporary).size(), 9);

  ASSERT_TRUE(QFile::remove(app.file("recovery")));
  sweep = sweep_recorded_leftovers(app.path(), copies);
  EXPECT_FALSE(QFileInfo::exists(temporary));
  EXPECT_EQ(copied_texts(), QStringList{QStringLiteral("only here")});
}

// A recovery copy's temporary is the copy itself, whole or cut short: its
// text is kept as far as it was written (here cut inside an escape).
TEST_F(LeftoversTest, ARecoveryCopyCutShortKeepsItsTextAsFarAsItWent) {
  test::TempDir scratch;
  RecoveryCopy copy;
  copy.original_path = QStringLiteral("/work/app.py");
  copy.reason = QStringLiteral("the file was changed on disk");
  copy.text = QStringLiteral("line one\n\"quoted\" ğü tab\tend");
  const auto written = RecoveryCopies(scratch.path()).write(copy);
  ASSERT_TRUE(written);
  QFile file(*written);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  const QByteArray whole = file.readAll();
  QDir().mkpath(copies.folder());
  {
    test::KilledWriter killed(app.path());
    killed.temporary(copies.folder() + "/x.recovery.json", whole.left(whole.indexOf("\\\"quoted") + 1),
                     note_of(MadeFileKind::RecoveryCopy));
  }
  sweep_recorded_leftovers(app.path(), copies);
  const std::vector<RecoveryCopy> kept = copies.list();
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0].text, QStringLiteral("line one\n"));
  EXPECT_EQ(kept[0].original_path, QStringLiteral("/work/app.py"));
  EXPECT_TRUE(kept[0].reason.startsWith(QStringLiteral("the file was changed on disk; the copy itself was cut short")));
}

}  // namespace
}  // namespace zelo::session
