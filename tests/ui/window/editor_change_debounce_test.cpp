// The editor's colouring debounce on a fake clock: a burst of key releases
// costs one pass.
#include "ui/window/editor_change_debounce.h"

#include <gtest/gtest.h>

#include "support/fake_clock.h"
#include "support/fake_ui.h"

namespace zelo::ui::window {
namespace {

using namespace std::chrono_literals;

class EditorChangeDebounceTest : public ::testing::Test {
 protected:
  // Each pass records the fake time it ran at, so a test can check both how many passes ran and
  // when.
  EditorChangeDebounce::Actions actions() { return {[this] { highlights.push_back(clock.steady_now()); }}; }
  test::FakeClock clock;
  // Built from `clock`, so it must stay declared after it.
  test::FakeScheduler scheduler{clock};
  std::vector<std::chrono::steady_clock::time_point> highlights;
};

TEST_F(EditorChangeDebounceTest, TenReleasesFiftyMsApartGiveOnePass300MsAfterTheLast) {
  EditorChangeDebounce debounce(scheduler, actions());
  const auto start = clock.steady_now();
  for (int i = 0; i < 10; ++i) {
    // The first release comes without a wait, so ten releases span nine gaps: 9 × 50 = 450 ms.
    if (i > 0) scheduler.advance(50ms);
    debounce.on_change();
  }
  const auto last = clock.steady_now();
  ASSERT_EQ(last - start, 450ms);
  // This is 749 ms after the first release; a delay not restarted by later releases would have
  // fired at 300 ms.
  scheduler.advance(299ms);
  EXPECT_TRUE(highlights.empty());
  scheduler.advance(1ms);
  ASSERT_EQ(highlights.size(), 1u);
  EXPECT_EQ(highlights.front() - last, 300ms);
  scheduler.advance(2000ms);
  EXPECT_EQ(highlights.size(), 1u);
  EXPECT_FALSE(debounce.highlight_pending());
}

TEST_F(EditorChangeDebounceTest, CancelAllLeavesNothingToRun) {
  {
    EditorChangeDebounce debounce(scheduler, actions());
    debounce.on_change();
    debounce.cancel_all();
    EXPECT_EQ(scheduler.pending(), 0u);
    // Gives the destructor a pass to cancel; otherwise the check after the block would rest on
    // cancel_all alone.
    debounce.on_change();
  }  // destruction cancels as well
  EXPECT_EQ(scheduler.pending(), 0u);
  scheduler.advance(2000ms);
  EXPECT_TRUE(highlights.empty());
}

}  // namespace
}  // namespace zelo::ui::window
