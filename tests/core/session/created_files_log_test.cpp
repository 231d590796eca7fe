// The record of files the replies' writes created: the latest creation
// counts, paths are compared in their clean form, and readers on other
// threads see whole records.
#include "core/session/created_files_log.h"

#include <gtest/gtest.h>

#include <QDir>

#include "support/temp_dir.h"

#include <thread>
#include <vector>

namespace zelo::session {
namespace {

TEST(CreatedFilesLogTest, CreatedSinceTable) {
  CreatedFilesLog log;
  log.record("/p/a.txt", 100.0);
  log.record("/p/dir/../b.txt", 200.0);
  log.record("", 300.0);
  const struct {
    const char* path;
    double since;
    bool created;
  } cases[] = {
      {"/p/a.txt", 100.0, true},  {"/p/a.txt", 99.5, true},   {"/p/a.txt", 100.5, false},
      {"/p/b.txt", 150.0, true},  {"/p/./b.txt", 150.0, true}, {"/p/c.txt", 0.0, false},
      {"", 0.0, false},
  };
  for (const auto& c : cases) EXPECT_EQ(log.created_since(c.path, c.since), c.created) << c.path << " " << c.since;
  // Created again later: the later time counts.
  log.record("/p/a.txt", 500.0);
  EXPECT_TRUE(log.created_since("/p/a.txt", 400.0));
}

TEST(CreatedFilesLogTest, WritersAndReadersOnTwoThreads) {
  CreatedFilesLog log;
  std::thread writer([&] {
    for (int i = 0; i < 2000; ++i) log.record(QStringLiteral("/p/f%1").arg(i), i);
  });
  int seen = 0;
  for (int i = 0; i < 2000; ++i) seen += log.created_since(QStringLiteral("/p/f%1").arg(i), 0) ? 1 : 0;
  writer.join();
  EXPECT_LE(seen, 2000);
  for (int i = 0; i < 2000; ++i) ASSERT_TRUE(log.created_since(QStringLiteral("/p/f%1").arg(i), i));
}

// The record outlives the run: a log made over the same store knows what
// an earlier one recorded, and a store it cannot use never costs a
// creation recorded in memory.
TEST(CreatedFilesLogTest, StoreCarriesTheRecordAcrossRuns) {
  test::TempDir dir;
  const QString store = dir.file("sessions/created_files.index");
  {
    CreatedFilesLog first(store);
    first.record("/p/index.html", 100.0);
    first.record("/p/css/style.css", 120.0);
  }
  CreatedFilesLog second(store);
  EXPECT_TRUE(second.created_since("/p/index.html", 90.0));
  EXPECT_TRUE(second.created_since("/p/css/style.css", 120.0));
  EXPECT_FALSE(second.created_since("/p/index.html", 101.0));
  second.clear();
  EXPECT_FALSE(second.created_since("/p/index.html", 0.0));
}

TEST(CreatedFilesLogTest, UnusableStoresStartEmptyAndKeepMemory) {
  const struct {
    const char* name;
    QByteArray content;  // written at the store path
    bool parent_is_file;  // the store's folder is a file: saves fail
  } cases[] = {
      {"not json", "{{{ nope", false},
      {"wrong shape", R"({"files": [1, 2, 3]})", false},
      {"bad values", R"({"files": {"/p/a": "soon", "": 5}})", false},
      {"folder is a file", {}, true},
  };
  for (const auto& c : cases) {
    test::TempDir dir;
    QString store = dir.file("sessions/created_files.index");
    if (c.parent_is_file) {
      dir.write("sessions", "a file where the folder goes");
    } else {
      dir.write("sessions/created_files.index", c.content);
    }
    CreatedFilesLog log(store);
    EXPECT_FALSE(log.created_since("/p/a", 0.0)) << c.name;
    log.record("/p/b", 10.0);
    EXPECT_TRUE(log.created_since("/p/b", 10.0)) << c.name;
    CreatedFilesLog again(store);
    EXPECT_EQ(again.created_since("/p/b", 10.0), !c.parent_is_file) << c.name;
  }
}

TEST(CreatedFilesLogTest, OldestCreationsLeaveFirstPastTheLimit) {
  CreatedFilesLog log;
  const int extra = 7;
  for (int i = 0; i < static_cast<int>(CreatedFilesLog::kMaxEntries) + extra; ++i)
    log.record(QStringLiteral("/p/f%1").arg(i), 1000.0 + i);
  for (int i = 0; i < extra; ++i) EXPECT_FALSE(log.created_since(QStringLiteral("/p/f%1").arg(i), 0.0)) << i;
  EXPECT_TRUE(log.created_since(QStringLiteral("/p/f%1").arg(extra), 0.0));
  EXPECT_TRUE(log.created_since(QStringLiteral("/p/f%1").arg(CreatedFilesLog::kMaxEntries + extra - 1), 0.0));
}

}  // namespace
}  // namespace zelo::session
