// A folder below an open folder, reached without following a link at any
// component, by the kernel's one-step lookup and by the component walk of
// kernels without it: both must answer alike for every layout.
#include "core/common/beneath_dir.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

#include "core/common/atomic_file.h"
#include "support/temp_dir.h"

namespace zelo::common {
namespace {

class BeneathDirTest : public test::TempProjectTest {
 protected:
  BeneathDirTest() {
    project.write("a/b/file.txt", "x");
    project.link(outside.path(), "a/out");         // a link out of the base
    project.link(project.file("a/b"), "a/inner");  // a link that stays inside
    project.write("a/plain.txt", "not a folder");
    root.reset(::open(QFile::encodeName(project.path()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  }
  test::TempDir outside;
  UniqueFd root;
};

using Opener = BeneathDir (*)(int, const QByteArray&, bool);

TEST_F(BeneathDirTest, EveryLayoutAnswersTheSameByEitherRoad) {
  struct Row {
    const char* relative;
    bool create;
    bool opens;
    bool link;
    int error;  // when refused and not for a link
    const char* why;
  };
  const Row rows[] = {
      {"", false, true, false, 0, "the base itself"},
      {"a/b", false, true, false, 0, "plain folders"},
      {"a//b/", false, true, false, 0, "empty components are skipped"},
      {"a/out", false, false, true, ELOOP, "the last component is a link out"},
      {"a/out/deeper", true, false, true, ELOOP, "a link in the middle, nothing created behind it"},
      {"a/inner", false, false, true, ELOOP, "a link is refused even when it stays inside"},
      {"a/missing", false, false, false, ENOENT, "missing, not asked to create"},
      {"a/new/newer", true, true, false, 0, "missing folders are created"},
      {"a/plain.txt", true, false, false, ENOTDIR, "a file where a folder should be"},
      {"a/../a", false, false, false, EINVAL, "no parent components"},
      {"./a", false, false, false, EINVAL, "no current-folder components"},
      {"/tmp", false, false, false, EINVAL, "not absolute"},
  };
  for (const auto& [name, open] :
       {std::pair<const char*, Opener>{"one step", &open_dir_beneath}, {"walk", &open_dir_beneath_by_walk}}) {
    for (const Row& row : rows) {
      SCOPED_TRACE(std::string(name) + ": " + row.why);
      const BeneathDir dir = open(root.get(), row.relative, row.create);
      EXPECT_EQ(bool(dir), row.opens);
      EXPECT_EQ(dir.link_in_way, row.link);
      if (!row.opens) {
        EXPECT_EQ(dir.error, row.error);
      }
    }
    EXPECT_EQ(QDir(outside.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
    ASSERT_TRUE(QDir(project.file("a/new")).removeRecursively());
  }
}

// What is created through the handle lands in the folder that was opened,
// even when the path that led there now names a link to somewhere else.
TEST_F(BeneathDirTest, FilesMadeThroughTheHandleStayInTheFolderItOpened) {
  BeneathDir dir = open_dir_beneath(root.get(), "a/b", false);
  ASSERT_TRUE(dir);
  ASSERT_EQ(::rename(QFile::encodeName(project.file("a/b")).constData(),
                     QFile::encodeName(project.file("a/moved")).constData()),
            0);
  project.link(outside.path(), "a/b");
  ASSERT_TRUE(atomic_write_at(dir.fd.get(), "new.txt", "kept inside", {}, "a/b/new.txt"));
  EXPECT_EQ(project.read("a/moved/new.txt"), "kept inside");
  EXPECT_EQ(QDir(outside.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());
  EXPECT_EQ(QDir(project.file("a/moved")).entryList(QDir::Files | QDir::Hidden), (QStringList{"file.txt", "new.txt"}))
      << "no temporary sibling is left";
}

}  // namespace
}  // namespace zelo::common
