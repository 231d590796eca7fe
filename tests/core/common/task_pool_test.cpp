/*
 * Checks a pool of worker threads from the outside: when its threads come to exist, that a
 * throwing task does no lasting harm, and what a stop does to running and queued work. Tasks
 * report back through promises, counters and events, and the tests wait on those with a time
 * limit, so a task that never runs shows up as a failed wait.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <set>
#include <thread>

#include "core/common/task_pool.h"
#include "core/common/stop_event.h"
#include "support/wait_until.h"

using namespace zelo::common;
using namespace std::chrono_literals;

TEST(TaskPool, WorkersStartOnFirstUseAndRunTasksSideBySide) {
  TaskPool pool("test-pool", 4);
  EXPECT_EQ(pool.started_workers(), 0) << "an unused pool has no thread";

  // Four tasks that each wait for the others: they only finish together.
  std::mutex mutex;
  std::condition_variable all_in;
  int arrived = 0;
  std::set<std::thread::id> threads;
  std::vector<std::future<void>> done;
  for (int i = 0; i < 4; ++i) {
    // Shared with the lambda, so the promise outlives this pass of the loop until its task has set
    // it.
    auto finished = std::make_shared<std::promise<void>>();
    done.push_back(finished->get_future());
    ASSERT_TRUE(pool.submit([&, finished] {
      std::unique_lock lock(mutex);
      threads.insert(std::this_thread::get_id());
      ++arrived;
      all_in.notify_all();
      // The first three tasks give up the mutex here and sleep; the fourth raises arrived to 4 and
      // wakes them.
      all_in.wait_for(lock, 10s, [&] { return arrived == 4; });
      finished->set_value();
    }));
  }
  EXPECT_EQ(pool.started_workers(), 4);
  for (auto& f : done) ASSERT_EQ(f.wait_for(20s), std::future_status::ready);
  // Read without the mutex: each task set its promise after its last change to arrived and
  // threads.
  EXPECT_EQ(arrived, 4);
  EXPECT_EQ(threads.size(), 4u);
}

TEST(TaskPool, AThrowingTaskLeavesTheWorkerRunning) {
  TaskPool pool("test-pool", 1);
  ASSERT_TRUE(pool.submit([] { throw std::runtime_error("boom"); }));
  // With one worker, this task runs only if the first one's exception left the pool able to go on.
  std::promise<void> ran;
  ASSERT_TRUE(pool.submit([&] { ran.set_value(); }));
  EXPECT_EQ(ran.get_future().wait_for(10s), std::future_status::ready);
}

TEST(TaskPool, StopLetsTheRunningTaskFinishAndDropsTheQueue) {
  TaskPool pool("test-pool", 1);
  StopEvent release;
  std::promise<void> started;
  std::atomic<bool> finished{false};
  std::atomic<int> queued_ran{0};
  ASSERT_TRUE(pool.submit([&] {
    started.set_value();
    release.wait(zelo::test::kHangGuard);
    finished = true;
  }));
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(pool.submit([&] { ++queued_ran; }));
  // The task must be running before the stop, or it could be dropped with the queue.
  ASSERT_EQ(started.get_future().wait_for(10s), std::future_status::ready);

  // On a thread of its own, because stop() blocks until the task ends and the task waits for the
  // release given below.
  auto stopper = std::async(std::launch::async, [&] { pool.stop(); });
  // The task is released only once stop has dropped the queue (it gives the
  // workers up first): released earlier, the worker would take the queued
  // tasks before stop came.
  ASSERT_TRUE(zelo::test::wait_until([&] { return pool.started_workers() == 0; })) << "stop never began";
  EXPECT_EQ(stopper.wait_for(50ms), std::future_status::timeout) << "stop waits for the running task";
  release.set();
  stopper.get();
  EXPECT_TRUE(finished);
  EXPECT_EQ(queued_ran, 0);
  EXPECT_EQ(pool.started_workers(), 0);
  EXPECT_FALSE(pool.submit([&] { ++queued_ran; })) << "a stopped pool takes nothing";
  pool.stop();  // again: nothing to do
}
