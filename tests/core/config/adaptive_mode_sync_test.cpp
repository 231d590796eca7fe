// Keeping the adaptive mode in step with the performance_mode setting.
#include <gtest/gtest.h>

#include "core/config/adaptive_mode_sync.h"
#include "core/config/adaptive_test_support.h"
#include "support/fake_clock.h"

namespace zelo::config {
namespace {

using test::FakeSystemMetrics;
using test::LogCapture;
using namespace std::chrono_literals;

// The configuration and the sync share one fake clock, so a single advance moves both the metrics
// refresh and the summary interval. Members are built in the order written: config needs metrics
// and clock, and the sync's callback hands out config, so sync comes last.
class AdaptiveModeSyncTest : public ::testing::Test {
 protected:
  std::shared_ptr<FakeSystemMetrics> metrics = std::make_shared<FakeSystemMetrics>();
  zelo::test::FakeClock clock;
  std::shared_ptr<AdaptiveConfig> config = std::make_shared<AdaptiveConfig>(metrics, clock);
  AdaptiveModeSync sync{[this] { return config; }, clock};
};

// One sync object runs through the rows in order, and each of the first five asks for a different
// mode from the one left before it, so a text that applied nothing would fail there. "weird" shows
// that an unknown text falls back to balanced.
TEST_F(AdaptiveModeSyncTest, SettingTextsSelectTheMode) {
  const std::vector<std::pair<std::string, PerformanceMode>> cases = {
      {"Fast", PerformanceMode::AGGRESSIVE},  {"Full-Featured", PerformanceMode::SAFE},
      {"Balanced", PerformanceMode::BALANCED}, {"safe", PerformanceMode::SAFE},
      {"weird", PerformanceMode::BALANCED},   {"", PerformanceMode::BALANCED},
  };
  for (const auto& [text, mode] : cases) {
    sync.sync(text);
    EXPECT_EQ(config->mode(), mode) << text;
    EXPECT_EQ(sync.last_applied_mode(), std::string(to_text(mode)));
  }
}

TEST_F(AdaptiveModeSyncTest, LogsTheModeChangeAndASummaryLine) {
  LogCapture log;
  sync.sync("Fast");
  EXPECT_EQ(log.messages(),
            (std::vector<std::string>{"[AdaptiveConfig] Mode changed to aggressive",
                                      "[AdaptiveConfig] Mode sync: settings=fast -> runtime=aggressive | workers=6 "
                                      "tool_concurrent=6 ctx_max=6000 reserve=720 net_timeout=5.0"}));
}

TEST_F(AdaptiveModeSyncTest, BalancedAtLoadAppliesNoModeChange) {
  LogCapture log;
  sync.sync("balanced");  // the configuration starts balanced: no change line
  // The first summary is written even though no mode was changed.
  EXPECT_EQ(log.messages(),
            (std::vector<std::string>{"[AdaptiveConfig] Mode sync: settings=balanced -> runtime=balanced | workers=4 "
                                      "tool_concurrent=4 ctx_max=4000 reserve=600 net_timeout=10.0"}));
}

TEST_F(AdaptiveModeSyncTest, SummaryIsRepeatedOnlyOnChangeOrAfterThirtySeconds) {
  LogCapture log;
  sync.sync("Balanced");
  clock.advance(10s);
  sync.sync("Balanced");  // same figures within 30 s: nothing
  EXPECT_EQ(log.with_prefix("[AdaptiveConfig] Mode sync").size(), 1u);

  // Memory stays at 60 %, so ctx_max and reserve keep 4000 and 600 while both worker figures drop
  // from 4 to 1.
  metrics->set_load(90, 60);  // the figures move at the next refresh
  // Only 13 s have passed since the first line, so the second one can come from nothing but the
  // changed figures.
  clock.advance(3s);
  sync.sync("Balanced");
  EXPECT_EQ(log.with_prefix("[AdaptiveConfig] Mode sync").size(), 2u);
  EXPECT_EQ(log.with_prefix("[AdaptiveConfig] Mode sync").back(),
            "[AdaptiveConfig] Mode sync: settings=balanced -> runtime=balanced | workers=1 tool_concurrent=1 "
            "ctx_max=4000 reserve=600 net_timeout=10.0");

  // Fake time is now 42 s: more than 30 s after the first line but only 29 s after the second, so
  // the interval has to count from the latest line. The lower-case spelling does not count as a
  // change either.
  clock.advance(29s);
  sync.sync("balanced");
  EXPECT_EQ(log.with_prefix("[AdaptiveConfig] Mode sync").size(), 2u);
  clock.advance(1s);  // 30 s since the last line
  sync.sync("balanced");
  EXPECT_EQ(log.with_prefix("[AdaptiveConfig] Mode sync").size(), 3u);
  EXPECT_TRUE(log.with_prefix("[AdaptiveConfig] Mode changed").empty());
}

TEST_F(AdaptiveModeSyncTest, ModeIsAppliedOnlyWhenTheResolvedNameChanges) {
  sync.sync("Fast");
  config->set_mode(PerformanceMode::SAFE);  // changed behind the sync's back
  // Capturing starts after set_mode, so whatever the calls above log stays out of the last check.
  LogCapture log;
  sync.sync("aggressive");  // the same resolved name as last time: not applied again
  EXPECT_EQ(config->mode(), PerformanceMode::SAFE);
  EXPECT_TRUE(log.with_prefix("[AdaptiveConfig] Mode changed").empty());
}

TEST(AdaptiveModeSyncFailureTest, UnreachableConfigurationSkipsWithADebugLine) {
  LogCapture log;
  AdaptiveModeSync sync([]() -> std::shared_ptr<AdaptiveConfig> { throw std::runtime_error("probe failed"); });
  EXPECT_NO_THROW(sync.sync("Fast"));
  // Comparing the whole list also rules out a summary line after the failure.
  EXPECT_EQ(log.messages(), std::vector<std::string>{"Adaptive mode sync skipped: probe failed"});
  EXPECT_EQ(log.levels(), std::vector<spdlog::level::level_enum>{spdlog::level::debug});
  // A failed attempt records no mode as applied.
  EXPECT_FALSE(sync.last_applied_mode().has_value());
}

TEST(AdaptiveModeSyncFailureTest, ProcessWideHookDrivesTheProcessWideConfiguration) {
  auto metrics = std::make_shared<FakeSystemMetrics>();
  AdaptiveConfig::reset_instance_for_testing([metrics] { return std::make_shared<AdaptiveConfig>(metrics); });
  LogCapture log;
  apply_performance_mode_setting("Full-Featured");
  EXPECT_EQ(get_adaptive_config()->mode(), PerformanceMode::SAFE);
  EXPECT_EQ(log.with_prefix("[AdaptiveConfig] Mode changed to safe").size(), 1u);

  // A configuration made afresh gets the mode again.
  AdaptiveConfig::reset_instance_for_testing([metrics] { return std::make_shared<AdaptiveConfig>(metrics); });
  apply_performance_mode_setting("Full-Featured");
  // A fresh configuration starts balanced, so SAFE here means the setting was applied again
  // although its text had not changed.
  EXPECT_EQ(get_adaptive_config()->mode(), PerformanceMode::SAFE);
  // Replaces the factory that captures the fake metrics, so later tests in the same process do not
  // inherit it.
  AdaptiveConfig::reset_instance_for_testing();
}

}  // namespace
}  // namespace zelo::config
