#include "core/common/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

#include "support/temp_dir.h"

using namespace zelo::common;

namespace {
unsigned mode_of(const QString& p) {
  struct stat st {};
  ::stat(QFile::encodeName(p).constData(), &st);
  return st.st_mode & 07777;
}
}  // namespace

class AtomicFileTest : public zelo::test::TempProjectTest {};

TEST_F(AtomicFileTest, ReplacesContentKeepsModeLeavesNoSiblings) {
  const QString p = project.write("run.sh", "old");
  ::chmod(QFile::encodeName(p).constData(), 0755);
  ASSERT_TRUE(atomic_write_file(p, "#!/bin/sh\necho new\n").has_value());
  EXPECT_EQ(project.read("run.sh"), QByteArray("#!/bin/sh\necho new\n"));
  EXPECT_EQ(mode_of(p), 0755u);
  EXPECT_EQ(QDir(project.path()).entryList(QDir::Files | QDir::Hidden | QDir::System), QStringList({"run.sh"}));
}

TEST_F(AtomicFileTest, NewFileCreatesParents) {
  ASSERT_TRUE(atomic_write_file(project.file("a/b/c.txt"), "x").has_value());
  EXPECT_EQ(project.read("a/b/c.txt"), QByteArray("x"));
}

TEST_F(AtomicFileTest, RefusesToWriteThroughPlantedLink) {
  zelo::test::TempDir outside;
  const QString victim = outside.write("victim.txt", "precious");
  const QString link = project.file("link.txt");
  ASSERT_EQ(::symlink(QFile::encodeName(victim).constData(), QFile::encodeName(link).constData()), 0);

  const auto r = atomic_write_file(link, "overwritten");
  EXPECT_FALSE(r.has_value());
  EXPECT_EQ(outside.read("victim.txt"), QByteArray("precious"));

  // Even when replacing the link is allowed, the linked file is untouched.
  ASSERT_TRUE(atomic_write_file(link, "new", AtomicWriteOptions{.replace_symlink = true}).has_value());
  EXPECT_EQ(outside.read("victim.txt"), QByteArray("precious"));
  EXPECT_EQ(project.read("link.txt"), QByteArray("new"));
}

TEST_F(AtomicFileTest, ExclusiveCreateNeverFollowsLinks) {
  zelo::test::TempDir outside;
  const QString victim = outside.write("victim.txt", "precious");
  QString created;
  const int fd = create_unique_file(project.path(), ".x.", ".tmp", 0600, created);
  ASSERT_GE(fd, 0);
  ::close(fd);
  QFile::remove(created);
  // Plant a link at the very name that was just used: a new exclusive create
  // of that name fails rather than writing to the link's target.
  ASSERT_EQ(::symlink(QFile::encodeName(victim).constData(), QFile::encodeName(created).constData()), 0);
  const int again = ::open(QFile::encodeName(created).constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
  EXPECT_LT(again, 0);
  EXPECT_EQ(outside.read("victim.txt"), QByteArray("precious"));
}

TEST_F(AtomicFileTest, FolderTargetFailsAndLeavesNothing) {
  QDir(project.path()).mkdir("dir");
  EXPECT_FALSE(atomic_write_file(project.file("dir"), "x").has_value());
  EXPECT_EQ(QDir(project.path()).entryList(QDir::Files | QDir::Hidden | QDir::System).size(), 0);
}
