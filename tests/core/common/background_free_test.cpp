// What is handed to a background free is destroyed on its thread, in the
// order given, without the caller waiting; what is still queued when the
// owner goes away is destroyed before its destructor returns.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/common/background_free.h"

namespace zelo::common {
namespace {

// Where and in which order the probes were destroyed; a gate the first
// probe may wait at while it is destroyed.
struct Log {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::string> order;
  std::vector<std::thread::id> threads;
  bool gate_open = true;

  // A probe freed on the caller's thread would wait here for a gate only
  // that thread opens: it gives up after a hang's time and says so.
  void destroyed(const std::string& name) {
    std::unique_lock lock(mutex);
    const bool opened = changed.wait_for(lock, std::chrono::seconds(30), [&] { return gate_open; });
    order.push_back(opened ? name : name + " (the gate never opened)");
    threads.push_back(std::this_thread::get_id());
    changed.notify_all();
  }
  bool wait_for(size_t count) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, std::chrono::seconds(30), [&] { return order.size() >= count; });
  }
  void open_gate() {
    std::lock_guard lock(mutex);
    gate_open = true;
    changed.notify_all();
  }
};

struct Probe {
  Probe(Log& log, std::string name) : log(log), name(std::move(name)) {}
  ~Probe() { log.destroyed(name); }
  Probe(const Probe&) = delete;
  Probe& operator=(const Probe&) = delete;
  Log& log;
  std::string name;
};

std::unique_ptr<Probe> probe(Log& log, std::string name) { return std::make_unique<Probe>(log, std::move(name)); }

TEST(BackgroundFreeTest, TheCallerGoesOnWhileItsGarbageIsFreedElsewhereInOrder) {
  Log log;
  log.gate_open = false;
  BackgroundFree freer("test_free");
  // The first probe's destruction waits at the gate: had drop() freed on
  // the caller's thread, or waited for the free, this test would not get past it.
  freer.drop(probe(log, "first"));
  freer.drop(probe(log, "second"));
  freer.drop(std::shared_ptr<Probe>(probe(log, "third")));
  {
    std::lock_guard lock(log.mutex);
    EXPECT_TRUE(log.order.empty());
  }
  log.open_gate();
  ASSERT_TRUE(log.wait_for(3));
  std::lock_guard lock(log.mutex);
  EXPECT_EQ(log.order, (std::vector<std::string>{"first", "second", "third"}));
  for (const std::thread::id id : log.threads) EXPECT_NE(id, std::this_thread::get_id());
}

TEST(BackgroundFreeTest, WhatIsStillQueuedIsFreedBeforeTheOwnerIsGone) {
  Log log;
  log.gate_open = false;
  auto freer = std::make_unique<BackgroundFree>("test_free");
  freer->drop(probe(log, "held"));
  for (int i = 0; i < 5; ++i) freer->drop(probe(log, "queued " + std::to_string(i)));
  freer->drop(std::unique_ptr<Probe>());  // nothing to free
  log.open_gate();
  freer.reset();
  std::lock_guard lock(log.mutex);
  ASSERT_EQ(log.order.size(), 6u);
  EXPECT_EQ(log.order.front(), "held");
  EXPECT_EQ(log.order.back(), "queued 4");
}

}  // namespace
}  // namespace zelo::common
