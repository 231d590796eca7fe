// The layering and per-level pool shared by the tool executor and the batch
// processor.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

#include "core/operations/dependency_levels.h"

namespace zelo::operations {
namespace {

// An item's level is one past the deepest item it waits for. In the diamond, 0 comes first, 1 and
// 2 wait for it and share a level, and 3 waits for both. Items on or behind a cycle have no such
// level and are listed as unplaced.
TEST(DependencyLevelsTest, LayeringTable) {
  struct Case {
    const char* why;
    // Entry i lists the indices that item i waits for; the levels below hold the same indices.
    std::vector<std::vector<size_t>> predecessors;
    std::vector<std::vector<size_t>> levels;
    std::vector<size_t> unplaced;
  };
  const Case cases[] = {
      {"independent items share one level, in input order", {{}, {}, {}}, {{0, 1, 2}}, {}},
      {"a chain listed backwards", {{1}, {2}, {}}, {{2}, {1}, {0}}, {}},
      {"a diamond", {{}, {0}, {0}, {1, 2}}, {{0}, {1, 2}, {3}}, {}},
      {"a repeated predecessor counts once", {{}, {0, 0}}, {{0}, {1}}, {}},
      {"a cycle and what waits for it are never placed", {{1}, {0}, {}, {0}}, {{2}}, {0, 1, 3}},
      {"an item waiting for itself", {{0}, {}}, {{1}}, {0}},
      {"an index outside the batch is ignored", {{7}, {}}, {{0, 1}}, {}},
      {"nothing", {}, {}, {}},
  };
  for (const auto& c : cases) {
    const DependencyLevels got = layer_by_dependencies(c.predecessors);
    EXPECT_EQ(got.levels, c.levels) << c.why;
    EXPECT_EQ(got.unplaced, c.unplaced) << c.why;
  }
}

TEST(DependencyLevelsTest, RunLevelBoundsThreadsAndDeliversOnTheCallingThread) {
  constexpr size_t kItems = 12;
  std::atomic<int> in_flight{0};
  std::atomic<int> most{0};
  std::vector<int> values(kItems, 0);
  std::set<size_t> delivered;
  const auto caller = std::this_thread::get_id();
  bool off_thread_delivery = false;
  run_level(
      kItems, 3,
      [&](size_t i) {
        const int now = ++in_flight;
        int seen = most.load();
        // Raises the maximum without a lock: a failed exchange reloads seen, and the loop ends
        // once the stored value is at least now.
        while (now > seen && !most.compare_exchange_weak(seen, now)) {
        }
        std::this_thread::yield();
        // The vector is not locked: each task writes its own element, and the delivery callback
        // reads it after that task has ended.
        values[i] = static_cast<int>(i) * 2;
        --in_flight;
      },
      [&](size_t i, const std::optional<std::string>& failure) {
        EXPECT_FALSE(failure);
        if (std::this_thread::get_id() != caller) off_thread_delivery = true;
        delivered.insert(i);
        EXPECT_EQ(values[i], static_cast<int>(i) * 2);
      });
  // An upper bound is all that can be checked, since scheduling may keep fewer than three tasks
  // overlapping.
  EXPECT_LE(most.load(), 3);
  EXPECT_EQ(delivered.size(), kItems);
  EXPECT_FALSE(off_thread_delivery);
}

// The faults this helper exists for: an exception from a task or from the
// caller's own callback must neither escape with threads still joinable
// (which ends the process) nor lose the other items.
TEST(DependencyLevelsTest, ThrowingTasksAndCallbacksLeaveNoThreadBehind) {
  std::vector<std::optional<std::string>> failures(6);
  std::set<size_t> delivered;
  run_level(
      6, 4,
      [](size_t i) {
        if (i % 2 == 0) throw std::runtime_error("task " + std::to_string(i));
      },
      [&](size_t i, const std::optional<std::string>& failure) {
        failures[i] = failure;
        delivered.insert(i);
        // Item 1's task succeeds and its delivery throws, so the six deliveries counted below show
        // that one broken callback does not cost the others theirs.
        if (i == 1) throw std::logic_error("callback broke");
      });
  EXPECT_EQ(delivered.size(), 6u);
  EXPECT_EQ(failures[0], "task 0");
  EXPECT_EQ(failures[4], "task 4");
  EXPECT_EQ(failures[1], std::nullopt);
  EXPECT_EQ(failures[3], std::nullopt);
}

TEST(DependencyLevelsTest, EmptyLevelAndZeroWorkers) {
  int calls = 0;
  run_level(0, 4, [&](size_t) { ++calls; }, [&](size_t, const std::optional<std::string>&) { ++calls; });
  EXPECT_EQ(calls, 0);
  // Zero workers must still run the level: three tasks and three deliveries make 6.
  run_level(3, 0, [&](size_t) { ++calls; }, [&](size_t, const std::optional<std::string>&) { ++calls; });
  EXPECT_EQ(calls, 6);
}

}  // namespace
}  // namespace zelo::operations
