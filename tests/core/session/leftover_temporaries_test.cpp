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

#include <QCryptographicHash>
#include <functional>
#include <QRegularExpression>

#include "core/common/made_files_journal.h"
#include "core/common/stop_event.h"
#include "core/session/recovery_copies.h"
#include "core/workspace/loaded_file_record.h"
#include "core/workspace/open_document.h"
#include "core/workspace/text_file_format.h"
#include "support/killed_writer.h"
#include "support/temp_dir.h"

namespace zelo::session {
namespace {

using common::MadeFileKind;
using common::MadeFileNote;

QByteArray sha256(const QByteArray& bytes) { return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256); }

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
  project.write("m.py", "x = 1\n");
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
    // (The gateway records the text its write writes with the copy.)
    MadeFileNote landed = note_of(MadeFileKind::BackupCopy, root, "UTF-8", {}, /*atomic=*/true);
    landed.text_size = QByteArray("the new text, written whole").size();
    landed.text_sha256 = sha256("the new text, written whole");
    ours << killed.made(project.file(".f.txt.0123456789ab.zelo-backup"), project.file("f.txt"), "f before", landed);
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
// text is kept as far as it was written (here cut inside an escape), with
// the figures of the file as it was.
TEST_F(LeftoversTest, ARecoveryCopyCutShortKeepsItsTextAsFarAsItWent) {
  test::TempDir scratch;
  RecoveryCopy copy;
  copy.original_path = QStringLiteral("/work/app.py");
  copy.reason = QStringLiteral("the file was changed on disk");
  copy.text = QStringLiteral("line one\n\"quoted\" ğü tab\tend");
  copy.based_on_size = 6;
  copy.based_on_digest = QByteArray(32, '\x5a');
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
  EXPECT_EQ(kept[0].based_on_size, 6) << "the file as it was, kept with the text";
  EXPECT_EQ(kept[0].based_on_digest, QByteArray(32, '\x5a'));
}


// Saves of the editor cut short, recorded as the gateway records them (the
// text being written, the file as it was): each is offered with the text it
// holds and the figures of the file as it was, a save that only shortened
// the file included (its text is the file's beginning). Once the file is
// changed outside, the copy's figures no longer agree with the disk, and
// the save of the recovered text asks.
TEST(CutShortSaveSweep, EachSaveIsOfferedWithTheFileAsItWas) {
  const struct {
    const char* why;
    const char* encoding;
    bool bom;
    QString was;
    QString typed;
    int written_bytes;  // how far the temporary got; -1: whole
  } cases[] = {
      {"UTF-8, the last line deleted", "UTF-8", false, QStringLiteral("user = ali\npassword = gizli\n"),
       QStringLiteral("user = ali\n"), -1},
      {"UTF-8, lengthened, cut inside a character", "UTF-8", false, QStringLiteral("a = 1\n"),
       QStringLiteral("a = 1\nb = ğüş\n"), 13},
      {"UTF-8, the same length", "UTF-8", false, QStringLiteral("a = 1\n"), QStringLiteral("a = 2\n"), -1},
      {"Windows-1254, shortened", "windows-1254", false, QStringLiteral("Şöyle\nçalışıyoruz ğ\n"),
       QStringLiteral("Şöyle\n"), -1},
      {"ISO-8859-1, lengthened, cut", "ISO-8859-1", false, QStringLiteral("Größe\n"),
       QStringLiteral("Größe\ndéjà vu, naïve\n"), 12},
      {"UTF-16LE, the same length", "UTF-16LE", true, QStringLiteral("ağaç\n"), QStringLiteral("ağaş\n"), -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    test::TempDir app;
    test::TempDir project;
    workspace::TextFileFormat format;
    format.encoding = c.encoding;
    format.bom = c.bom;
    const QByteArray was = workspace::encode_text_file(c.was, format).bytes;
    const QByteArray typed = workspace::encode_text_file(c.typed, format).bytes;
    const QByteArray written = c.written_bytes < 0 ? typed : typed.left(c.written_bytes);
    const QString file = project.write("notes.txt", was);
    MadeFileNote note = note_of(MadeFileKind::ProjectText, project.path(), c.encoding, QStringLiteral("editor"));
    note.text_size = typed.size();
    note.text_sha256 = sha256(typed);
    note.before_size = was.size();
    note.before_sha256 = sha256(was);
    QString temporary;
    {
      test::KilledWriter killed(app.path());
      temporary = killed.temporary(file, written, note);
    }
    const RecoveryCopies copies(app.path());
    const LeftoverSweep sweep = sweep_recorded_leftovers(app.path(), copies);
    EXPECT_FALSE(QFileInfo::exists(temporary));
    const std::vector<RecoveryCopy> kept = copies.list();
    ASSERT_EQ(kept.size(), 1u) << "offered, never dropped";
    EXPECT_EQ(sweep.kept.size(), 1);
    QString expected = c.typed;
    if (c.written_bytes >= 0) {
      // As far as it was written: the characters whose bytes all got there.
      expected.clear();
      for (int chars = c.typed.size(); chars >= 0 && expected.isEmpty(); --chars)
        if (workspace::encode_text_file(c.typed.left(chars), format).bytes.size() <= c.written_bytes)
          expected = c.typed.left(chars);
    }
    EXPECT_EQ(kept[0].text, expected);
    EXPECT_EQ(kept[0].original_path, file);
    ASSERT_TRUE(kept[0].based_on_size);
    EXPECT_EQ(*kept[0].based_on_size, was.size());
    EXPECT_EQ(kept[0].based_on_digest, sha256(was));
    EXPECT_EQ(project.read("notes.txt"), was) << "the file itself is never touched";

    // The save of the recovered text compares the disk with the file as it
    // was: it writes while the disk agrees, and asks once it changed.
    workspace::OpenDocument document(nullptr);
    workspace::LoadedFileRecord base = workspace::record_of_bytes(file, was);
    base.size = *kept[0].based_on_size;
    base.digest = kept[0].based_on_digest;
    document.loaded(file, base);
    document.set_edited(true);
    EXPECT_EQ(document.before_save(file).check, workspace::SaveCheck::Write);
    project.write("notes.txt", was + workspace::encode_text_file(QStringLiteral("appended outside\n"), format).bytes);
    EXPECT_EQ(document.before_save(file).check, workspace::SaveCheck::AskChanged);
  }
}

// A leftover of the application is the application's only while it is as
// the application last left it; and it is found again when its disk comes
// back under another device number.
TEST_F(LeftoversTest, ALeftoverIsOursOnlyAsWeLeftItWhereverItsDiskIsMounted) {
  const QByteArray earlier(300000, 'e');
  const QByteArray users(310000, 'u');
  project.write("big.txt", earlier);
  project.write("cut.txt", earlier);
  QString whole_backup;
  QString cut_backup;
  {
    test::KilledWriter killed(app.path());
    // The copy of a write that failed (whole), and one whose making a kill
    // cut short.
    whole_backup = killed.made(project.file("big.txt.backup"), project.file("big.txt"), earlier,
                               note_of(MadeFileKind::BackupCopy, project.path()));
    cut_backup = killed.made(project.file("cut.txt.backup"), project.file("cut.txt"), earlier.left(4096),
                             note_of(MadeFileKind::BackupCopy, project.path()), /*whole=*/false);
  }
  // The user copies into both (cp writes into the file there: same inode,
  // same birth time), then edits the files.
  for (const char* name : {"big.txt.backup", "cut.txt.backup"}) {
    QFile into(project.file(name));
    ASSERT_TRUE(into.open(QIODevice::WriteOnly | QIODevice::Truncate));
    into.write(users);
  }
  project.write("big.txt", "edited since");
  project.write("cut.txt", "edited since");
  const LeftoverSweep sweep = sweep_recorded_leftovers(app.path(), copies);
  EXPECT_EQ(project.read("big.txt.backup"), users) << "the user's now, byte for byte";
  EXPECT_EQ(project.read("cut.txt.backup"), users);
  EXPECT_EQ(sweep.removed, 0);
  EXPECT_TRUE(copies.list().empty());
  EXPECT_EQ(sweep.left, (QStringList{whole_backup, cut_backup}))
      << "written since, and never finished by us: named, left where they are";

  // The project's disk mounted again under another device number: the cut
  // save is offered and the application's own backup copy removed.
  test::TempDir project2;
  project2.write("notes.txt", "before\n");
  QString temporary;
  QString backup;
  QString journal;
  {
    test::KilledWriter killed(app.path());
    MadeFileNote note = note_of(MadeFileKind::ProjectText, project2.path(), "UTF-8", QStringLiteral("editor"));
    temporary = killed.temporary(project2.file("notes.txt"), "before\ntyped", note);
    backup = killed.made(project2.file("notes.txt.backup"), project2.file("notes.txt"), "before\n",
                         note_of(MadeFileKind::BackupCopy, project2.path()));
    journal = killed.journal_path();
  }
  if (!QFileInfo(temporary).birthTime().isValid())
    GTEST_SKIP() << "this file system keeps no birth time: a file on a disk mounted again cannot be told from a "
                    "later one";
  QFile file(journal);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  QString text = QString::fromUtf8(file.readAll());
  file.close();
  static const QRegularExpression made(QStringLiteral("\"made\":\\[(\\d+),"));
  QString moved;
  int at = 0;
  for (auto it = made.globalMatch(text); it.hasNext();) {
    const QRegularExpressionMatch match = it.next();
    moved += text.mid(at, match.capturedStart(1) - at) + QString::number(match.captured(1).toULongLong() + 1);
    at = match.capturedEnd(1);
  }
  moved += text.mid(at);
  ASSERT_NE(moved, text);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
  file.write(moved.toUtf8());
  file.close();
  const LeftoverSweep remounted = sweep_recorded_leftovers(app.path(), copies);
  EXPECT_FALSE(QFileInfo::exists(temporary));
  EXPECT_FALSE(QFileInfo::exists(backup));
  EXPECT_EQ(copied_texts(), QStringList{QStringLiteral("before\ntyped")});
  EXPECT_EQ(project2.read("notes.txt"), "before\n");
}

// What the sweep cannot prove it may drop stays where it is and is named:
// a backup copy goes only when its file holds what it holds, or holds
// exactly what the write wrote (a whole write that landed); a prefix of the
// file proves nothing (a user's copy onto a copy we never finished, the
// file appended to since). A recorded file whose times moved (a chmod to
// the same mode, as a backup tool may do) is named too, never left
// unsaid. A cut-short save's text knows how much of it was written.
TEST_F(LeftoversTest, WhatTheSweepCannotProveItMayDropStaysNamed) {
  const QByteArray before = "line one\nline two\n";
  const QByteArray written = "line one\nline two\ntyped\n";
  struct Case {
    const char* why;
    // Makes the leftover; returns its path.
    std::function<QString(test::KilledWriter&, const QString& target)> make;
    // Then, after the kill (the user's doing, or nothing).
    std::function<void(const QString& leftover, const QString& target)> after;
    bool removed;
  };
  const auto backup_note = [&](bool with_text) {
    MadeFileNote note = note_of(MadeFileKind::BackupCopy, project.path(), "UTF-8", {}, /*atomic=*/true);
    if (with_text) {
      note.text_size = written.size();
      note.text_sha256 = sha256(written);
    }
    return note;
  };
  const Case cases[] = {
      {"a copy we never finished, the file appended to since: its prefix proves nothing",
       [&](test::KilledWriter& k, const QString& t) {
         return k.made(t + ".backup", t, before.left(9), backup_note(true), /*whole=*/false);
       },
       [&](const QString&, const QString& t) { project.write(QFileInfo(t).fileName(), before + "appended\n"); },
       false},
      {"a whole copy, the write never landed, the file changed since: its only earlier text",
       [&](test::KilledWriter& k, const QString& t) { return k.made(t + ".backup", t, before, backup_note(true)); },
       [&](const QString&, const QString& t) { project.write(QFileInfo(t).fileName(), "changed outside\n"); },
       false},
      {"a whole copy of a write that landed whole", [&](test::KilledWriter& k, const QString& t) {
         return k.made(t + ".backup", t, before, backup_note(true));
       },
       [&](const QString&, const QString& t) { project.write(QFileInfo(t).fileName(), written); }, true},
      {"a whole copy, an old journal without the write's text: unprovable",
       [&](test::KilledWriter& k, const QString& t) { return k.made(t + ".backup", t, before, backup_note(false)); },
       [&](const QString&, const QString& t) { project.write(QFileInfo(t).fileName(), written); }, false},
      {"a whole copy equal to its file still", [&](test::KilledWriter& k, const QString& t) {
         return k.made(t + ".backup", t, before, backup_note(true));
       },
       [](const QString&, const QString&) {}, true},
      {"a save's temporary written whole, then only its change time moved",
       [&](test::KilledWriter& k, const QString& t) {
         return k.made(QFileInfo(t).absolutePath() + "/." + QFileInfo(t).fileName() + ".0123456789ab.tmp", t, written,
                       note_of(MadeFileKind::ProjectText, project.path(), "UTF-8", QStringLiteral("editor")));
       },
       [](const QString& leftover, const QString&) { ASSERT_TRUE(test::move_change_time(leftover)); },
       false},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    const QString target = project.write(QStringLiteral("f%1.txt").arg(++n), before);
    QString leftover;
    {
      test::KilledWriter killed(app.path());
      leftover = c.make(killed, target);
      ASSERT_FALSE(leftover.isEmpty());
    }
    c.after(leftover, target);
    const QByteArray held = project.read(QFileInfo(leftover).fileName());
    const LeftoverSweep sweep = sweep_recorded_leftovers(app.path(), copies);
    EXPECT_EQ(QFileInfo::exists(leftover), !c.removed);
    if (!c.removed) {
      EXPECT_EQ(project.read(QFileInfo(leftover).fileName()), held) << "byte for byte";
      EXPECT_EQ(sweep.left, QStringList{leftover}) << "named where it lies";
    }
    EXPECT_TRUE(copies.list().empty());
  }
}

// A save's temporary left by a kill becomes a copy that knows whether it is
// whole: the very bytes the journal recorded as being written (the kill came
// after the temporary was written, before the rename), or their beginning
// only, with how much of how much.
TEST_F(LeftoversTest, ASavesTextKnowsWhetherItIsWhole) {
  const QByteArray typed = QByteArray("typed line\n").repeated(100);
  for (const bool whole : {true, false}) {
    SCOPED_TRACE(whole ? "whole" : "cut short");
    project.write("notes.txt", "before\n");
    MadeFileNote note = note_of(MadeFileKind::ProjectText, project.path(), "UTF-8", QStringLiteral("editor"));
    note.text_size = typed.size();
    note.text_sha256 = sha256(typed);
    {
      test::KilledWriter killed(app.path());
      ASSERT_FALSE(killed.temporary(project.file("notes.txt"), whole ? typed : typed.left(300), note).isEmpty());
    }
    (void)sweep_recorded_leftovers(app.path(), copies);
    const std::vector<RecoveryCopy> kept = copies.list();
    ASSERT_EQ(kept.size(), 1u);
    if (whole) {
      EXPECT_FALSE(kept[0].cut);
      EXPECT_EQ(kept[0].text, QString::fromUtf8(typed));
    } else {
      ASSERT_TRUE(kept[0].cut);
      EXPECT_EQ(*kept[0].cut, (workspace::CutShortText{300, typed.size()}));
      EXPECT_TRUE(kept[0].reason.contains(QStringLiteral("300 bytes of 1.1 KB were written"))) << kept[0].reason.toStdString();
    }
    ASSERT_TRUE(copies.remove(kept[0].name));
  }
}

}  // namespace
}  // namespace zelo::session
