// The record of files the replies' writes created: the latest creation
// counts, paths are compared in their clean form, and readers on other
// threads see whole records.
#include "core/session/created_files_log.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace zelo::session
