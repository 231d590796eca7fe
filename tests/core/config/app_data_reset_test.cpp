// The file work of Clear All Data on a temporary application folder.
#include <QDir>
#include <QFileInfo>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/config/app_data_reset.h"
#include "support/temp_dir.h"

namespace zelo::config {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Runs the reset against a temporary application folder and records its effects: report lines go
// to lines, and callbacks leave their names in calls. The second folder, user, holds files the
// reset must leave alone even when links in the first one point at them.
class AppDataResetTest : public ::testing::Test {
 protected:
  // Builds a new set of callbacks each time, so a test can replace one step without touching the
  // others. The recents and settings callbacks write their files back, which is why those two
  // exist again after a run.
  AppDataResetSteps steps() {
    AppDataResetSteps s;
    s.line = [this](const QString& text) { lines << text; };
    s.after_session_file = [this] { calls << "chat index"; };
    s.reset_recent_items = [this] {
      calls << "recents";
      app.write("recent_items.json", "[]");
    };
    s.reset_prompts = [this] { calls << "prompts"; };
    s.reset_settings = [this] {
      calls << "settings";
      app.write("editor_settings.json", "{}");
    };
    return s;
  }
  // exists() follows links and is false for a dangling one; isSymLink() still finds it. Without
  // the second check, a broken link left behind would pass as removed.
  bool present(const QString& name) const {
    const QFileInfo info(app.file(name));
    return info.exists() || info.isSymLink();
  }
  // Hidden brings in dot names such as .backups, and System brings in broken links. Without them a
  // folder could look empty while it still held something.
  QStringList entries(const QString& folder) const {
    return QDir(app.file(folder)).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
  }

  zelo::test::TempDir app;
  zelo::test::TempDir user;  // the user's own files, outside the application folder
  QStringList lines;
  QStringList calls;
};

TEST_F(AppDataResetTest, AMinimalInstallGivesItsLinesInOrder) {
  // An existing folder gets its line even when empty, while the absent sessions and snapshots
  // folders get none.
  QDir(app.path()).mkdir("session_snapshots");
  app.write("logs/app.log", "records");
  ASSERT_TRUE(clear_application_data(app.path(), steps()));
  EXPECT_THAT(lines, ElementsAre("✅ Deleted all session snapshots\n", "✅ Cleared recents\n",
                                 "✅ Reset prompt settings\n", "✅ Cleared AI context\n", "✅ Cleared TODO lists\n",
                                 "✅ Cleared logs directory\n"));
  // The settings callback runs last of the four and has no report line of its own.
  EXPECT_THAT(calls, ElementsAre("chat index", "recents", "prompts", "settings"));
  EXPECT_TRUE(present("session_snapshots"));
  EXPECT_THAT(entries("logs"), IsEmpty()) << "the folder stays, emptied";
}

TEST_F(AppDataResetTest, AFullInstallLosesEveryItemAndKeepsItsFoldersEmpty) {
  // The content is irrelevant; only the presence of each file counts.
  for (const char* file : {"session.json", "recent_items.json", "prompt_config.json", "editor_settings.json",
                           "ai_context.json", "todo_lists.json", "python_interpreter.json", "user_session.json",
                           "device_id.txt", "last_update_check.txt"}) {
    app.write(file, "x");
  }
  // The item sits one level down, so emptying the folder takes a recursive removal.
  for (const char* folder : {"sessions", "snapshots", "session_snapshots", ".backups", "bilgiler", ".cache", "audit_logs"}) {
    app.write(QStringLiteral("%1/inner/item").arg(folder), "x");
  }
  app.write("logs/old/app.log.1", "x");
  ASSERT_TRUE(clear_application_data(app.path(), steps()));
  // ElementsAre compares the order too, so moving a step in the reset means moving its line here.
  EXPECT_THAT(lines, ElementsAre("✅ Deleted all project sessions\n", "✅ Deleted all snapshots\n",
                                 "✅ Deleted all session snapshots\n", "✅ Cleared recents\n",
                                 "✅ Reset prompt settings\n", "✅ Cleared AI context\n", "✅ Cleared TODO lists\n",
                                 "✅ Deleted .backups directory\n", "✅ Deleted bilgiler directory\n",
                                 "✅ Deleted cache directory\n", "✅ Deleted audit logs directory\n",
                                 "✅ Cleared logs directory\n", "✅ Deleted Python interpreter settings\n",
                                 "✅ Deleted ZeloNet profile session\n", "✅ Deleted device ID\n",
                                 "✅ Deleted update check history\n"));
  for (const char* folder : {"sessions", "snapshots", "session_snapshots", ".backups", "bilgiler", ".cache", "audit_logs", "logs"}) {
    EXPECT_TRUE(QFileInfo(app.file(folder)).isDir()) << folder;
    EXPECT_THAT(entries(folder), IsEmpty()) << folder;
  }
  // Of the ten files written above, only the two that the callbacks write back remain.
  EXPECT_THAT(entries("."), ::testing::UnorderedElementsAre("sessions", "snapshots", "session_snapshots", ".backups",
                                                             "bilgiler", ".cache", "audit_logs", "logs",
                                                             "recent_items.json", "editor_settings.json"))
      << "only what the managers wrote back stays";
}

TEST_F(AppDataResetTest, LeftoverPatternsTouchOnlyFilesDirectlyInTheFolder) {
  struct Row {
    const char* why;
    const char* name;
    bool removed;
  };
  // The rows that stay each break one rule. ".old.bak" would match a backup wildcard but for its
  // leading dot, "NOTES.BAK" differs only in case, and "debug_.txt.keep" goes on after the part
  // that fits, so a pattern has to cover the whole name.
  const std::vector<Row> rows = {
      {"a backup directly in the folder", "notes.bak", true},
      {"an editor's backup", "draft~", true},
      {"a dot name the pattern names itself", ".DS_Store", true},
      {"a test script", "test_api.py", true},
      {"a report", "speed_report.json", true},
      {"a dot name no wildcard may match", ".old.bak", false},
      {"case counts", "NOTES.BAK", false},
      {"not on the list", "notes.txt", false},
      {"almost a debug file", "debug_.txt.keep", false},
  };
  for (const auto& row : rows) app.write(row.name, "x");
  app.write("sub/deep.bak", "x");
  // A folder whose name fits a leftover pattern.
  QDir(app.path()).mkdir("x.tmp");
  ASSERT_TRUE(clear_application_data(app.path(), steps()));
  QStringList reported;
  for (const QString& line : lines) {
    // The run also reports its regular steps, so only the temp-file lines are collected.
    if (line.startsWith("✅ Deleted temp file: ")) reported << line;
  }
  for (const auto& row : rows) {
    SCOPED_TRACE(row.why);
    EXPECT_EQ(present(row.name), !row.removed);
    EXPECT_EQ(reported.contains(QStringLiteral("✅ Deleted temp file: %1\n").arg(row.name)), row.removed);
  }
  EXPECT_TRUE(present("sub/deep.bak")) << "sub-folders are never searched";
  EXPECT_TRUE(QFileInfo(app.file("x.tmp")).isDir()) << "a folder is never a leftover file";
  // Five rows are marked as removed. The total catches an extra line for the nested file or the
  // folder, which the loop over the rows would miss.
  EXPECT_EQ(reported.size(), 5);
}

TEST_F(AppDataResetTest, LinksAreRemovedAsLinksAndNeverFollowed) {
  const QString treasure = user.write("treasure.log", "mine");
  user.write("projects/keep.py", "mine");
  app.link(treasure, "x.log");
  // Here the two folder names the reset works on are themselves links into the user's files.
  // Following either one would delete projects/keep.py.
  app.link(user.path() + "/projects", "logs");
  app.link(user.path() + "/projects", "sessions");
  // The target does not exist, so a check based on exists() alone would overlook this link.
  app.link(user.file("gone"), "stale.tmp");  // dangling
  ASSERT_TRUE(clear_application_data(app.path(), steps()));
  EXPECT_FALSE(present("x.log"));
  EXPECT_FALSE(present("stale.tmp"));
  EXPECT_EQ(user.read("treasure.log"), "mine");
  EXPECT_EQ(user.read("projects/keep.py"), "mine") << "neither the logs link nor the sessions link is entered";
  EXPECT_TRUE(QFileInfo(app.file("sessions")).isDir());
  EXPECT_FALSE(QFileInfo(app.file("sessions")).isSymLink()) << "the link made way for a real, empty folder";
  // The linked logs folder is not emptied, so no line may claim that it was.
  EXPECT_FALSE(lines.contains("✅ Cleared logs directory\n"));
}

TEST_F(AppDataResetTest, AFolderThatCannotBeRemovedEndsTheRunAndLeavesLaterItems) {
  app.write("sessions/a.json", "x");
  app.write(".backups/b", "x");
  app.write(".cache/c", "x");
  app.write("device_id.txt", "id");
  app.write("old.bak", "x");
  AppDataResetSteps s = steps();
  // Fails for .backups alone and really removes everything else, so the steps before it still do
  // their work. Permissions would be a less dependable way to provoke this, since they do not stop
  // a privileged user.
  s.remove_tree = [](const std::filesystem::path& p) {
    if (p.filename() == ".backups") {
      throw std::filesystem::filesystem_error("cannot remove", p, std::make_error_code(std::errc::device_or_resource_busy));
    }
    std::filesystem::remove_all(p);
  };
  const auto result = clear_application_data(app.path(), s);
  // The exception does not escape; it comes back as an error value that names the folder.
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().contains("cannot remove")) << result.error().toStdString();
  EXPECT_TRUE(result.error().contains(".backups"));
  EXPECT_THAT(entries("sessions"), IsEmpty()) << "the items before it are gone";
  // From here on the checks cover items whose turn comes after .backups: the cache folder, the
  // device ID and the leftover files.
  EXPECT_TRUE(present(".cache/c"));
  EXPECT_TRUE(present("device_id.txt"));
  EXPECT_TRUE(present("old.bak"));
  EXPECT_EQ(lines.last(), "✅ Cleared TODO lists\n");
}

TEST_F(AppDataResetTest, FailingCallbacksAndFilesAreSkipped) {
  app.write("ai_context.json", "x");
  AppDataResetSteps s = steps();
  s.reset_prompts = [] { throw std::runtime_error("prompt file busy"); };
  // An int is not a std::exception, so only a catch-all handler can stop this one.
  s.reset_settings = [] { throw 42; };
  QDir(app.path()).mkdir("todo_lists.json");  // not a file: cannot be removed as one
  ASSERT_TRUE(clear_application_data(app.path(), s));
  // A failing callback or single file does not end the run, unlike a folder that cannot be
  // removed, and its report line still appears.
  EXPECT_TRUE(lines.contains("✅ Reset prompt settings\n"));
  EXPECT_TRUE(lines.contains("✅ Cleared TODO lists\n"));
  EXPECT_TRUE(QFileInfo(app.file("todo_lists.json")).isDir());
}

TEST(LeftoverPatterns, FnmatchWithTheLeadingDotRule) {
  struct Row {
    const char* pattern;
    const char* name;
    bool match;
  };
  // A star may stand for nothing: "*~" matches "~" and "debug_*.txt" matches "debug_.txt". In the
  // last row the dotless ı is a different character from i, so the names do not match.
  for (const Row& row : {Row{"*.log", "app.log", true}, Row{"*.log", ".app.log", false}, Row{".DS_Store", ".DS_Store", true},
                         Row{"*~", "a~", true}, Row{"*~", "~", true}, Row{"debug_*.txt", "debug_.txt", true},
                         Row{"*.tmp", "a.TMP", false}, Row{"*_test.json", "x_test.json", true},
                         Row{"hizli_*.py", "hızlı_a.py", false}}) {
    EXPECT_EQ(matches_file_pattern(QString::fromUtf8(row.pattern), QString::fromUtf8(row.name)), row.match)
        << row.pattern << " " << row.name;
  }
  // Adding or dropping a pattern means changing this count as well.
  EXPECT_EQ(leftover_file_patterns().size(), 17);
}

}  // namespace
}  // namespace zelo::config
