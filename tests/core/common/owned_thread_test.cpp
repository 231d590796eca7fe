// Owned threads ended by their own body: the owner of a worker may be
// stopped or destroyed by a callback that runs on that very worker.
#include <gtest/gtest.h>

#include <future>
#include <memory>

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

}  // namespace
}  // namespace zelo::common
