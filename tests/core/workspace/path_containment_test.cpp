/*
 * Checks where a path really ends up once symbolic links and dot segments are followed, and
 * whether that place lies under a given root. The fixture supplies two temporary trees, the
 * project serving as root and a second one as the place links can escape to. Most tests build
 * files and links first, then compare canonical_path and is_within_root with the expected answers.
 * An empty canonical path means the path could not be resolved, and such a path must not count as
 * inside.
 */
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
  // The target need not exist yet, which the dangling link and the loops rely on. A failed
  // ASSERT_EQ returns from this helper only, so the calling test records the failure and carries
  // on.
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
  // not-yet.txt is never created, yet the link must still count as outside, because writing
  // through it would create the file there.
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
  // An empty root must contain nothing, rather than match as a prefix of every path.
  EXPECT_FALSE(is_within_root("", root));
}

TEST_F(PathContainmentTest, CaseRuleIsExplicit) {
  project.write("Proj/A.txt", "x");
  const QString upper = project.file("Proj");
  // Only the folder's case differs, Proj against proj, so the flag alone decides the answer.
  EXPECT_FALSE(is_within_root(upper, project.file("proj/A.txt")));
  EXPECT_TRUE(is_within_root(upper, project.file("proj/A.txt"), /*case_insensitive=*/true));
}

TEST_F(PathContainmentTest, CanonicalFoldsAndResolves) {
  project.write("a/b.txt", "x");
  link(project.file("a"), "l");
  // The expected side is not canonicalised, so this also needs the project path itself to be free
  // of links.
  EXPECT_EQ(canonical_path(project.file("l/./b.txt")), project.file("a/b.txt"));
  EXPECT_EQ(canonical_path(project.file("a/missing/../c.txt")), project.file("a/c.txt"));
  EXPECT_TRUE(canonical_path("").isEmpty());
}

// Links are resolved one component at a time, as the kernel does, and a loop
// or an over-long chain is "cannot be resolved" (so never inside), not a crash.
TEST_F(PathContainmentTest, LinkLoopsAndPhysicalParentTable) {
  outside.write("deep/secret.txt", "s");
  link(outside.file("deep"), "link_out");
  link(project.file("src"), "link_in");
  project.write("src/a.txt", "x");
  link(project.file("loop_b"), "loop_a");
  link(project.file("loop_a"), "loop_b");
  link(project.file("self"), "self");
  // chain_0 -> chain_1 -> ... -> chain_49 -> src
  for (int i = 0; i < 50; ++i) link(project.file(QStringLiteral("chain_%1").arg(i + 1)), QStringLiteral("chain_%1").arg(i));
  link(project.file("src"), "chain_50");
  for (int i = 0; i < 10; ++i) link(project.file(QStringLiteral("short_%1").arg(i + 1)), QStringLiteral("short_%1").arg(i));
  // The loop's last pass left short_9 pointing at short_10, so this link gives the chain its end.
  link(project.file("src"), "short_10");
  const QString root = project.path();
  // The two flags are separate because a path can resolve and still be outside: link_out/.. folded
  // as text would give the root, but following the link first gives the outside tree.
  struct Case {
    const char* rel;
    bool resolves;
    bool inside;
  } cases[] = {
      {"loop_a", false, false},
      {"loop_a/x.txt", false, false},
      {"self", false, false},
      {"self/../a.txt", false, false},
      {"chain_0/a.txt", false, false},  // 51 hops: over the limit
      {"short_0/a.txt", true, true},    // 11 hops: fine
      {"link_out/..", true, false},     // the parent of the link's target
      {"link_out/../deep/secret.txt", true, false},
      {"link_in/..", true, true},       // parent of src is the project
      {"link_in/../src/a.txt", true, true},
      {"missing/../src/a.txt", true, true},
      // Climbing back out of a missing folder resumes resolving what exists.
      {"missing/../self", false, false},
      {"missing/deeper/../../loop_a/x.txt", false, false},
      {"missing/../link_out/secret.txt", true, false},
  };
  for (const auto& c : cases) {
    // Joined as plain text so that the dot segments reach both functions unfolded.
    const QString path = root + "/" + c.rel;
    EXPECT_EQ(!canonical_path(path).isEmpty(), c.resolves) << c.rel;
    EXPECT_EQ(is_within_root(root, path), c.inside) << c.rel;
  }
  EXPECT_EQ(canonical_path(root + "/link_in/../src/a.txt"), canonical_path(project.file("src/a.txt")));
  EXPECT_EQ(canonical_path(root + "/link_out/.."), canonical_path(outside.path()));
}

// A NUL or an unpaired surrogate would not reach the file system as written.
TEST_F(PathContainmentTest, NamesTheFileSystemCannotHoldAreNeverResolved) {
  const QString root = project.path();
  // A NUL would end the C string early, leaving just the part up to /a, and 0xD800 followed by b
  // has no low surrogate to pair with.
  for (const QChar bad : {QChar(u'\0'), QChar(0xD800)}) {
    const QString path = root + QStringLiteral("/a") + bad + QStringLiteral("b.txt");
    EXPECT_TRUE(canonical_path(path).isEmpty());
    EXPECT_FALSE(is_within_root(root, path));
  }
}
