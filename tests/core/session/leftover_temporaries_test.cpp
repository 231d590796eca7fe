// The start-up sweep of temporaries that a crash left: only the
// application's own names, only regular files, only from before this
// process, never inside folders snapshots skip.
#include "core/session/leftover_temporaries.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>
#include <unistd.h>

#include "core/common/atomic_file.h"
#include "support/temp_dir.h"

namespace zelo::session {
namespace {

const QDateTime kLongAgo = QDateTime::currentDateTimeUtc().addDays(-3);

void age(const QString& path) {
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::ReadWrite)) << path.toStdString();
  ASSERT_TRUE(f.setFileTime(kLongAgo, QFileDevice::FileModificationTime));
}

TEST(LeftoverTemporaries, TheNamesAreExactlyTheWritersOwn) {
  // What the writers really make is recognised.
  test::TempDir dir;
  QString made;
  const int fd = common::create_unique_file(dir.path(), QStringLiteral(".index.html."), QStringLiteral(".tmp"), 0600, made);
  ASSERT_GE(fd, 0);
  ::close(fd);
  EXPECT_TRUE(common::is_write_temporary_name(QFile::encodeName(QFileInfo(made).fileName())));

  const struct {
    const char* name;
    bool ours;
  } cases[] = {
      {".a.txt.0123456789ab.tmp", true},
      {".archive.tar.gz.ffffffffffff.tmp", true},
      {".a.txt.0123456789AB.tmp", false},   // the writers use lower-case digits
      {".a.txt.0123456789a.tmp", false},    // eleven digits
      {".a.txt-0123456789ab.tmp", false},   // no dot before the digits
      {"a.txt.0123456789ab.tmp", false},    // not hidden
      {"..0123456789ab.tmp", false},        // no file name
      {".a.txt.0123456789ab.temp", false},
      {".a.txt.0123456789ab.tmp.bak", false},
      {".notes.tmp", false},
  };
  for (const auto& c : cases) EXPECT_EQ(common::is_write_temporary_name(c.name), c.ours) << c.name;
}

TEST(LeftoverTemporaries, OnlyStaleOwnTemporariesLeaveTheProject) {
  test::TempDir project;
  test::TempDir outside;
  const QStringList gone = {".a.txt.0123456789ab.tmp", "src/deep/.app.js.aaaaaaaaaaaa.tmp"};
  const QStringList kept = {
      ".b.txt.0123456789AB.tmp",                   // not our form
      "notes.tmp",                                 // the user's
      ".venv/.x.py.0123456789ab.tmp",              // a folder snapshots skip
      "node_modules/pkg/.i.js.0123456789ab.tmp",   // the same
  };
  for (const QString& rel : gone + kept) {
    project.write(rel, "x");
    age(project.file(rel));
  }
  // Written by this process: a write of it may be filling it now.
  project.write(".fresh.txt.0123456789ab.tmp", "being written");
  // A folder and a link of the form are never removed, nor what the link
  // points to.
  ASSERT_TRUE(QDir().mkpath(project.file(".dir.0123456789ab.tmp")));
  outside.write("target.txt", "outside");
  project.link(outside.file("target.txt"), ".l.txt.0123456789ab.tmp");

  const LeftoverSweep sweep = remove_stale_write_temporaries(project.path(), process_start_time());
  EXPECT_EQ(sweep.removed, 2);
  EXPECT_EQ(sweep.bytes, 2);
  for (const QString& rel : gone) EXPECT_FALSE(project.exists(rel)) << rel.toStdString();
  for (const QString& rel : kept) EXPECT_TRUE(project.exists(rel)) << rel.toStdString();
  EXPECT_TRUE(project.exists(".fresh.txt.0123456789ab.tmp"));
  EXPECT_TRUE(QFileInfo(project.file(".dir.0123456789ab.tmp")).isDir());
  EXPECT_TRUE(QFileInfo(project.file(".l.txt.0123456789ab.tmp")).isSymLink());
  EXPECT_EQ(outside.read("target.txt"), "outside");
}

TEST(LeftoverTemporaries, OnlyStaleSnapshotTemporariesLeaveTheSnapshotFolder) {
  test::TempDir dir;
  for (const char* name : {".snapshot-0123456789ab.tmp", ".snapshot-0123456789AB.tmp", "ab.json"}) {
    dir.write(name, "x");
    age(dir.file(name));
  }
  dir.write(".snapshot-bbbbbbbbbbbb.tmp", "being written");
  EXPECT_EQ(remove_stale_snapshot_temporaries(dir.path(), process_start_time()).removed, 1);
  EXPECT_FALSE(dir.exists(".snapshot-0123456789ab.tmp"));
  EXPECT_TRUE(dir.exists(".snapshot-0123456789AB.tmp"));
  EXPECT_TRUE(dir.exists("ab.json"));
  EXPECT_TRUE(dir.exists(".snapshot-bbbbbbbbbbbb.tmp"));
}

}  // namespace
}  // namespace zelo::session
