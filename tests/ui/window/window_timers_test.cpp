// The window's timers: every pending call is cancelled at once by the
// shutdown and none runs afterwards.
#include <gtest/gtest.h>

#include "support/fake_clock.h"
#include "support/fake_ui.h"
#include "ui/window/window_timers.h"

namespace zelo::ui::window {
namespace {

TEST(WindowTimers, CancelAllDropsEveryPendingCallAndRefusesNewOnes) {
  test::FakeClock clock;
  auto scheduler = std::make_shared<test::FakeScheduler>(clock);
  WindowTimers timers(scheduler);
  int ran = 0;
  const auto a = timers.call_later(10, [&] { ++ran; });
  timers.call_later(20, [&] { ++ran; });
  timers.call_later(0, [&] {
    ++ran;
    timers.call_later(5, [&] { ++ran; });  // re-arming from inside a call
  });
  timers.cancel(a);
  EXPECT_EQ(scheduler->advance(std::chrono::milliseconds(6)), 2u);
  EXPECT_EQ(ran, 2);
  EXPECT_EQ(timers.pending(), 1u);
  timers.cancel_all();
  EXPECT_EQ(scheduler->pending(), 0u);
  EXPECT_EQ(timers.call_later(0, [&] { ++ran; }), 0u);
  scheduler->advance(std::chrono::seconds(1));
  EXPECT_EQ(ran, 2);
}

TEST(WindowTimers, ACallAlreadyHandedToTheSchedulerDoesNothingAfterCancelAll) {
  // A scheduler that ignores cancel, like a Qt timer that fired already.
  struct Stubborn final : common::UiScheduler {
    TimerId call_later(int, std::function<void()> fn) override {
      fns.push_back(std::move(fn));
      return fns.size();
    }
    void cancel(TimerId) override {}
    std::vector<std::function<void()>> fns;
  };
  auto stubborn = std::make_shared<Stubborn>();
  WindowTimers timers(stubborn);
  int ran = 0;
  timers.call_later(0, [&] { ++ran; });
  timers.cancel_all();
  for (auto& fn : stubborn->fns) fn();
  EXPECT_EQ(ran, 0);
}

}  // namespace
}  // namespace zelo::ui::window
