/*
 * Checks creating, renaming and deleting project entries on real temporary folders, above all that
 * no operation reaches beyond the project. The fixture pairs the project with a second folder
 * outside it, and tests plant links from one to the other. Refusal tests compare a sorted listing
 * of the outside folder before and after, or read its key file again. Operations answer with a
 * value or an error text, and the refusals are told apart by a fragment of that text.
 */
#include "core/workspace/explorer_file_ops.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDirIterator>
#include <QFile>
#include <gtest/gtest.h>

#include "core/workspace/file_manager.h"
#include "support/temp_dir.h"

using zelo::workspace::ExplorerFileOps;
using zelo::workspace::FileManager;

namespace {

class ExplorerFileOpsTest : public zelo::test::TempProjectTest {
 protected:
  // The key file is the bait: it has to exist before a test links to it, and its content is read
  // again after operations that might have reached it.
  ExplorerFileOpsTest() : files(project.path()), ops(files) {
    outside.write("secret/key.txt", "secret");
  }
  void link(const QString& target, const QString& rel) { project.link(target, rel); }
  bool is_link(const QString& rel) const {
    // lstat describes the link itself where stat would describe its target, so a link whose target
    // is gone still counts.
    struct stat st {};
    return ::lstat(QFile::encodeName(project.file(rel)).constData(), &st) == 0 && S_ISLNK(st.st_mode);
  }
  // Every entry below the outside folder, to show that nothing there moved.
  QStringList outside_tree() const {
    QStringList out;
    // Hidden and System bring in dot names and broken links. Links are not descended into, since
    // FollowSymlinks is not set.
    QDirIterator it(outside.path(), QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) out << it.next();
    // The iterator promises no order, so the list is sorted before two of them are compared. It
    // holds paths only: a changed content does not show here, which is why tests also read the key
    // file.
    out.sort();
    return out;
  }

  zelo::test::TempDir outside;
  // Has to stay declared before ops, because members are initialised in the order of their
  // declaration and ops is built from this one.
  FileManager files;
  ExplorerFileOps ops;
};

TEST_F(ExplorerFileOpsTest, CreateFileInsideTheProject) {
  project.write("src/main.py", "print(1)\n");
  // Success carries the full path of the new file, failure a message in error().
  const auto made = ops.create_file(project.file("src"), "new.py");
  ASSERT_TRUE(made) << made.error().toStdString();
  EXPECT_EQ(*made, project.file("src/new.py"));
  EXPECT_EQ(project.read("src/new.py"), QByteArray());
  // A name with a folder part that exists lands there.
  ASSERT_TRUE(ops.create_file(project.path(), "src/other.py"));
  EXPECT_TRUE(project.exists("src/other.py"));
}

TEST_F(ExplorerFileOpsTest, CreateFileNeverReplacesOrEscapes) {
  project.write("a.txt", "keep me");
  // The target does not exist. A plain open with O_CREAT would go through the link and create
  // planted.txt in the outside folder.
  link(outside.file("planted.txt"), "dangling.txt");
  link(outside.file("secret"), "escape");
  project.write("plain", "a file where a folder is expected");
  // Folder and name are joined before they are judged: from project/sub, "../../x.txt" ends beside
  // the project. No "sub" exists here, yet the expected reason is the escape and not the missing
  // folder. The NUL case matters because a C path would end at it and name the file "x" instead.
  const struct {
    const char* why;
    QString folder;
    QString name;
    // A fragment the message must contain, so a case refused for some other reason fails too.
    const char* reason;
  } cases[] = {
      {"existing file", project.path(), "a.txt", "File exists"},
      {"dangling link to outside", project.path(), "dangling.txt", "outside the project"},
      {"climbs out", project.path(), "../x.txt", "outside the project"},
      {"climbs out from below", project.file("sub"), "../../x.txt", "outside the project"},
      {"through a link", project.path(), "escape/new.txt", "outside the project"},
      {"absolute name", project.path(), outside.file("abs.txt"), "outside the project"},
      {"missing folder", project.path(), "nope/x.txt", "No such file or directory"},
      {"file as folder", project.path(), "plain/x.txt", "Not a directory"},
      {"NUL in the name", project.path(), QString("x") + QChar(0) + "y", "cannot hold"},
      {"empty name", project.path(), "", "empty"},
  };
  const QStringList before = outside_tree();
  for (const auto& c : cases) {
    // The cases share one tree and run in order; as each must be refused, none changes what the
    // next one finds.
    const auto made = ops.create_file(c.folder, c.name);
    ASSERT_FALSE(made) << c.why;
    EXPECT_TRUE(made.error().contains(c.reason)) << c.why << ": " << made.error().toStdString();
  }
  EXPECT_EQ(project.read("a.txt"), "keep me");
  EXPECT_FALSE(QFileInfo::exists(outside.file("planted.txt")));
  // A climbing name must not be cut back to the project root and created there either.
  EXPECT_FALSE(QFileInfo::exists(project.file("x.txt")));
  EXPECT_EQ(outside_tree(), before);
}

TEST_F(ExplorerFileOpsTest, CreateFileAtOverwritesWithEmptyInsideOnly) {
  project.write("old.py", "x = 1\n");
  // Takes a full path and empties a file that exists, where create_file answers "File exists".
  ASSERT_TRUE(ops.create_file_at(project.file("old.py")));
  EXPECT_EQ(project.read("old.py"), QByteArray());
  const auto refused = ops.create_file_at(outside.file("secret/key.txt"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(outside.read("secret/key.txt"), "secret");
}

TEST_F(ExplorerFileOpsTest, CreateFolderWithIntermediates) {
  const auto made = ops.create_folder(project.path(), "a/b/c");
  ASSERT_TRUE(made) << made.error().toStdString();
  EXPECT_TRUE(QFileInfo(project.file("a/b/c")).isDir());
  // Existing parents are fine, but the last part of the name has to be new: the same call that
  // just succeeded is now refused.
  const auto again = ops.create_folder(project.path(), "a/b/c");
  ASSERT_FALSE(again);
  EXPECT_TRUE(again.error().contains("File exists")) << again.error().toStdString();
  // An existing file of that name is not a folder to reuse either.
  project.write("f", "x");
  EXPECT_FALSE(ops.create_folder(project.path(), "f"));
  // "." is the starting folder itself, which already exists.
  EXPECT_FALSE(ops.create_folder(project.path(), "."));
}

TEST_F(ExplorerFileOpsTest, CreateFolderNeverLeavesTheProject) {
  link(outside.path(), "escape");
  project.write("sub/x.txt", "");
  const QStringList before = outside_tree();
  // From project/sub: "../x" stays inside, "../../x" does not.
  for (const QString& name : {QString("../../out"), QString("../escape/made"), QString("x/../../../out"),
                              QString("/tmp/out")}) {
    // With sub as the start, "x/../../../out" goes into x, back to sub, up to the project and up
    // once more, ending beside the project. "../escape/made" stays inside as text and leaves only
    // through the link.
    const auto made = ops.create_folder(project.file("sub"), name);
    ASSERT_FALSE(made) << name.toStdString();
    EXPECT_TRUE(made.error().contains("outside the project")) << made.error().toStdString();
  }
  EXPECT_EQ(outside_tree(), before);
  // Both climbing names end at this path, which lies beside the project and so is not covered by
  // outside_tree.
  EXPECT_FALSE(QFileInfo::exists(QFileInfo(project.path()).absolutePath() + "/out"));
}

TEST_F(ExplorerFileOpsTest, RenameRefusals) {
  project.write("a.txt", "A");
  project.write("b.txt", "B");
  project.write("dir/inner.txt", "I");
  link(outside.path(), "escape");
  // The new name is read from the folder of the entry being renamed. The first case needs a check
  // of its own, since a plain POSIX rename silently replaces an existing file. "a/../../x" climbs
  // out although no "a" exists.
  const struct {
    const char* why;
    const char* from;
    QString to;
    const char* reason;
  } cases[] = {
      {"onto another file", "a.txt", "b.txt", "File exists"},
      {"onto a folder", "a.txt", "dir", "File exists"},
      {"folder onto a file", "dir", "b.txt", "File exists"},
      {"climbs out", "a.txt", "../x", "outside the project"},
      {"climbs out through a folder", "a.txt", "a/../../x", "outside the project"},
      {"through a link", "a.txt", "escape/x", "outside the project"},
      {"absolute", "a.txt", outside.file("x"), "outside the project"},
      {"into a missing folder", "a.txt", "nope/x", "No such file or directory"},
      {"folder into itself", "dir", "dir/deeper", "Invalid argument"},
  };
  const QStringList before = outside_tree();
  for (const auto& c : cases) {
    const auto renamed = ops.rename(project.file(c.from), c.to);
    ASSERT_FALSE(renamed) << c.why;
    EXPECT_TRUE(renamed.error().contains(c.reason)) << c.why << ": " << renamed.error().toStdString();
  }
  // Both sides of a refused rename are read, so a target that was overwritten or a source that was
  // lost would show.
  EXPECT_EQ(project.read("a.txt"), "A");
  EXPECT_EQ(project.read("b.txt"), "B");
  EXPECT_EQ(project.read("dir/inner.txt"), "I");
  EXPECT_EQ(outside_tree(), before);
}

TEST_F(ExplorerFileOpsTest, RenameMovesWithinAndKeepsLinksAsLinks) {
  project.write("a.txt", "A");
  project.write("dir/inner.txt", "I");
  link(outside.file("secret"), "escape");
  // The same name: nothing happens.
  auto same = ops.rename(project.file("a.txt"), "a.txt");
  // The target exists here as well, but it is the entry itself, so this is a success with the same
  // path instead of "File exists".
  ASSERT_TRUE(same);
  EXPECT_EQ(*same, project.file("a.txt"));
  // A change of case is a rename like any other.
  ASSERT_TRUE(ops.rename(project.file("a.txt"), "A.txt"));
  EXPECT_EQ(project.read("A.txt"), "A");
  // Down into a folder and back up, inside the project.
  ASSERT_TRUE(ops.rename(project.file("A.txt"), "dir/moved.txt"));
  // The name counts from the entry's own folder, not from the project root: "../top.txt" from dir
  // is top.txt in the root.
  auto up = ops.rename(project.file("dir/moved.txt"), "../top.txt");
  ASSERT_TRUE(up) << up.error().toStdString();
  EXPECT_EQ(*up, project.file("top.txt"));
  // The link is renamed, not what it points to.
  ASSERT_TRUE(ops.rename(project.file("escape"), "renamed_link"));
  EXPECT_TRUE(is_link("renamed_link"));
  EXPECT_EQ(outside.read("secret/key.txt"), "secret");
}

TEST_F(ExplorerFileOpsTest, RenameOrDeleteOfTheProjectFolderOrOutsideIsRefused) {
  link(outside.file("secret"), "escape");
  EXPECT_TRUE(ops.remove(project.path()).error().contains("project folder itself"));
  EXPECT_TRUE(ops.rename(project.path(), "other").error().contains("project folder itself"));
  EXPECT_TRUE(ops.remove(project.path() + "/.").error().contains("project folder itself"));
  // No "x" was made: the path still comes down to the project folder and has to be recognised as
  // that.
  EXPECT_TRUE(ops.remove(project.file("x/..")).error().contains("project folder itself"));
  EXPECT_TRUE(ops.remove(outside.file("secret/key.txt")).error().contains("outside the project"));
  // The entry's folder is resolved: a file reached through a link lies outside.
  EXPECT_TRUE(ops.remove(project.file("escape/key.txt")).error().contains("outside the project"));
  EXPECT_TRUE(ops.rename(project.file("escape/key.txt"), "k").error().contains("outside the project"));
  EXPECT_EQ(outside.read("secret/key.txt"), "secret");
}

TEST_F(ExplorerFileOpsTest, DeleteFileAndFolder) {
  project.write("a.txt", "A");
  project.write("dir/sub/deep.txt", "D");
  // A dot name is left out of a default listing. If the deletion missed it, the folder would not
  // be empty and could not be removed.
  project.write("dir/.hidden", "H");
  auto file = ops.remove(project.file("a.txt"));
  ASSERT_TRUE(file);
  // The value tells what was removed: false for a file, true for the folder below.
  EXPECT_FALSE(*file);
  auto folder = ops.remove(project.file("dir"));
  ASSERT_TRUE(folder) << folder.error().toStdString();
  EXPECT_TRUE(*folder);
  EXPECT_FALSE(project.exists("dir"));
  EXPECT_FALSE(project.exists("a.txt"));
  // A second removal is an error, not a silent success.
  EXPECT_TRUE(ops.remove(project.file("a.txt")).error().contains("No such file or directory"));
}

// Deletion never follows a link: a link to an outside folder is removed as a
// link, and a folder holding one loses the link only.
TEST_F(ExplorerFileOpsTest, DeleteNeverFollowsLinks) {
  link(outside.file("secret"), "escape");
  ASSERT_TRUE(QDir(project.path()).mkpath("holder/deeper"));
  link(outside.file("secret"), "holder/escape");
  link(outside.file("secret/key.txt"), "holder/deeper/key_link");
  // Points back at its own parent, so a walk that followed links would go round in circles.
  link(project.file("holder"), "holder/loop");
  // Taken once the links are in place, and compared after both the bare link and the folder
  // holding three more are gone.
  const QStringList before = outside_tree();

  auto as_link = ops.remove(project.file("escape"));
  ASSERT_TRUE(as_link) << as_link.error().toStdString();
  EXPECT_FALSE(*as_link);  // a link, not a folder
  EXPECT_FALSE(is_link("escape"));

  auto holder = ops.remove(project.file("holder"));
  ASSERT_TRUE(holder) << holder.error().toStdString();
  EXPECT_FALSE(project.exists("holder"));
  EXPECT_EQ(outside_tree(), before);
  EXPECT_EQ(outside.read("secret/key.txt"), "secret");
}

// Names a confused model or an odd project gives: they work as names.
TEST_F(ExplorerFileOpsTest, OddNamesWork) {
  // "-rf" reads as an option and "$(touch pwned)" as a command if a name ever becomes part of a
  // shell line; the check for "pwned" below looks for that.
  const QStringList odd = {"with space.py", "quote'\"s.py", "$(touch pwned).py", "-rf", "new\nline.py",
                           QString::fromUtf8("çalışma dosyası.py")};
  for (const QString& name : odd) {
    auto made = ops.create_file(project.path(), name);
    ASSERT_TRUE(made) << name.toStdString() << ": " << made.error().toStdString();
    // Works on the path the previous step returned, so a path that did not name the real entry
    // would fail here.
    auto renamed = ops.rename(*made, name + ".bak");
    ASSERT_TRUE(renamed) << name.toStdString();
    auto removed = ops.remove(*renamed);
    ASSERT_TRUE(removed) << name.toStdString();
  }
  EXPECT_FALSE(project.exists("pwned"));
  // Hidden is asked for as well, since a leftover dot name would otherwise pass as empty.
  EXPECT_TRUE(QDir(project.path()).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden));
}

// A name that is not valid UTF-8 is shown with a replacement character; the
// operations on it fail and say why instead of touching another file.
TEST_F(ExplorerFileOpsTest, NameThatIsNotUtf8FailsClearly) {
  // The byte 0xff occurs nowhere in UTF-8. The path is built as raw bytes because a QString could
  // not carry it to the disk.
  const QByteArray raw = QFile::encodeName(project.path()) + "/bad\xff.txt";
  // One check covers both calls: if open fails it gives -1, and close(-1) fails too.
  ASSERT_EQ(::close(::open(raw.constData(), O_CREAT | O_WRONLY, 0644)), 0);
  // The replacement character encodes to other bytes than 0xff, so this text no longer leads back
  // to the file.
  const QString shown = QFile::decodeName(raw);
  const auto removed = ops.remove(shown);
  ASSERT_FALSE(removed);
  EXPECT_TRUE(removed.error().contains("not valid UTF-8")) << removed.error().toStdString();
  struct stat st {};
  EXPECT_EQ(::lstat(raw.constData(), &st), 0);
}

TEST_F(ExplorerFileOpsTest, NoProjectRefusesEverything) {
  // Built without a root, so there is no project. The paths used below lie in a real folder, and
  // the refusals therefore come from the missing project alone.
  FileManager none;
  ExplorerFileOps closed(none);
  EXPECT_TRUE(closed.create_file(project.path(), "x").error().contains("no project folder"));
  EXPECT_TRUE(closed.create_folder(project.path(), "x").error().contains("no project folder"));
  EXPECT_TRUE(closed.create_file_at(project.file("x")).error().contains("no project folder"));
  // Gives rename and remove an existing entry to refuse; otherwise a missing file could be the
  // cause.
  project.write("a.txt", "A");
  EXPECT_TRUE(closed.rename(project.file("a.txt"), "b").error().contains("no project folder"));
  EXPECT_TRUE(closed.remove(project.file("a.txt")).error().contains("no project folder"));
  EXPECT_TRUE(project.exists("a.txt"));
}

// Names are read before anything is removed, so a large folder loses every
// entry.
TEST_F(ExplorerFileOpsTest, DeleteFolderWithManyEntries) {
  // POSIX leaves open what a directory stream shows when entries go while it is being read. An
  // entry missed that way would keep the folder from being empty, and its removal would fail.
  for (int i = 0; i < 300; ++i) project.write(QString("many/f%1.txt").arg(i), "x");
  auto removed = ops.remove(project.file("many"));
  ASSERT_TRUE(removed) << removed.error().toStdString();
  EXPECT_FALSE(project.exists("many"));
}

}  // namespace
