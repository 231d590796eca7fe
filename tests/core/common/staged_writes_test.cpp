// Batched file writes over real files: each target ends up as it was or
// complete, what a batch never committed leaves no trace, and refused or
// vanished targets are reported with their label.
#include "core/common/staged_writes.h"

#include <QDir>
#include <QFile>
#include <algorithm>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "core/common/set_aside_folder.h"
#include "core/common/stop_event.h"
#include "support/temp_dir.h"

namespace zelo::common {
namespace {

unsigned mode_of(const QString& path) {
  struct stat st {};
  return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// Every entry of the folder, hidden ones too (temporary files are hidden).
QStringList entries(const QString& dir) {
  return QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
}

TEST(StagedWritesTest, NothingChangesBeforeTheCommitAndEverythingAfterIt) {
  test::TempDir dir;
  dir.write("old.txt", "old");
  ::chmod(QFile::encodeName(dir.file("old.txt")).constData(), 0750);
  StagedWrites batch;
  ASSERT_TRUE(batch.stage(dir.file("old.txt"), "new"));
  ASSERT_TRUE(batch.stage(dir.file("deep/er/new.bin"), QByteArray("\0\1\2", 3), 0755u, "label"));
  ASSERT_TRUE(batch.stage(dir.file("given.txt"), "g", 0600u));
  EXPECT_EQ(batch.staged_bytes(), 7);
  EXPECT_EQ(dir.read("old.txt"), "old") << "staged, not yet in place";
  EXPECT_FALSE(dir.exists("deep/er/new.bin"));

  const StagedWrites::Committed committed = batch.commit();
  EXPECT_EQ(committed.written, 3);
  EXPECT_TRUE(committed.failed.empty());
  EXPECT_TRUE(batch.empty());
  EXPECT_EQ(dir.read("old.txt"), "new");
  EXPECT_EQ(mode_of(dir.file("old.txt")), 0750u) << "an existing file keeps its mode";
  EXPECT_EQ(dir.read("deep/er/new.bin"), QByteArray("\0\1\2", 3));
  EXPECT_EQ(mode_of(dir.file("deep/er/new.bin")), 0755u);
  EXPECT_EQ(mode_of(dir.file("given.txt")), 0600u);
  EXPECT_EQ(entries(dir.path()), QStringList({"deep", "given.txt", "old.txt"})) << "no temporary file is left";
}

TEST(StagedWritesTest, ABatchNeverCommittedLeavesNoTrace) {
  test::TempDir dir;
  dir.write("a.txt", "a");
  {
    StagedWrites batch;
    ASSERT_TRUE(batch.stage(dir.file("a.txt"), "changed"));
    ASSERT_TRUE(batch.stage(dir.file("b.txt"), "b"));
  }
  EXPECT_EQ(dir.read("a.txt"), "a");
  EXPECT_EQ(entries(dir.path()), QStringList{"a.txt"});
}

TEST(StagedWritesTest, LinksFoldersAndTargetsThatChangeAreRefused) {
  test::TempDir dir;
  dir.write("outside.txt", "outside");
  dir.link(dir.file("outside.txt"), "link.txt");
  ASSERT_TRUE(QDir().mkpath(dir.file("folder")));
  dir.write("file", "a file where a folder would be needed");
  StagedWrites batch;
  EXPECT_FALSE(batch.stage(dir.file("link.txt"), "x")) << "never written through a link";
  EXPECT_FALSE(batch.stage(dir.file("folder"), "x"));
  EXPECT_FALSE(batch.stage(dir.file("file/below.txt"), "x"));
  EXPECT_FALSE(batch.stage(dir.file(QString::fromLatin1("nul\0name", 8)), "x"));

  // A target that becomes a folder after it was staged fails on its own.
  ASSERT_TRUE(batch.stage(dir.file("soon_a_folder.txt"), "x", std::nullopt, "soon"));
  ASSERT_TRUE(batch.stage(dir.file("fine.txt"), "fine"));
  ASSERT_TRUE(QDir().mkpath(dir.file("soon_a_folder.txt")));
  const StagedWrites::Committed committed = batch.commit();
  EXPECT_EQ(committed.written, 1);
  ASSERT_EQ(committed.failed.size(), 1u);
  EXPECT_EQ(committed.failed[0].label, "soon");
  EXPECT_EQ(dir.read("fine.txt"), "fine");
  EXPECT_EQ(dir.read("outside.txt"), "outside");
  EXPECT_EQ(entries(dir.path()), QStringList({"file", "fine.txt", "folder", "link.txt", "outside.txt", "soon_a_folder.txt"}));
}

// The steps of a commit taken one at a time: a file is in place only once
// placed; a target that became a folder fails its own step (its temporary
// goes) and leaves the others to be placed; discard() removes what was
// never placed and keeps what was.
TEST(StagedWritesTest, StepsPutOneFileInPlaceAtATime) {
  test::TempDir dir;
  dir.write("a.txt", "old a");
  StagedWrites batch;
  ASSERT_TRUE(batch.stage(dir.file("a.txt"), "new a"));
  ASSERT_TRUE(batch.stage(dir.file("b.txt"), "b", std::nullopt, "b label"));
  ASSERT_TRUE(batch.stage(dir.file("c.txt"), "c"));
  ASSERT_EQ(batch.size(), 3u);
  ASSERT_TRUE(batch.flush());
  ASSERT_TRUE(batch.place(2));
  EXPECT_EQ(dir.read("c.txt"), "c");
  EXPECT_EQ(dir.read("a.txt"), "old a") << "not placed yet";
  ASSERT_TRUE(QDir().mkpath(dir.file("b.txt")));
  const auto refused = batch.place(1);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().startsWith("the target is no longer a file")) << refused.error().toStdString();
  EXPECT_FALSE(batch.place(1)) << "a step is taken once";
  batch.sync_placed();
  batch.discard();
  EXPECT_EQ(dir.read("a.txt"), "old a") << "discarded, never placed";
  EXPECT_EQ(dir.read("c.txt"), "c") << "a placed file stays";
  EXPECT_EQ(entries(dir.path()), QStringList({"a.txt", "b.txt", "c.txt"})) << "no temporary file is left";
}

// Removing set-aside folders takes only what lies in them, never follows a
// link out of them and leaves other folders alone; a set stop event ends it
// early with everything left for the next call.
TEST(StagedWritesTest, RemovingSetAsideFoldersTakesOnlyTheirOwnNames) {
  test::TempDir dir;
  dir.write("outside/kept.txt", "kept");
  dir.write("snapshots/s.json", "{}");
  dir.write("snapshots/.set-aside-a/1", "one");
  dir.write("snapshots/.set-aside-a/folder/inner.txt", "a folder no batch makes");
  dir.link(dir.file("outside/kept.txt"), "snapshots/.set-aside-a/2");
  dir.write("snapshots/.set-aside-b/1", "two");
  dir.link(dir.file("outside"), "snapshots/.set-aside-link");
  dir.write("snapshots/other/1", "not set aside");

  StopEvent stop;
  stop.set();
  remove_set_aside_folders(dir.file("snapshots"), &stop);
  EXPECT_TRUE(dir.exists("snapshots/.set-aside-a/1"));
  EXPECT_TRUE(dir.exists("snapshots/.set-aside-b/1"));

  remove_set_aside_folders(dir.file("snapshots"));
  EXPECT_EQ(entries(dir.file("snapshots")), QStringList({".set-aside-a", ".set-aside-link", "other", "s.json"}));
  EXPECT_EQ(entries(dir.file("snapshots/.set-aside-a")), QStringList{"folder"});
  EXPECT_EQ(dir.read("outside/kept.txt"), "kept");
  EXPECT_EQ(dir.read("snapshots/other/1"), "not set aside");
}

}  // namespace
}  // namespace zelo::common
