/*
 * Checks which entries of a folder the explorer shows, in what order, and which of them count as
 * folders. Each test builds a small tree in a temporary project, calls the listing or one of its
 * helper predicates on it, and compares names, paths or flags. Where order matters the expected
 * lists are exact, so a stray or missing entry fails as well.
 */
#include "core/workspace/explorer_listing.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <gtest/gtest.h>

#include "support/temp_dir.h"

using zelo::workspace::ExplorerEntry;
using zelo::workspace::folder_has_visible_entry;
using zelo::workspace::is_hidden_explorer_name;
using zelo::workspace::list_explorer_folder;

namespace {

QStringList names(const std::vector<ExplorerEntry>& entries) {
  QStringList out;
  for (const auto& e : entries) out << e.name;
  return out;
}

class ExplorerListingTest : public zelo::test::TempProjectTest {
 protected:
  zelo::test::TempDir outside;
};

// The files are created out of order, so creation order cannot pass for sorting. Lower case puts y
// before Z; A.txt and a.txt tie there, and the exact name breaks the tie, 'A' (0x41) before 'a'
// (0x61).
TEST_F(ExplorerListingTest, FoldersFirstThenLowerCaseThenExactName) {
  project.write("b.txt", "");
  project.write("a.txt", "");
  project.write("A.txt", "");
  project.write("Z/inner.txt", "");
  project.write("y/inner.txt", "");
  project.write(QString::fromUtf8("İz.txt"), "");  // lowers to "i̇z.txt", after "b.txt"
  const auto entries = list_explorer_folder(project.path());
  EXPECT_EQ(names(entries), (QStringList{"y", "Z", "A.txt", "a.txt", "b.txt", QString::fromUtf8("İz.txt")}));
  EXPECT_TRUE(entries[0].is_dir);
  EXPECT_FALSE(entries[2].is_dir);
  EXPECT_EQ(entries[2].path, project.file("A.txt"));
}

TEST_F(ExplorerListingTest, HiddenNames) {
  // Listed names match whole and in exact case: env is hidden, environment and Venv are not. A
  // leading dot hides a name, a later one does not (a.env), and the empty name counts as hidden.
  const struct {
    const char* name;
    bool hidden;
  } cases[] = {
      {"env", true},         {"venv", true},       {"__pycache__", true}, {"node_modules", true},
      {".git", true},        {".idea", true},      {".trae", true},       {".venv", true},
      {".vscode", true},     {".env", true},       {".hidden.txt", true}, {"", true},
      {"environment", false}, {"Venv", false},     {"src", false},        {"a.env", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_hidden_explorer_name(c.name), c.hidden) << c.name;

  for (const char* name : {"node_modules/x.js", "__pycache__/m.pyc", ".git/HEAD", "env/bin/python", ".secret"}) {
    project.write(name, "");
  }
  project.write("main.py", "");
  EXPECT_EQ(names(list_explorer_folder(project.path())), QStringList{"main.py"});
}

// The expander rule: a folder gets one only when it holds a visible entry.
TEST_F(ExplorerListingTest, VisibleEntryDecidesTheExpander) {
  project.write("only_hidden/.cache", "");
  project.write("only_hidden/node_modules/pkg.js", "");
  project.write("mixed/.cache", "");
  project.write("mixed/z.txt", "");
  // Made directly, since project.write would put a file in it.
  ASSERT_TRUE(QDir(project.path()).mkdir("empty"));
  project.write("plain.txt", "");
  EXPECT_FALSE(folder_has_visible_entry(project.file("only_hidden")));
  EXPECT_TRUE(folder_has_visible_entry(project.file("mixed")));
  EXPECT_FALSE(folder_has_visible_entry(project.file("empty")));
  EXPECT_FALSE(folder_has_visible_entry(project.file("plain.txt")));
  EXPECT_FALSE(folder_has_visible_entry(project.file("missing")));
}

TEST_F(ExplorerListingTest, LinkToAFolderIsAPlainItem) {
  // The target exists and holds a file, so a listing that followed the link would mark escape as a
  // folder.
  outside.write("secret/key.txt", "k");
  project.link(outside.file("secret"), "escape");
  project.link(project.file("missing"), "dangling");
  const auto entries = list_explorer_folder(project.path());
  ASSERT_EQ(names(entries), (QStringList{"dangling", "escape"}));
  EXPECT_FALSE(entries[0].is_dir);
  EXPECT_FALSE(entries[1].is_dir);
  EXPECT_FALSE(zelo::workspace::is_real_folder(project.file("escape")));
  EXPECT_TRUE(zelo::workspace::is_real_folder(project.path()));
}

// Folders that cannot be listed show as empty: a file where a folder was
// expected, a missing folder, a path the file system cannot hold.
TEST_F(ExplorerListingTest, UnreadableFolderListsEmpty) {
  project.write("file.txt", "x");
  EXPECT_TRUE(list_explorer_folder(project.file("file.txt")).empty());
  EXPECT_TRUE(list_explorer_folder(project.file("missing")).empty());
  EXPECT_TRUE(list_explorer_folder(project.path() + QChar(0) + "x").empty());
}

TEST_F(ExplorerListingTest, OddNamesAreListed) {
  const QStringList odd = {"with space.py", "quote'\"s.py", "$(touch x).py", "-leading.py", "new\nline.py"};
  for (const QString& name : odd) project.write(name, "");
  // Bytes that are not UTF-8 are shown with a replacement character.
  const QByteArray raw = QFile::encodeName(project.path()) + "/bad\xff.txt";
  // Raw calls put the byte 0xff into the name as it is. A failed open gives -1 and close(-1) fails
  // too, so this one check covers both.
  ASSERT_EQ(::close(::open(raw.constData(), O_CREAT | O_WRONLY, 0644)), 0);
  const QStringList listed = names(list_explorer_folder(project.path()));
  for (const QString& name : odd) EXPECT_TRUE(listed.contains(name)) << name.toStdString();
  // The extra one is the name with the bad byte, counted without fixing how it is spelled.
  EXPECT_EQ(listed.size(), odd.size() + 1);
}

}  // namespace
