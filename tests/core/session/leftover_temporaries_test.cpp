// What a crash left: only the application's own names, only regular files
// changed before the cut-off, never inside folders snapshots skip; text
// found nowhere else becomes a recovery copy instead of being deleted.
#include "core/session/leftover_temporaries.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/common/atomic_file.h"
#include "core/common/stop_event.h"
#include "core/common/unique_fd.h"
#include "core/session/recovery_copies.h"
#include "support/temp_dir.h"

namespace zelo::session {
namespace {

// Everything made so far counts as a crash's, or as this process's.
const QDateTime kEverythingIsOld = QDateTime::currentDateTimeUtc().addDays(1);
const QDateTime kNothingIsOld = QDateTime::currentDateTimeUtc().addDays(-3);

QStringList copied_texts(const RecoveryCopies& copies) {
  QStringList out;
  for (const RecoveryCopy& copy : copies.list()) out << copy.text;
  return out;
}

TEST(LeftoverNames, TheNamesAreExactlyTheWritersOwn) {
  // What the writers really make is recognised.
  test::TempDir dir;
  QString made;
  const int fd = common::create_unique_file(dir.path(), QStringLiteral(".index.html."), QStringLiteral(".tmp"), 0600, made);
  ASSERT_GE(fd, 0);
  ::close(fd);
  EXPECT_TRUE(common::is_write_temporary_name(QFile::encodeName(QFileInfo(made).fileName())));

  const struct {
    const char* name;
    bool write;
    bool staged;
  } cases[] = {
      {".a.txt.0123456789ab.tmp", true, false},
      {".archive.tar.gz.ffffffffffff.tmp", true, false},
      {".a.txt.0123456789ab.staged.tmp", false, true},  // a restore's batch
      {".a.txt.0123456789AB.tmp", false, false},        // the writers use lower-case digits
      {".a.txt.0123456789a.tmp", false, false},         // eleven digits
      {".a.txt-0123456789ab.tmp", false, false},        // no dot before the digits
      {"a.txt.0123456789ab.tmp", false, false},         // not hidden
      {"..0123456789ab.tmp", false, false},             // no file name
      {"..0123456789ab.staged.tmp", false, false},
      {".a.txt.0123456789ab.temp", false, false},
      {".a.txt.0123456789ab.tmp.bak", false, false},
      {".notes.tmp", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(common::is_write_temporary_name(c.name), c.write) << c.name;
    EXPECT_EQ(common::is_staged_temporary_name(c.name), c.staged) << c.name;
  }
}

// The project's leftovers and the files beside them; each row says why.
class ProjectLeftoversTest : public ::testing::Test {
 protected:
  test::TempDir project;
  test::TempDir app;
  RecoveryCopies copies{app.path()};
};

TEST_F(ProjectLeftoversTest, WhatACrashLeftGoesOrIsKeptAsACopy) {
  enum Outcome { Gone, Copied, Stays };
  const struct {
    const char* file;
    QByteArray bytes;
    const char* beside;  // the file the leftover stood for, when there is one
    QByteArray beside_bytes;
    Outcome outcome;
    const char* why;
  } rows[] = {
      {".a.txt.0123456789ab.tmp", "new text", "a.txt", "old text", Copied, "a save cut short: the text is nowhere else"},
      {"src/.n.py.0123456789ab.tmp", "x = 1\n", nullptr, "", Copied, "a new file never put in place"},
      {".s.txt.0123456789ab.tmp", "same", "s.txt", "same", Gone, "the write landed: the file holds it"},
      {".p.txt.0123456789ab.tmp", "the sta", "p.txt", "the start and more", Gone, "all of it is in the file"},
      {".e.txt.0123456789ab.tmp", "", nullptr, "", Gone, "nothing to keep"},
      {".bin.dat.0123456789ab.tmp", QByteArray("\xff\xfe\x00\x01", 4), "bin.dat", "x", Gone,
       "no text: the gateway writes only text"},
      {".u.txt.0123456789ab.tmp", "ağ\xc4", "u.txt", "old", Copied, "cut inside its last character"},
      {".k.txt.backup.0123456789ab.tmp", "keep", "k.txt", "keep this", Gone,
       "a backup copy being made holds the start of its file"},
      {".r.txt.0123456789ab.staged.tmp", "snapshot text", "r.txt", "old", Gone, "a restore's: the snapshot holds it"},
      {"b.txt.backup", "old", "b.txt", "old", Gone, "the backup holds what the file holds"},
      {"orphan.txt.backup", "mine", nullptr, "", Stays, "no file beside it: not known to be ours"},
      {".b.txt.0123456789AB.tmp", "x", nullptr, "", Stays, "not our form"},
      {"notes.tmp", "x", nullptr, "", Stays, "the user's"},
      {".venv/.x.py.0123456789ab.tmp", "x", nullptr, "", Stays, "a folder snapshots skip"},
      {"node_modules/pkg/.i.js.0123456789ab.tmp", "x", nullptr, "", Stays, "the same"},
  };
  for (const auto& row : rows) {
    if (row.beside)
      project.write(QFileInfo(QString::fromLatin1(row.file)).dir().filePath(QString::fromLatin1(row.beside)),
                    row.beside_bytes);
    project.write(QString::fromLatin1(row.file), row.bytes);
  }

  const LeftoverSweep sweep = sweep_project_leftovers(project.path(), kEverythingIsOld, copies);
  for (const auto& row : rows) {
    EXPECT_EQ(project.exists(QString::fromLatin1(row.file)), row.outcome == Stays) << row.file << ": " << row.why;
  }
  const std::vector<RecoveryCopy> kept = copies.list();
  ASSERT_EQ(kept.size(), 3u);
  EXPECT_EQ(sweep.kept.size(), 3);
  EXPECT_TRUE(sweep.left.isEmpty());
  QStringList texts = copied_texts(copies);
  texts.sort();
  EXPECT_EQ(texts, (QStringList{QStringLiteral("ağ"), QStringLiteral("new text"), QStringLiteral("x = 1\n")}))
      << texts.join(u'|').toStdString();
  for (const RecoveryCopy& copy : kept) {
    ASSERT_TRUE(copy.original_path);
    EXPECT_EQ(copy.project_root, project.path());
    EXPECT_TRUE(copy.reason.startsWith(QStringLiteral("a save was cut short and left this text (perhaps without its end) in .")))
        << copy.reason.toStdString();
    if (copy.text == QStringLiteral("new text")) {
      EXPECT_EQ(*copy.original_path, project.file(QStringLiteral("a.txt")));
    } else if (copy.text.startsWith(u'x')) {
      EXPECT_EQ(*copy.original_path, project.file(QStringLiteral("src/n.py")));
    }
  }
  EXPECT_EQ(project.read(QStringLiteral("a.txt")), "old text") << "the file itself is never touched";
}

// A backup copy that differs from its file is the gateway's only when the
// file was rewritten right after it, with the same mode: then the file's
// earlier text is kept as a copy; otherwise it is the user's and stays.
TEST_F(ProjectLeftoversTest, ADifferingBackupIsKeptOnlyWhenItIsTheGatewaysCopy) {
  project.write(QStringLiteral("cut.txt.backup"), "earlier text\n");
  project.write(QStringLiteral("cut.txt"), "half writ");
  project.write(QStringLiteral("own.txt.backup"), "my own copy\n");
  project.write(QStringLiteral("own.txt"), "edited since\n");
  ASSERT_EQ(::chmod(QFile::encodeName(project.file(QStringLiteral("own.txt.backup"))).constData(), 0600), 0);

  const LeftoverSweep sweep = sweep_project_leftovers(project.path(), kEverythingIsOld, copies);
  EXPECT_FALSE(project.exists(QStringLiteral("cut.txt.backup")));
  EXPECT_EQ(project.read(QStringLiteral("cut.txt")), "half writ");
  EXPECT_EQ(project.read(QStringLiteral("own.txt.backup")), "my own copy\n") << "another mode: not the gateway's";
  ASSERT_EQ(sweep.kept.size(), 1);
  const std::vector<RecoveryCopy> kept = copies.list();
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0].text, QStringLiteral("earlier text\n"));
  EXPECT_EQ(kept[0].original_path, project.file(QStringLiteral("cut.txt")));
  EXPECT_TRUE(kept[0].reason.contains(QStringLiteral("cut.txt.backup")));
}

// Changed after the cut-off (a write of this process may be filling it),
// a link or a folder of our form, or a sweep asked to stop: nothing moves.
TEST_F(ProjectLeftoversTest, FreshFilesLinksFoldersAndAStoppedSweepAreLeftAlone) {
  test::TempDir outside;
  project.write(QStringLiteral(".a.txt.0123456789ab.tmp"), "being written");
  project.write(QStringLiteral("b.txt.backup"), "same");
  project.write(QStringLiteral("b.txt"), "same");
  ASSERT_TRUE(QDir().mkpath(project.file(QStringLiteral(".dir.0123456789ab.tmp"))));
  outside.write(QStringLiteral("target.txt"), "outside");
  project.link(outside.file(QStringLiteral("target.txt")), QStringLiteral(".l.txt.0123456789ab.tmp"));

  LeftoverSweep sweep = sweep_project_leftovers(project.path(), kNothingIsOld, copies);
  EXPECT_EQ(sweep.removed, 0);
  EXPECT_TRUE(project.exists(QStringLiteral(".a.txt.0123456789ab.tmp")));
  EXPECT_TRUE(project.exists(QStringLiteral("b.txt.backup")));

  common::StopEvent stop;
  stop.set();
  sweep = sweep_project_leftovers(project.path(), kEverythingIsOld, copies, &stop);
  EXPECT_EQ(sweep.removed, 0);
  EXPECT_TRUE(project.exists(QStringLiteral(".a.txt.0123456789ab.tmp")));

  sweep = sweep_project_leftovers(project.path(), kEverythingIsOld, copies);
  EXPECT_FALSE(project.exists(QStringLiteral(".a.txt.0123456789ab.tmp")));
  EXPECT_FALSE(project.exists(QStringLiteral("b.txt.backup")));
  EXPECT_TRUE(QFileInfo(project.file(QStringLiteral(".dir.0123456789ab.tmp"))).isDir());
  EXPECT_TRUE(QFileInfo(project.file(QStringLiteral(".l.txt.0123456789ab.tmp"))).isSymLink());
  EXPECT_EQ(outside.read(QStringLiteral("target.txt")), "outside");
  EXPECT_EQ(copied_texts(copies), QStringList{QStringLiteral("being written")}) << "text found nowhere else";
}

// A copy that cannot be written (a file where the copies' folder should
// be) leaves the leftover where it is: its text is never lost.
TEST_F(ProjectLeftoversTest, TextThatCannotBeCopiedStaysWhereItIs) {
  app.write(QStringLiteral("recovery"), "a file, not a folder");
  project.write(QStringLiteral(".a.txt.0123456789ab.tmp"), "only here");
  const LeftoverSweep sweep = sweep_project_leftovers(project.path(), kEverythingIsOld, copies);
  EXPECT_EQ(project.read(QStringLiteral(".a.txt.0123456789ab.tmp")), "only here");
  EXPECT_TRUE(sweep.kept.isEmpty());
  EXPECT_EQ(sweep.left, QStringList{project.file(QStringLiteral(".a.txt.0123456789ab.tmp"))});
}

// A leftover that cannot be removed (its folder made immutable) keeps its
// text where it is and no copy is left behind: the next sweep would copy
// it again.
TEST_F(ProjectLeftoversTest, ALeftoverThatCannotBeRemovedKeepsItsTextOnceWhereItIs) {
  project.write(QStringLiteral("locked/.a.txt.0123456789ab.tmp"), "only here");
  common::UniqueFd folder(::open(QFile::encodeName(project.file(QStringLiteral("locked"))).constData(),
                                 O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  ASSERT_TRUE(folder.valid());
  int flags = 0;
  if (::ioctl(folder.get(), FS_IOC_GETFLAGS, &flags) != 0 ||
      ::ioctl(folder.get(), FS_IOC_SETFLAGS, &(flags |= FS_IMMUTABLE_FL)) != 0)
    GTEST_SKIP() << "the file system here keeps no immutable flag";
  struct Unlock {
    int fd;
    int flags;
    ~Unlock() {
      flags &= ~FS_IMMUTABLE_FL;
      ::ioctl(fd, FS_IOC_SETFLAGS, &flags);
    }
  } unlock{folder.get(), flags};

  const LeftoverSweep sweep = sweep_project_leftovers(project.path(), kEverythingIsOld, copies);
  EXPECT_EQ(project.read(QStringLiteral("locked/.a.txt.0123456789ab.tmp")), "only here");
  EXPECT_TRUE(sweep.kept.isEmpty());
  EXPECT_EQ(sweep.left, QStringList{project.file(QStringLiteral("locked/.a.txt.0123456789ab.tmp"))});
  EXPECT_TRUE(copies.list().empty());
}

// The application folder: its files' temporaries go (those files are
// replaced whole or not at all); a recovery copy's temporary is kept as a
// copy, whole or as far as it was written.
class ApplicationLeftoversTest : public ::testing::Test {
 protected:
  // The bytes of a real copy of `text`, made in a scratch folder.
  QByteArray copy_file_bytes(const QString& text) {
    RecoveryCopy copy;
    copy.original_path = QStringLiteral("/work/app.py");
    copy.project_root = QStringLiteral("/work");
    copy.reason = QStringLiteral("the file was changed on disk");
    copy.saved_at = QDateTime::fromString(QStringLiteral("2024-05-01T10:00:00.000Z"), Qt::ISODateWithMs);
    copy.text = text;
    const auto written = RecoveryCopies(scratch.path()).write(copy);
    EXPECT_TRUE(written);
    QFile file(written ? *written : QString());
    EXPECT_TRUE(file.open(QIODevice::ReadOnly));
    return file.readAll();
  }

  test::TempDir app;
  test::TempDir scratch;
  RecoveryCopies copies{app.path()};
};

TEST_F(ApplicationLeftoversTest, SessionAndSettingsTemporariesGoARecoveryTemporaryIsKept) {
  app.write(QStringLiteral("session.json"), "{}");
  app.write(QStringLiteral(".session.json.0123456789ab.tmp"), "{\"last_proj");
  app.write(QStringLiteral(".editor_settings.json.0123456789ab.tmp"), "{\"theme\": \"da");
  app.write(QStringLiteral("sessions/.demo_0123456789ab_session.json.aaaaaaaaaaaa.tmp"), "{");
  app.write(QStringLiteral("elsewhere/.x.json.0123456789ab.tmp"), "not a folder of ours");
  app.write(QStringLiteral("recovery/.20240501-100000-000-abc-app.py.recovery.json.0123456789ab.tmp"),
            copy_file_bytes(QStringLiteral("whole text ğ\n")));

  const LeftoverSweep sweep = sweep_application_leftovers(app.path(), kEverythingIsOld, copies);
  EXPECT_FALSE(app.exists(QStringLiteral(".session.json.0123456789ab.tmp")));
  EXPECT_FALSE(app.exists(QStringLiteral(".editor_settings.json.0123456789ab.tmp")));
  EXPECT_FALSE(app.exists(QStringLiteral("sessions/.demo_0123456789ab_session.json.aaaaaaaaaaaa.tmp")));
  EXPECT_TRUE(app.exists(QStringLiteral("session.json")));
  EXPECT_TRUE(app.exists(QStringLiteral("elsewhere/.x.json.0123456789ab.tmp")));
  EXPECT_EQ(sweep.removed, 3);
  ASSERT_EQ(sweep.kept.size(), 1);
  const std::vector<RecoveryCopy> kept = copies.list();
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0].text, QStringLiteral("whole text ğ\n"));
  EXPECT_EQ(kept[0].original_path, QStringLiteral("/work/app.py"));
  EXPECT_EQ(kept[0].project_root, QStringLiteral("/work"));
  EXPECT_EQ(kept[0].reason, QStringLiteral("the file was changed on disk"));
  EXPECT_EQ(kept[0].saved_at, QDateTime::fromString(QStringLiteral("2024-05-01T10:00:00.000Z"), Qt::ISODateWithMs));
  EXPECT_FALSE(app.exists(QStringLiteral("recovery/.20240501-100000-000-abc-app.py.recovery.json.0123456789ab.tmp")));
}

// A copy cut short anywhere in its text keeps what was written of it;
// one cut before its text holds nothing of the user's and goes.
TEST_F(ApplicationLeftoversTest, ACopyCutShortKeepsTheTextAsFarAsItWasWritten) {
  const QString text = QStringLiteral("line one\n\"quoted\" ğü 😀 tab\tend");
  const QByteArray whole = copy_file_bytes(text);
  const int text_at = whole.indexOf("\"text\": \"") + 9;
  const struct {
    const char* where;
    int length;
    QString kept;  // empty: no copy
  } cuts[] = {
      {"after the first line", text_at + 10, QStringLiteral("line one\n")},
      {"inside an escape", int(whole.indexOf("\\\"quoted")) + 1, QStringLiteral("line one\n")},
      {"inside a two-byte letter", int(whole.indexOf("\xc4\x9f")) + 1, QStringLiteral("line one\n\"quoted\" ")},
      {"before the closing quote", int(whole.lastIndexOf('"')), text},
      {"before the brace", int(whole.lastIndexOf('}')), text},
      {"before the text", text_at - 12, QString()},
  };
  for (const auto& cut : cuts) {
    SCOPED_TRACE(cut.where);
    test::TempDir fresh_app;
    const RecoveryCopies fresh(fresh_app.path());
    const QString temp = QStringLiteral("recovery/.x.recovery.json.0123456789ab.tmp");
    fresh_app.write(temp, whole.left(cut.length));
    const LeftoverSweep sweep = sweep_application_leftovers(fresh_app.path(), kEverythingIsOld, fresh);
    EXPECT_FALSE(fresh_app.exists(temp));
    const std::vector<RecoveryCopy> kept = fresh.list();
    if (cut.kept.isEmpty()) {
      EXPECT_TRUE(kept.empty());
      EXPECT_EQ(sweep.removed, 1);
      continue;
    }
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept[0].text, cut.kept);
    EXPECT_EQ(kept[0].original_path, QStringLiteral("/work/app.py"));
    EXPECT_TRUE(kept[0].reason.startsWith(QStringLiteral("the file was changed on disk; the copy itself was cut short")))
        << kept[0].reason.toStdString();
  }
}

TEST(SnapshotLeftovers, OnlyOldSnapshotTemporariesLeaveTheSnapshotFolder) {
  test::TempDir dir;
  for (const char* name : {".snapshot-0123456789ab.tmp", ".snapshot-0123456789AB.tmp", "ab.json"}) dir.write(name, "x");
  EXPECT_EQ(remove_stale_snapshot_temporaries(dir.path(), kNothingIsOld).removed, 0);
  EXPECT_EQ(remove_stale_snapshot_temporaries(dir.path(), kEverythingIsOld).removed, 1);
  EXPECT_FALSE(dir.exists(".snapshot-0123456789ab.tmp"));
  EXPECT_TRUE(dir.exists(".snapshot-0123456789AB.tmp"));
  EXPECT_TRUE(dir.exists("ab.json"));
}

}  // namespace
}  // namespace zelo::session
