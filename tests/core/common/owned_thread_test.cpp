// Owned threads ended by their own body: the owner of a worker may be
// stopped or destroyed by a callback that runs on that very worker; and the
// priority a worker runs at.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <future>
#include <memory>
#include <thread>

#include "core/common/owned_thread.h"

namespace zelo::common {
namespace {

TEST(OwnedThreadSelfEndTest, DestroyedFromItsOwnBodyTheProcessGoesOn) {
  auto holder = std::make_unique<OwnedThread>();
  std::promise<bool> stop_seen;
  std::promise<void> may_destroy;
  holder->start("self-end", [&](const StopEvent& stop) {
    may_destroy.get_future().wait();
    holder.reset();  // the owner goes away from inside its own thread
    // The stop event this body was given is still there and now set.
    stop_seen.set_value(stop.is_set());
  });
  may_destroy.set_value();
  EXPECT_TRUE(stop_seen.get_future().get());
  EXPECT_EQ(holder, nullptr);
}

TEST(OwnedThreadSelfEndTest, StopFromItsOwnBodyOnlyRequestsAndALaterJoinWorks) {
  OwnedThread worker;
  std::promise<void> requested;
  worker.start("self-stop", [&](const StopEvent& stop) {
    worker.stop_and_join();  // cannot join itself: only asks
    requested.set_value();
    stop.wait();
  });
  requested.get_future().wait();
  EXPECT_TRUE(worker.stop_event().is_set());
  worker.stop_and_join();
  EXPECT_TRUE(worker.finished());
  EXPECT_FALSE(worker.running());
  // It can be started again, with a fresh stop event.
  std::promise<bool> fresh;
  ASSERT_TRUE(worker.start("again", [&](const StopEvent& stop) { fresh.set_value(stop.is_set()); }));
  EXPECT_FALSE(fresh.get_future().get());
  worker.stop_and_join();
}

TEST(OwnedThreadSelfEndTest, UnstartedThreadIsFinishedAndNeverStopped) {
  OwnedThread idle;
  EXPECT_TRUE(idle.finished());
  EXPECT_FALSE(idle.running());
  EXPECT_FALSE(idle.stop_event().is_set());
  idle.stop_and_join();
}

int this_thread_nice() { return ::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid())); }

// A background worker runs below the thread that started it and leaves that
// thread as it was; a worker started by a thread already lower stays there.
// The niceness is taken relative to the test's own: a test run under
// `nice` starts above zero, and a thread may lower itself but not rise.
TEST(OwnedThreadPriorityTest, ABackgroundWorkerGivesWayAndNeverRises) {
  const int base = this_thread_nice();
  const int background = std::max(base, OwnedThread::kBackgroundNice);
  const int lower = std::min(std::max(base, OwnedThread::kBackgroundNice + 3), 19);
  struct Case {
    int starter_nice;
    OwnedThread::Priority priority;
    int worker_nice;
  };
  const Case cases[] = {
      {base, OwnedThread::Priority::Normal, base},
      {base, OwnedThread::Priority::Background, background},
      {lower, OwnedThread::Priority::Background, lower},
  };
  for (const Case& c : cases) {
    // Started from a thread of its own, so the test's thread keeps its priority.
    int starter_after = -100;
    int worker = -100;
    std::thread starter([&] {
      if (c.starter_nice != base) {
        ASSERT_EQ(::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), c.starter_nice), 0);
      }
      OwnedThread thread;
      std::promise<int> seen;
      thread.start("nice", [&](const StopEvent&) { seen.set_value(this_thread_nice()); }, c.priority);
      worker = seen.get_future().get();
      thread.stop_and_join();
      starter_after = this_thread_nice();
    });
    starter.join();
    EXPECT_EQ(worker, c.worker_nice) << "started from nice " << c.starter_nice << " (the test runs at " << base << ")";
    EXPECT_EQ(starter_after, c.starter_nice);
  }
}

}  // namespace
}  // namespace zelo::common
