// Removing the empty folders of a project after a restore, on real trees:
// nested empties go in one pass, the root stays, folders that snapshots
// skip (a Git repository's own empty folders) are never touched, and
// links are never followed.
#include "core/workspace/empty_folder_cleanup.h"

#include <QDir>
#include <QFileInfo>
#include <gtest/gtest.h>

#include "core/workspace/snapshot_folder_rules.h"
#include "support/temp_dir.h"

namespace zelo::workspace {
namespace {

using test::TempDir;

// QFileInfo::isDir looks through links, so a link to a folder counts as a folder here and a
// missing path gives false. The link tests below therefore ask isSymLink where the link itself
// matters.
bool is_dir(const TempDir& dir, const QString& relative) { return QFileInfo(dir.file(relative)).isDir(); }

// Makes missing parents as well and accepts a folder that is already there. The ASSERT returns
// from this helper alone: a failure is recorded, but the calling test runs on.
void mkdirs(const TempDir& dir, const QString& relative) { ASSERT_TRUE(QDir().mkpath(dir.file(relative))); }

TEST(EmptyFolderCleanup, NestedEmptiesGoTheRootAndWhatHoldsFilesStay) {
  TempDir project;
  mkdirs(project, "a/b");
  mkdirs(project, "keep/empty_below");
  project.write("keep/file.txt", "x");
  mkdirs(project, "c/d/e/f");
  EXPECT_EQ(cleanup_empty_dirs(project.path()), 7);  // a/b, a, keep/empty_below and the four of c
  EXPECT_FALSE(is_dir(project, "a"));
  EXPECT_FALSE(is_dir(project, "c"));
  EXPECT_FALSE(is_dir(project, "keep/empty_below"));
  EXPECT_TRUE(project.exists("keep/file.txt"));
  EXPECT_TRUE(is_dir(project, "."));

  // An empty root stays.
  TempDir empty;
  EXPECT_EQ(cleanup_empty_dirs(empty.path()), 0);
  EXPECT_TRUE(QFileInfo(empty.path()).isDir());
}

TEST(EmptyFolderCleanup, FoldersNamedToKeepStayAndSoDoTheirParents) {
  TempDir project;
  mkdirs(project, "kept/inner");
  mkdirs(project, "outer/kept");
  mkdirs(project, "gone/x");
  // The kept paths are relative to the root. Of the six folders made, four stay: the two named and
  // their parents, which still hold them.
  EXPECT_EQ(cleanup_empty_dirs(project.path(), {"kept/inner", "outer/kept"}), 2);  // gone/x, gone
  EXPECT_TRUE(is_dir(project, "kept/inner"));
  EXPECT_TRUE(is_dir(project, "outer/kept")) << "a kept folder is not empty for its parent";
  EXPECT_FALSE(is_dir(project, "gone"));
}

TEST(EmptyFolderCleanup, FoldersThatSnapshotsSkipAreNeitherEnteredNorRemoved) {
  TempDir project;
  // A freshly initialised repository has several empty folders of its own.
  for (const char* git : {".git/refs/heads", ".git/refs/tags", ".git/objects/info", ".git/objects/pack"})
    mkdirs(project, git);
  mkdirs(project, "node_modules");
  mkdirs(project, "src/__pycache__");
  // The name "old" is not a skipped one; it stays because the walk does not enter its parent.
  mkdirs(project, "Backup_2024/old");
  mkdirs(project, "src/empty");
  cleanup_empty_dirs(project.path());
  for (const char* kept : {".git/refs/heads", ".git/refs/tags", ".git/objects/info", ".git/objects/pack",
                           "node_modules", "src/__pycache__", "Backup_2024/old"})
    EXPECT_TRUE(is_dir(project, kept)) << kept;
  EXPECT_FALSE(is_dir(project, "src/empty"));
  EXPECT_TRUE(is_dir(project, "src")) << "it still holds __pycache__";
}

TEST(EmptyFolderCleanup, LinksAreNeverFollowedNorRemoved) {
  TempDir project;
  TempDir outside;
  mkdirs(outside, "empty/deeper");
  // A walk that followed this link would find "deeper" empty and delete it outside the project.
  project.link(outside.file("empty"), "linked");
  mkdirs(project, "real/inner");
  mkdirs(project, "loop");
  project.link(project.file("real"), "loop/back");  // a link inside a folder that is otherwise empty
  cleanup_empty_dirs(project.path());
  EXPECT_TRUE(is_dir(outside, "empty/deeper")) << "a folder reached through a link is untouched";
  EXPECT_TRUE(QFileInfo(project.file("linked")).isSymLink());
  // Removing "real" leaves this link dangling, so is_dir would give false; isSymLink still sees
  // the link itself.
  EXPECT_TRUE(QFileInfo(project.file("loop/back")).isSymLink());
  EXPECT_TRUE(is_dir(project, "loop")) << "it holds the link";
  EXPECT_FALSE(is_dir(project, "real"));
}

TEST(EmptyFolderCleanup, AVeryDeepTreeIsWalkedWithoutRecursion) {
  TempDir project;
  QString deep;
  // 400 pieces of two characters make a relative path of 800, well below the usual Linux path
  // limit of 4096, so mkpath can create it in one call.
  for (int i = 0; i < 400; ++i) deep += QStringLiteral("d/");
  mkdirs(project, deep);
  EXPECT_EQ(cleanup_empty_dirs(project.path()), 400);
  EXPECT_FALSE(is_dir(project, "d"));
}

TEST(EmptyFolderCleanup, NoRootNoWork) {
  TempDir dir;
  dir.write("file.txt", "x");
  // The three roots that cannot be walked, an empty path, a plain file and a missing folder, each
  // count as nothing removed rather than as an error.
  EXPECT_EQ(cleanup_empty_dirs(QString()), 0);
  EXPECT_EQ(cleanup_empty_dirs(dir.file("file.txt")), 0);
  EXPECT_EQ(cleanup_empty_dirs(dir.file("missing")), 0);
}

TEST(SnapshotFolderRules, SkippedNames) {
  // Case and surrounding spaces do not matter, a path is matched by its last part, and "MyBackup"
  // shows that a match may sit inside a longer name.
  for (const char* name : {".git", " .GIT ", "node_modules", "venv", ".venv311", "lib/site-packages", "site-packages",
                           "MyBackup", "eski_yedek", "__pycache__", "session_snapshots", "Build"})
    EXPECT_TRUE(should_ignore_snapshot_dir(name)) << name;
  // Near misses: "builds" is not "Build", and ".github" only begins like ".git", so neither may be
  // skipped.
  for (const char* name : {"src", ".github", "environment", "git", "outputs", "builds"})
    EXPECT_FALSE(should_ignore_snapshot_dir(name)) << name;
}

}  // namespace
}  // namespace zelo::workspace
