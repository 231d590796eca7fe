// Stop events, owned threads and the Qt UI dispatcher.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <atomic>
#include <gtest/gtest.h>
#include <thread>

#include "core/common/owned_thread.h"
#include "core/common/qt_ui_dispatcher.h"
#include "core/common/stop_event.h"
#include "support/fake_ui.h"
#include "support/hang_guard.h"

using namespace zelo::common;
using namespace std::chrono_literals;

namespace {
// Processes UI events until pred holds or the hang guard passes.
template <typename Pred>
bool pump_until(Pred pred) {
  QElapsedTimer t;
  t.start();
  // The guard is only an upper limit; the loop ends as soon as pred holds.
  while (!pred() && t.elapsed() < std::chrono::milliseconds(zelo::test::kHangGuard).count()) {
    // Calls for the UI thread run inside this call, on the test's own thread, so a plain blocking
    // wait would keep them from ever running.
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    std::this_thread::sleep_for(1ms);
  }
  // Asked once more, so that a condition met in the last pass still counts.
  return pred();
}
}  // namespace

TEST(StopEvent, WaitReturnsWhenSetFromAnotherThread) {
  StopEvent ev;
  // An event nobody has set runs into the timeout, which wait() reports as false.
  EXPECT_FALSE(ev.wait(10ms));
  std::thread t([&] { ev.set(); });
  // It does not matter which thread comes first: the event stays set until clear(), so a wait that
  // begins after set() still returns true.
  EXPECT_TRUE(ev.wait(zelo::test::kHangGuard));
  t.join();
  EXPECT_TRUE(ev.is_set());
  ev.clear();
  EXPECT_FALSE(ev.is_set());
}

TEST(OwnedThread, DestructorStopsAndJoinsABusyWorker) {
  std::atomic<int> loops{0};
  std::atomic<bool> finished{false};
  {
    // Each wait that times out counts one loop; the wait that sees the stop ends them.
    OwnedThread worker("busy", [&](const StopEvent& stop) {
      while (!stop.wait(1ms)) ++loops;
      finished = true;
    });
    while (loops.load() < 3) std::this_thread::sleep_for(1ms);
  }
  // The body writes this last, after its loop, so it is reliably true here only because the
  // destructor joined the thread as well as signalling it.
  EXPECT_TRUE(finished.load());
}

TEST(OwnedThread, ExceptionInBodyDoesNotEscape) {
  // An exception that leaves a thread's function ends the whole process, so getting past the joins
  // is the check itself.
  OwnedThread worker("thrower", [](const StopEvent&) { throw std::runtime_error("boom"); });
  worker.stop_and_join();
  worker.stop_and_join();  // idempotent

}

TEST(QtUiDispatcher, PostsRunOnUiThreadInOrder) {
  auto dispatcher = std::make_shared<QtUiDispatcher>();
  std::vector<int> order;
  std::vector<std::thread::id> threads;
  std::thread producer([&] {
    for (int i = 0; i < 50; ++i) dispatcher->post([&, i] {
        order.push_back(i);
        threads.push_back(std::this_thread::get_id());
      });
  });
  // Joined before any event is processed, so post() has to queue the call and return; if it waited
  // for the call to run, this would hang. The vectors need no lock, as only the UI thread fills
  // them.
  producer.join();
  ASSERT_TRUE(pump_until([&] { return order.size() == 50; }));
  for (int i = 0; i < 50; ++i) EXPECT_EQ(order[i], i);
  for (auto id : threads) EXPECT_EQ(id, std::this_thread::get_id());
}

TEST(QtUiDispatcher, DelayedCallsRunOnceAndCanBeCancelled) {
  QtUiDispatcher dispatcher;
  std::atomic<int> ran{0}, cancelled_ran{0};
  dispatcher.call_later(20, [&] { ++ran; });
  const auto id = dispatcher.call_later(30, [&] { ++cancelled_ran; });
  // Cancelled from another thread, and joined before events are processed, so the timer had no
  // chance to fire first.
  std::thread([&] { dispatcher.cancel(id); }).join();
  // Timers fire in the order they fall due: once a later one has run, the
  // cancelled one's time has passed.
  std::atomic<bool> later_ran{false};
  dispatcher.call_later(200, [&] { later_ran = true; });
  ASSERT_TRUE(pump_until([&] { return ran.load() == 1 && later_ran.load(); }));
  EXPECT_EQ(ran.load(), 1);
  EXPECT_EQ(cancelled_ran.load(), 0);
}

TEST(QtUiDispatcher, AfterShutdownPostsAreDropped) {
  QtUiDispatcher dispatcher;
  std::atomic<int> ran{0};
  dispatcher.shutdown();
  dispatcher.post([&] { ++ran; });
  // Without a delay this would be due at once, so the 50 ms of the probe below leave it ample time
  // to show up.
  dispatcher.call_later(0, [&] { ++ran; });
  // A live dispatcher's call posted afterwards runs after anything the
  // closed one could still have queued.
  QtUiDispatcher probe;
  std::atomic<bool> probe_ran{false};
  probe.call_later(50, [&] { probe_ran = true; });
  ASSERT_TRUE(pump_until([&] { return probe_ran.load(); }));
  EXPECT_EQ(ran.load(), 0);
}

TEST(FakeUi, RecordingPosterAndSchedulerRunWhenTold) {
  zelo::test::ScopedRecordingPoster poster;
  int hits = 0;
  post_to_ui([&] { ++hits; });
  // The poster has only recorded the call; run_all() runs it and returns how many it ran.
  EXPECT_EQ(hits, 0);
  EXPECT_EQ(poster->run_all(), 1u);
  EXPECT_EQ(hits, 1);

  zelo::test::FakeClock clock;
  zelo::test::FakeScheduler scheduler(clock);
  std::vector<int> order;
  scheduler.call_later(150, [&] { order.push_back(150); });
  const auto id = scheduler.call_later(100, [&] { order.push_back(100); });
  scheduler.call_later(50, [&] { order.push_back(50); });
  scheduler.cancel(id);
  // Time stands at 149: the call due at 50 has run, the one at 100 was cancelled and is not
  // counted. One more millisecond reaches 150 exactly, which is enough for the last.
  EXPECT_EQ(scheduler.advance(149ms), 1u);
  EXPECT_EQ(scheduler.advance(1ms), 1u);
  // The order follows the due times, not the order of the requests, where 150 came first.
  EXPECT_EQ(order, (std::vector<int>{50, 150}));
}
