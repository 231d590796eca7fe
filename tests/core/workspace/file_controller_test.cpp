/*
 * Checks the chat-facing file operations: whether they succeed, what they leave on disk, and which
 * status lines they write. The controller works on a FileManager rooted in a temporary project and
 * reports through a chat sink, but its lines are posted to the UI thread rather than written at
 * once. The fixture therefore catches the posts, and drain() runs them and hands over the lines
 * gathered since the last call. Lines not drained stay for the next drain, so the order of calls
 * and drains is part of the expectations.
 */
#include "core/workspace/file_controller.h"

#include <QDir>
#include <QFileInfo>
#include <gtest/gtest.h>

#include "support/fake_ui.h"
#include "support/temp_dir.h"

using zelo::workspace::FileController;
using zelo::workspace::FileManager;

namespace {

struct Line {
  QString text;
  QString tag;
  bool operator==(const Line& o) const { return text == o.text && tag == o.tag; }
};
std::ostream& operator<<(std::ostream& os, const Line& l) { return os << l.tag.toStdString() << ":" << l.text.toStdString(); }

class RecordingSink final : public zelo::workspace::ChatStatusSink {
 public:
  void _update_chat(const QString& text, const QString& tag, const std::optional<QString>&) override {
    lines.push_back({text, tag});
  }
  std::vector<Line> lines;
};

// The three helpers build a line as it reaches the sink: the text framed by newlines, with the
// kind of message as tag.
Line error(const QString& s) { return {"\n" + s + "\n", "error"}; }
Line warning(const QString& s) { return {"\n" + s + "\n", "warning"}; }
Line system(const QString& s) { return {"\n" + s + "\n", "system"}; }

class FileControllerTest : public zelo::test::TempProjectTest {
 protected:
  // Runs what was posted to the UI thread and answers the lines it wrote.
  std::vector<Line> drain() {
    poster->run_all();
    auto out = sink->lines;
    sink->lines.clear();
    return out;
  }
  // Members are built in this order: the poster is in place before anything can post, and fm
  // exists before the controller that takes it.
  zelo::test::ScopedRecordingPoster poster;
  std::shared_ptr<RecordingSink> sink = std::make_shared<RecordingSink>();
  FileManager fm{project.path(), [] { return zelo::workspace::make_system_memory(1000, 600); }};
  FileController controller{fm, sink};
};

TEST_F(FileControllerTest, FileNameRules) {
  // Near misses mark the edges of the rules. con.txt is refused but Con.d.txt is not, as its part
  // before the extension is Con.d; .env is refused but prod.env passes. notes has no extension,
  // ../x.js climbs out, and a//b.js and a/./b.js hold an empty or a dot segment.
  const char* refused[] = {"notes", "a//b.js", "../x.js", "C:/x.js", "con.txt", ".env", "", "   ", "a/./b.js",
                           "x.exe", "what?.js", "dir/", "LPT1.md", "..gitignore", "/etc/../../x.js",
                           // a rooted name is an absolute path here, outside the root
                           "/lib/x.js"};
  // A backslash is part of a Linux name: "\\src\\main.py" is one file name.
  const char* accepted[] = {"prod.env", "app.gitignore", "src/app.js", "src\\main.py", "\\src\\main.py", "Con.d.txt", "README.MD",
                            "klasör/iletişim.html", "a b/c d.css"};
  for (const char* name : refused) EXPECT_FALSE(controller._is_valid_filename(QString::fromUtf8(name))) << name;
  for (const char* name : accepted) EXPECT_TRUE(controller._is_valid_filename(QString::fromUtf8(name))) << name;
  EXPECT_TRUE(drain().empty());
  // Without a root the containment rule is skipped.
  FileManager no_root(std::nullopt, [] { return zelo::workspace::make_system_memory(1000, 600); });
  EXPECT_TRUE(FileController(no_root, sink)._is_valid_filename("/etc/x.js"));
  EXPECT_FALSE(controller._is_valid_filename("/etc/x.js"));
}

TEST_F(FileControllerTest, CreateAndUpdate) {
  EXPECT_TRUE(controller.create_file("src/app.js", "console.log(1)"));
  EXPECT_EQ(project.read("src/app.js"), "console.log(1)");
  EXPECT_EQ(drain(), std::vector<Line>{system("[✅ src/app.js created (user)]")});

  // Length is counted after trimming: " abcd \n" has 7 characters but 4 once trimmed, and is
  // refused, while the 5 of abcde pass.
  EXPECT_FALSE(controller.create_file("short.txt", " abcd \n"));
  EXPECT_TRUE(controller.create_file("long.txt", "abcde", "ai"));
  EXPECT_FALSE(controller.create_file("notes", "enough content"));
  EXPECT_EQ(drain(), (std::vector<Line>{error("[❌ Content too short for short.txt]"),
                                        system("[✅ long.txt created (ai)]"), error("[❌ Invalid filename: notes]")}));

  EXPECT_TRUE(controller.create_file("src/app.js", "console.log(2)"));
  EXPECT_EQ(project.read("src/app.js"), "console.log(2)");
  EXPECT_EQ(drain(), (std::vector<Line>{warning("[⚠️ File src/app.js already exists]"),
                                        system("[✅ src/app.js updated (user)]")}));

  // Updating a missing file creates it.
  EXPECT_TRUE(controller.update_file("new.md", "# Başlık"));
  EXPECT_EQ(drain(), std::vector<Line>{system("[✅ new.md created (user)]")});
  // update_file words its refusal as an invalid path, where create_file speaks of an invalid
  // filename.
  EXPECT_FALSE(controller.update_file("../escape.md", "# outside"));
  EXPECT_EQ(drain(), std::vector<Line>{error("[❌ Invalid path: ../escape.md]")});
}

// A write the gateway refuses says why in the line.
TEST_F(FileControllerTest, ARefusedWriteNamesItsReason) {
  // The last callback reports 1 MiB of free space. The content is only 12 bytes and is refused
  // even so, which shows that the gateway keeps more free than the write itself needs.
  FileManager full(project.path(), [] { return zelo::workspace::make_system_memory(1000, 600); }, {},
                   [](int) { return std::optional<uint64_t>(1024 * 1024); });
  FileController on_full_disk{full, sink};
  EXPECT_FALSE(on_full_disk.create_file("a.txt", "some content"));
  EXPECT_FALSE(project.exists("a.txt"));
  EXPECT_EQ(drain(), std::vector<Line>{error("[❌ Failed to create a.txt — no space left on the project's disk]")});
}

TEST_F(FileControllerTest, DeleteReadAndReplace) {
  EXPECT_FALSE(controller.delete_file("missing.js"));
  EXPECT_EQ(drain(), std::vector<Line>{warning("[⚠️ File missing.js does not exist]")});

  project.write("a.js", "let a = 1; a = a + 1;");
  EXPECT_FALSE(controller.search_replace_in_file("a.js", "zzz", "y"));
  // An empty search text counts as not found; a plain replace would match it between all
  // characters.
  EXPECT_FALSE(controller.search_replace_in_file("a.js", "", "y"));
  EXPECT_EQ(project.read("a.js"), "let a = 1; a = a + 1;");
  EXPECT_EQ(drain(), (std::vector<Line>{warning("[⚠️ Text not found in a.js]"), warning("[⚠️ Text not found in a.js]")}));

  EXPECT_TRUE(controller.search_replace_in_file("a.js", "a", "b", "ai"));
  EXPECT_EQ(project.read("a.js"), "let b = 1; b = b + 1;");
  EXPECT_EQ(controller.read_file("a.js"), "let b = 1; b = b + 1;");
  EXPECT_EQ(controller.read_file("gone.js"), std::nullopt);
  EXPECT_FALSE(controller.search_replace_in_file("gone.js", "a", "b"));
  // The read inside search/replace writes no line of its own; the one read line comes from
  // read_file.
  EXPECT_EQ(drain(), (std::vector<Line>{system("[🔄 a.js search/replace completed (ai)]"), system("[📖 a.js read]"),
                                        error("[❌ Cannot read gone.js]"),
                                        error("[❌ Cannot read gone.js for search/replace]")}));

  EXPECT_TRUE(controller.delete_file("a.js"));
  EXPECT_FALSE(QFileInfo::exists(project.file("a.js")));
  // The name is valid, so the failure comes from the delete itself: 21 is EISDIR on Linux. Only
  // the start of the message is compared.
  QDir().mkpath(project.file("folder.js"));
  EXPECT_FALSE(controller.delete_file("folder.js"));
  const auto lines = drain();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], system("[🗑️ a.js deleted (user)]"));
  EXPECT_TRUE(lines[1].text.startsWith("\n[❌ Error deleting folder.js: [Errno 21] Is a directory")) << lines[1];
}

TEST_F(FileControllerTest, FileFactsAndListing) {
  project.write("b.txt", "one\ntwo\nüç\n");
  project.write("A.txt", "");
  project.write("c.TXT", "x");
  project.write("sub/inner.txt", "x");
  const auto info = controller.get_file_info("b.txt");
  ASSERT_TRUE(info);
  EXPECT_EQ(info->full_path, project.file("b.txt"));
  // The text is 4 + 4 + 5 bytes, as ü and ç take two bytes each in UTF-8, but 4 + 4 + 3
  // characters.
  EXPECT_EQ(info->size, 13);
  EXPECT_EQ(info->lines, 3);
  EXPECT_EQ(info->characters, 11);
  EXPECT_GT(info->modified, 1e9);
  const auto empty = controller.get_file_info("A.txt");
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->lines, 0);
  EXPECT_EQ(controller.get_file_info("none.txt"), std::nullopt);

  QStringList names;
  for (const auto& entry : controller.list_files()) names << entry.filename;
  EXPECT_EQ(names, (QStringList{"A.txt", "b.txt", "c.TXT"}));
  EXPECT_EQ(controller.list_files(project.file("sub")).front().full_path, project.file("sub/inner.txt"));
  EXPECT_TRUE(controller.list_files(project.file("missing")).empty());
  EXPECT_TRUE(drain().empty());
}

// A name holding a NUL would reach the kernel cut short ("a.txt\0b" names
// a.txt): every operation refuses it before any file call, shows it with the
// NUL spelled out, and a.txt stays as it was.
TEST_F(FileControllerTest, NamesWithNulAreRefusedAndTouchNothing) {
  project.write("a.txt", "keep this");
  const QString name = QString("a.txt") + QChar(u'\0') + "b";
  EXPECT_FALSE(controller._is_valid_filename(name));
  EXPECT_FALSE(controller.create_file(name, "new content"));
  EXPECT_FALSE(controller.update_file(name, "new content"));
  EXPECT_FALSE(controller.delete_file(name));
  EXPECT_EQ(controller.read_file(name), std::nullopt);
  EXPECT_FALSE(controller.search_replace_in_file(name, "keep", "lose"));
  EXPECT_EQ(controller.get_file_info(name), std::nullopt);
  const Line invalid_path = error("[❌ Invalid path: a.txt\\0b]");
  // The first line is create_file's; the five others come from update, delete, read, replace and
  // get_file_info in turn. _is_valid_filename answers without a line, and get_file_info, silent
  // for a missing file, does write one here.
  EXPECT_EQ(drain(), (std::vector<Line>{error("[❌ Invalid filename: a.txt\\0b]"), invalid_path, invalid_path,
                                        invalid_path, invalid_path, invalid_path}));
  EXPECT_EQ(project.read("a.txt"), "keep this");
  EXPECT_EQ(QDir(project.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
            QStringList{"a.txt"});
}

TEST_F(FileControllerTest, LinesForAGoneSinkAreDropped) {
  controller.create_file("x.txt", "hello world");
  // The post is already waiting when the sink goes. The task still runs, which the count of 1
  // shows, and must cope with having nowhere to write.
  sink.reset();
  EXPECT_EQ(poster->run_all(), 1u);
}

}  // namespace
