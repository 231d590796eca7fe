#include "core/workspace/path_containment.h"

#include <unistd.h>

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

#include "support/temp_dir.h"

using zelo::workspace::canonical_path;
using zelo::workspace::is_within_root;

class PathContainmentTest : public zelo::test::TempProjectTest {
 protected:
  void link(const QString& target, const QString& rel) {
    ASSERT_EQ(::symlink(QFile::encodeName(target).constData(), QFile::encodeName(project.file(rel)).constData()), 0);
  }
  zelo::test::TempDir outside;
};

TEST_F(PathContainmentTest, ContainmentTable) {
  project.write("src/main.py", "x");
  project.write(QString::fromUtf8("klasör adı/iletişim.html"), "x");
  outside.write("secret.txt", "s");
  link(outside.path(), "escape");
  link(outside.file("secret.txt"), "secret_link.txt");
  link(outside.file("not-yet.txt"), "dangling_out.txt");
  link(project.file("src"), "inner_link");
  const QString root = project.path();
  struct Case {
    QString path;
    bool inside;
  } cases[] = {
      {root, true},
      {root + "/src/main.py", true},
      {root + "/src/new/file.txt", true},
      {root + "/src/../src/main.py", true},
      {root + "/../x", false},
      {root + "/src/../../x", false},
      {root + QString::fromUtf8("/klasör adı/iletişim.html"), true},
      {root + "/escape/secret.txt", false},
      {root + "/escape/new.txt", false},
      {root + "/secret_link.txt", false},
      {root + "/dangling_out.txt", false},
      {root + "/inner_link/main.py", true},
      {root + "x/file", false},  // a sibling whose name starts with the root's
      {"/etc/passwd", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_within_root(root, c.path), c.inside) << c.path.toStdString();
  EXPECT_FALSE(is_within_root("", root));
}

TEST_F(PathContainmentTest, CaseRuleIsExplicit) {
  project.write("Proj/A.txt", "x");
  const QString upper = project.file("Proj");
  EXPECT_FALSE(is_within_root(upper, project.file("proj/A.txt")));
  EXPECT_TRUE(is_within_root(upper, project.file("proj/A.txt"), /*case_insensitive=*/true));
}

TEST_F(PathContainmentTest, CanonicalFoldsAndResolves) {
  project.write("a/b.txt", "x");
  link(project.file("a"), "l");
  EXPECT_EQ(canonical_path(project.file("l/./b.txt")), project.file("a/b.txt"));
  EXPECT_EQ(canonical_path(project.file("a/missing/../c.txt")), project.file("a/c.txt"));
  EXPECT_TRUE(canonical_path("").isEmpty());
}
