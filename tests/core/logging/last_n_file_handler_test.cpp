#include "core/logging/last_n_file_handler.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <csignal>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <thread>

#include "core/logging/log.h"
#include "support/temp_dir.h"

using zelo::logging::LastNFileHandler;

namespace {
QStringList file_lines(const zelo::test::TempDir& dir, const QString& rel) {
  const QString text = QString::fromUtf8(dir.read(rel));
  return text.split('\n');
}
}  // namespace

class LastNFileHandlerTest : public zelo::test::TempProjectTest {};

TEST_F(LastNFileHandlerTest, KeepsOnlyTheLastRecordsAndEndsWithNewline) {
  LastNFileHandler h(project.file("logs/app.log"), 3);
  for (int i = 1; i <= 5; ++i) h.emit("record " + std::to_string(i));
  h.flush();
  EXPECT_EQ(project.read("logs/app.log"), QByteArray("record 3\nrecord 4\nrecord 5\n"));
}

TEST_F(LastNFileHandlerTest, RestartSplitsMultiLineRecordsAndDropsBlankLines) {
  project.write("logs/app.log", "old 1\n\n   \nold 2\r\n");
  {
    LastNFileHandler h(project.file("logs/app.log"), 4);
    EXPECT_EQ(h.records(), (std::vector<std::string>{"old 1", "old 2"}));
    h.emit("trace line 1\n  at frame 2");
    h.close();
  }
  LastNFileHandler again(project.file("logs/app.log"), 4);
  EXPECT_EQ(again.records(), (std::vector<std::string>{"old 1", "old 2", "trace line 1", "  at frame 2"}));
  again.emit("new");
  again.flush();
  EXPECT_EQ(project.read("logs/app.log"), QByteArray("old 2\ntrace line 1\n  at frame 2\nnew\n"));
}

TEST_F(LastNFileHandlerTest, OldFileLongerThanLimitKeepsItsTail) {
  QByteArray old;
  for (int i = 0; i < 1200; ++i) old += "line " + QByteArray::number(i) + "\n";
  project.write("logs/app.log", old);
  LastNFileHandler h(project.file("logs/app.log"));
  auto recs = h.records();
  ASSERT_EQ(recs.size(), 1000u);
  EXPECT_EQ(recs.front(), "line 200");
  h.emit("fresh");
  h.flush();
  const auto lines = file_lines(project, "logs/app.log");
  EXPECT_EQ(lines.front(), "line 201");
  EXPECT_EQ(lines[lines.size() - 2], "fresh");
}

TEST_F(LastNFileHandlerTest, DeletedFolderIsRecreatedWithKeptRecords) {
  LastNFileHandler h(project.file("logs/app.log"), 10);
  h.emit("a");
  h.flush();
  ASSERT_TRUE(QDir(project.file("logs")).removeRecursively());
  h.emit("b");
  h.flush();
  EXPECT_EQ(project.read("logs/app.log"), QByteArray("a\nb\n"));
}

TEST_F(LastNFileHandlerTest, UnwritableLocationKeepsRecordsForTheNextWrite) {
  project.write("blocker", "a file where the log folder should be");
  LastNFileHandler h(project.file("blocker/app.log"), 10);
  h.emit("kept");
  h.flush();  // fails on disk, reported on standard error
  EXPECT_EQ(h.records(), std::vector<std::string>{"kept"});
}

TEST_F(LastNFileHandlerTest, ConcurrentWritersLeaveExactlyTheLastRecordsInOrder) {
  LastNFileHandler h(project.file("logs/app.log"), 100);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&h, t] {
      for (int i = 0; i < 500; ++i) h.emit("t" + std::to_string(t) + " " + std::to_string(i));
    });
  }
  for (auto& t : threads) t.join();
  h.emit("last");
  h.flush();
  const auto recs = h.records();
  ASSERT_EQ(recs.size(), 100u);
  EXPECT_EQ(recs.back(), "last");
  QByteArray expected;
  for (const auto& r : recs) expected += QByteArray::fromStdString(r) + "\n";
  EXPECT_EQ(project.read("logs/app.log"), expected);
}

// A disk that fills up mid-write (here: the process's file-size limit, the
// same EFBIG/ENOSPC road) must never leave the log cut in the middle of a
// record: the rewrite goes to a new file renamed over the old one, so the
// old image stays whole, and the records are written once there is room.
TEST_F(LastNFileHandlerTest, AFullDiskNeverCutsTheLogMidRecord) {
  LastNFileHandler h(project.file("logs/app.log"), 100, /*start_writer=*/false);
  for (int i = 0; i < 4; ++i) h.emit("record number " + std::to_string(i) + " of a healthy log");
  h.flush();
  const QByteArray whole = project.read("logs/app.log");
  ASSERT_GT(whole.size(), 100);

  struct rlimit old_limit {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old_limit), 0);
  const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = old_limit;
  small.rlim_cur = static_cast<rlim_t>(whole.size() + 20);
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  h.emit("a record that no longer fits on the disk " + std::string(200, 'x'));
  h.flush();  // fails, reported on standard error
  ::setrlimit(RLIMIT_FSIZE, &old_limit);
  std::signal(SIGXFSZ, old_handler);

  EXPECT_EQ(project.read("logs/app.log"), whole) << "the old image, whole";
  EXPECT_TRUE(QDir(project.file("logs")).entryList({".app.log.*"}, QDir::Files | QDir::Hidden).isEmpty())
      << "no temporary file left";
  h.emit("room again");
  h.flush();
  const QByteArray after = project.read("logs/app.log");
  EXPECT_TRUE(after.startsWith(whole));
  EXPECT_TRUE(after.endsWith("room again\n"));
  EXPECT_TRUE(after.contains("no longer fits"));
}

// A link planted at the log's place is replaced by the log, and the file it
// pointed to is never written through it.
TEST_F(LastNFileHandlerTest, ALinkAtTheLogsPlaceIsReplacedNotWrittenThrough) {
  const QString elsewhere = project.write("elsewhere.txt", "not the log's");
  ASSERT_TRUE(QDir().mkpath(project.file("logs")));
  project.link(elsewhere, "logs/app.log");
  LastNFileHandler h(project.file("logs/app.log"), 10, /*start_writer=*/false);
  h.emit("a record");
  h.flush();
  EXPECT_EQ(project.read("elsewhere.txt"), "not the log's");
  EXPECT_FALSE(QFileInfo(project.file("logs/app.log")).isSymLink());
  EXPECT_TRUE(project.read("logs/app.log").endsWith("a record\n"));
}

// A file named like the rewrites' temporaries is not known to be one, however
// old: the handler leaves it alone (what a crash of the application left is
// swept by its record in the journal of made files).
TEST_F(LastNFileHandlerTest, FilesNamedLikeItsTemporariesAreLeftAlone) {
  const QString look_alike = project.write("logs/.app.log.0123456789ab.tmp", "half a log");
  QFile f(look_alike);
  ASSERT_TRUE(f.open(QIODevice::ReadWrite));
  ASSERT_TRUE(f.setFileTime(QDateTime::currentDateTime().addDays(-1), QFileDevice::FileModificationTime));
  f.close();
  LastNFileHandler h(project.file("logs/app.log"), 10, /*start_writer=*/false);
  h.emit("a record");
  h.flush();
  EXPECT_EQ(project.read("logs/.app.log.0123456789ab.tmp"), "half a log");
}

TEST(LogFormat, LineFormatMatchesTheFileFormat) {
  const auto t = spdlog::log_clock::now();
  const std::string line = zelo::logging::format_record(t, "root", spdlog::level::warn, "[SYSTEM] hello");
  EXPECT_TRUE(QRegularExpression(R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d,\d{3} - root - WARNING - \[SYSTEM\] hello$)")
                  .match(QString::fromStdString(line))
                  .hasMatch())
      << line;
  const std::pair<spdlog::level::level_enum, const char*> levels[] = {
      {spdlog::level::debug, "DEBUG"}, {spdlog::level::info, "INFO"},         {spdlog::level::warn, "WARNING"},
      {spdlog::level::err, "ERROR"},   {spdlog::level::critical, "CRITICAL"}};
  for (auto [lvl, name] : levels) EXPECT_STREQ(zelo::logging::level_name(lvl), name);
}
