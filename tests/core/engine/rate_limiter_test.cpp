// The call limiter on a fake clock, its wrappers and the engine's shared
// instance.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "core/engine/rate_limited_function.h"
#include "core/engine/rate_limiter.h"
#include "engine_fixture.h"
#include "support/fake_clock.h"
#include "support/file_gateway_fakes.h"

using namespace zelo;
using namespace zelo::engine;
using std::chrono::milliseconds;

namespace {

// Moves the clock to `seconds` after its start.
class SecondsClock {
 public:
  // The clock can only be moved by a difference, so the last target is kept: `at(3)` and then
  // `at(4.5)` advances it by 1500 ms. Times must not go down within a test, as that would ask for
  // a negative step.
  void at(double seconds) {
    const auto target = milliseconds(static_cast<int64_t>(seconds * 1000));
    clock.advance(target - now_);
    now_ = target;
  }
  // Handed to the limiter under test. The tests declare this object before the limiter, so the
  // clock is destroyed after it.
  test::FakeClock clock;

 private:
  milliseconds now_{0};
};

// Restores the process-wide limiter's default limits.
class SavedDefaults {
 public:
  // Has to be created before a test changes the limits, since it saves whatever is set at that
  // moment. The destructor also runs when an assertion ends the test early.
  SavedDefaults() : saved_(get_rate_limiter()->default_config()) {}
  ~SavedDefaults() { get_rate_limiter()->set_default_limits(saved_.max_calls, saved_.window_seconds); }

 private:
  RateLimitConfig saved_;
};

}  // namespace

TEST(RateLimiterTest, SlidingWindowAndBlockOnAFakeClock) {
  SecondsClock time;
  RateLimiter limiter(time.clock);
  // Three calls in 10 s, then a block of 5 s. The refusal at 3 s therefore blocks the key until 8
  // s.
  const RateLimitConfig config{3, 10, 5};
  struct Case {
    double at;
    bool allowed;
    const char* reason;
  } cases[] = {
      {0, true, ""},
      {1, true, ""},
      {2, true, ""},
      {3, false, "Rate limit exceeded (3 calls in 10s). Blocked for 5s"},
      // 3.5 s of the block left: rounded down.
      {4.5, false, "Rate limit exceeded. Blocked for 3s"},
      // The block ended at 8 s: the key starts a fresh window.
      {8, true, ""},
      {8.5, true, ""},
      {9, true, ""},
      {9.5, false, "Rate limit exceeded (3 calls in 10s). Blocked for 5s"},
  };
  // The cases are one sequence on one limiter, and each depends on those before it. At 8 s the
  // calls of 0, 1 and 2 s are still younger than the window of 10 s, so the call passes only
  // because the end of a block clears them.
  for (const auto& c : cases) {
    time.at(c.at);
    const auto verdict = limiter.is_allowed("k", config);
    EXPECT_EQ(verdict.has_value(), c.allowed) << "at " << c.at;
    EXPECT_EQ(verdict.error().toStdString(), c.reason) << "at " << c.at;
  }
}

TEST(RateLimiterTest, ACallExactlyOneWindowOldNoLongerCounts) {
  SecondsClock time;
  RateLimiter limiter(time.clock);
  const RateLimitConfig config{2, 10, 60};
  time.at(0);
  ASSERT_TRUE(limiter.allow("k", config));
  time.at(5);
  ASSERT_TRUE(limiter.allow("k", config));
  // Uses another key on purpose: a refused call on "k" would block it for 60 s and spoil the check
  // at 10 s.
  time.at(9.999);
  EXPECT_FALSE(limiter.is_allowed("other", RateLimitConfig{0, 10, 1})) << "a limit of 0 refuses at once";
  time.at(10);
  EXPECT_TRUE(limiter.allow("k", config)) << "the call at 0 s left the window at 10 s";
  EXPECT_FALSE(limiter.allow("k", config)) << "the calls at 5 and 10 s still count";
}

TEST(RateLimiterTest, KeysAreIndependentAndRefusalsAreNotCounted) {
  SecondsClock time;
  RateLimiter limiter(time.clock);
  const RateLimitConfig config{1, 60, 30};
  EXPECT_TRUE(limiter.allow("ai_chat:m:stream:primary", config));
  EXPECT_TRUE(limiter.allow("ai_chat:m:sync:primary", config));
  EXPECT_TRUE(limiter.allow("ai_chat:m:stream:continuation", config));
  // The second call on this key is over the limit of 1 and starts its block. The three calls above
  // pass because each has a key of its own.
  EXPECT_FALSE(limiter.allow("ai_chat:m:stream:primary", config));

  const RateLimitStatus blocked = limiter.get_status("ai_chat:m:stream:primary", config);
  EXPECT_TRUE(blocked.blocked);
  // The clock never moves in this test, so the whole block of 30 s is left.
  EXPECT_EQ(blocked.remaining_block, 30);
  EXPECT_EQ(blocked.calls_in_window, 1) << "the refused call is not recorded";
  // While a key is blocked the status leaves the limit unset, so a reader of it must check
  // `blocked` first.
  EXPECT_FALSE(blocked.max_calls.has_value());

  const RateLimitStatus free = limiter.get_status("ai_chat:m:sync:continuation", config);
  EXPECT_FALSE(free.blocked);
  EXPECT_EQ(free.calls_in_window, 0);
  EXPECT_EQ(free.max_calls, 1);
  EXPECT_EQ(free.remaining_calls, 1);
  EXPECT_TRUE(limiter.allow("ai_chat:m:sync:continuation", config)) << "asking for the status changed nothing";
}

TEST(RateLimiterTest, DefaultLimitsApplyToCallsWithoutAConfig) {
  SecondsClock time;
  RateLimiter limiter(time.clock);
  EXPECT_EQ(limiter.default_config().max_calls, 50);
  EXPECT_EQ(limiter.default_config().window_seconds, 120);
  limiter.set_default_limits(std::nullopt, std::nullopt);
  EXPECT_EQ(limiter.default_config().max_calls, 50) << "nothing given, nothing changed";

  // Only the calls and the window are set here. The block keeps its length of 180 s, which the
  // checks below rely on.
  limiter.set_default_limits(100, 60);
  for (int i = 0; i < 100; ++i) ASSERT_TRUE(limiter.allow("k")) << i;
  EXPECT_FALSE(limiter.allow("k"));
  EXPECT_EQ(limiter.get_status("k", limiter.default_config()).remaining_block, 180);
  // One second before the end of the block. The refusal here must not start the block again, or
  // the call at 180 s would fail as well.
  time.at(179);
  EXPECT_FALSE(limiter.allow("k"));
  time.at(180);
  EXPECT_TRUE(limiter.allow("k"));

  // A limit left out takes its own default again.
  limiter.set_default_limits(7, std::nullopt);
  EXPECT_EQ(limiter.default_config().max_calls, 7);
  // Back to 120 and not the 60 set above: leaving out one value resets it, while leaving out both
  // changes nothing.
  EXPECT_EQ(limiter.default_config().window_seconds, 120);
  EXPECT_EQ(limiter.default_config().block_duration, 180);
}

TEST(RateLimiterTest, ConcurrentCallersNeverShareTheLastPlace) {
  RateLimiter limiter;
  // A window and a block of one hour on the real clock, so no call expires and no block ends while
  // the threads run.
  const RateLimitConfig config{50, 3600, 3600};
  std::atomic<int> allowed{0};
  // Holds the threads back until all are started, so that they really compete for the places.
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      while (!go.load()) std::this_thread::yield();
      for (int i = 0; i < 25; ++i) allowed += limiter.allow("shared", config);
    });
  }
  go = true;
  for (auto& t : threads) t.join();
  // 8 threads with 25 tries each make 200 attempts for 50 places. If checking and recording were
  // two separate steps, two threads could both take the last place and the sum would pass 50.
  EXPECT_EQ(allowed.load(), 50);
}

TEST(RateLimiterTest, TheProcessWideLimiterTakesGivenLimits) {
  SavedDefaults restore;
  const auto limiter = get_rate_limiter(12, 34);
  // Asking without limits gives the same instance and leaves the limits alone, as the two checks
  // below show.
  EXPECT_EQ(limiter, get_rate_limiter()) << "one instance";
  EXPECT_EQ(limiter->default_config().max_calls, 12);
  EXPECT_EQ(limiter->default_config().window_seconds, 34);
}

TEST(RateLimitWrapperTest, GuardedFunctionsRaiseOnceTheLimitIsReached) {
  SecondsClock time;
  auto limiter = std::make_shared<RateLimiter>(time.clock);
  auto wrapper = rate_limit("files", 2, 10, 300);
  // Set before the wrapper is applied, so that the guarded function counts on the fake clock and
  // not on the process-wide limiter.
  wrapper.limiter = limiter;
  int calls = 0;
  // The result mixes the argument with the number of runs, 10 + 1 and then 10 + 2, so it shows
  // both that the argument arrives and that the function ran once per call.
  auto guarded = wrapper([&](int x) { return x + ++calls; });
  EXPECT_EQ(guarded(10), 11);
  EXPECT_EQ(guarded(10), 12);
  // The status takes the same arguments as the function, because a key may depend on them. This
  // key is fixed, so 0 finds the calls made with 10.
  EXPECT_EQ(guarded.get_rate_limit_status(0).remaining_calls, 0);
  try {
    guarded(10);
    ADD_FAILURE() << "the third call ran";
  } catch (const RateLimitExceeded& e) {
    EXPECT_STREQ(e.what(), "Rate limit exceeded (2 calls in 10s). Blocked for 300s");
  }
  EXPECT_EQ(calls, 2) << "a refused call does not run";
  EXPECT_TRUE(guarded.get_rate_limit_status(0).blocked);

  // A key function counts each argument apart.
  auto by_path = rate_limit_keyed([](const QString& path) { return "read:" + path; }, 1, 10, 300);
  by_path.limiter = limiter;
  auto read = by_path([](const QString& path) { return path.size(); });
  EXPECT_EQ(read("a.txt"), 5);
  EXPECT_EQ(read("bb.txt"), 6);
  EXPECT_THROW(read("a.txt"), RateLimitExceeded);
  EXPECT_TRUE(read.get_rate_limit_status(QStringLiteral("a.txt")).blocked);
  // Asks the limiter directly with the key as the key function builds it. A path that was never
  // read is not affected by the block on "a.txt".
  EXPECT_FALSE(limiter->get_status("read:c.txt", {1, 10, 300}).blocked);
}

TEST(RateLimitWrapperTest, PresetsReadTheirAdaptiveLimitsOnce) {
  struct Case {
    const char* name;
    // Both arguments are limits, and 0 stands for not given: the preset then finds its own value.
    RateLimitWrapper<FixedRateKey> (*make)(int64_t, int64_t);
    int64_t calls_without, window_without;  // the adaptive reads fail
    // From 200 adaptive calls, file operations and AI calls take all 200, terminal commands a
    // tenth (20) and network requests a third, rounded down (66). The window is 90 for all of
    // them.
    int64_t calls_with, window_with;        // adaptive calls 200, window 90
  } cases[] = {
      {"file_operations", rate_limit_file_operations, 20, 60, 200, 90},
      {"terminal_commands", rate_limit_terminal_commands, 5, 60, 20, 90},
      {"network_requests", rate_limit_network_requests, 10, 60, 66, 90},
      {"ai_calls", rate_limit_ai_calls, 300, 120, 200, 90},
  };
  for (const auto& c : cases) {
    {
      // Lives in a block of its own, so that it is gone before the second set of adaptive values
      // is put in place.
      test::gateway::ScopedAdaptive none({});
      const auto w = c.make(0, 0);
      EXPECT_EQ(w.key_func.key, c.name);
      EXPECT_EQ(w.config.max_calls, c.calls_without) << c.name;
      EXPECT_EQ(w.config.window_seconds, c.window_without) << c.name;
      EXPECT_EQ(w.config.block_duration, 300) << c.name;
      const auto given = c.make(3, 4);
      EXPECT_EQ(given.config.max_calls, 3) << c.name;
      EXPECT_EQ(given.config.window_seconds, 4) << c.name;
    }
    test::gateway::ScopedAdaptive adaptive({{"ai_rate_limit_calls", 200}, {"ai_rate_limit_window", 90}});
    const auto w = c.make(0, 0);
    // Changed after the wrapper was made: it must keep its numbers, since the limits are read when
    // the preset is called and not at each use.
    adaptive->set("ai_rate_limit_calls", 1);
    EXPECT_EQ(w.config.max_calls, c.calls_with) << c.name;
    EXPECT_EQ(w.config.window_seconds, c.window_with) << c.name;
  }
}

class EngineLimiterAccessTest : public test::EngineTest {
 protected:
  void TearDown() override {
    // The next use reads the settings of that moment again.
    install_rate_limiter(nullptr);
    EngineTest::TearDown();
  }
  // As a member it is destroyed after `TearDown`, so the saved limits are put back last.
  SavedDefaults restore_;
};

TEST_F(EngineLimiterAccessTest, TheEnginesLimiterIsTheSharedOneWithTheSettingsLimits) {
  // Drops a limiter that an earlier test may have left installed. Otherwise the settings made next
  // would not be read.
  install_rate_limiter(nullptr);
  set("ai_rate_limit_calls", 2);
  set("ai_rate_limit_window", 60);
  // The first use after the reset is what reads the settings, so both have to be set before this
  // line.
  const auto chat_limiter = _get_rate_limiter();
  EXPECT_EQ(chat_limiter, std::static_pointer_cast<ChatRateLimiter>(get_rate_limiter())) << "not allow-all";
  EXPECT_EQ(get_rate_limiter()->default_config().max_calls, 2);
  EXPECT_EQ(get_rate_limiter()->default_config().window_seconds, 60);

  // Read once: a later change of the settings does not reach it.
  set("ai_rate_limit_calls", 50);
  EXPECT_EQ(_get_rate_limiter(), chat_limiter);
  EXPECT_EQ(get_rate_limiter()->default_config().max_calls, 2);

  // A key of its own: the shared limiter lives as long as the process.
  static int run = 0;
  // The counter gives each run within one process, as with a repeated test, a new key, so the
  // calls of an earlier run do not use up the two places.
  const QString key = QStringLiteral("accessor-test:%1").arg(++run);
  EXPECT_TRUE(chat_limiter->allow(key));
  EXPECT_TRUE(chat_limiter->allow(key));
  EXPECT_FALSE(chat_limiter->allow(key));
}
