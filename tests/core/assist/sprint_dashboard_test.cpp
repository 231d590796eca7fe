/*
 * Drives a sprint dashboard through a fake clock and checks what it stores and reports. A test
 * pushes a feature value by key, moves the clock, then reads the result back as sprint records,
 * global figures or JSON summaries. The starting data is the dashboard's own: error prediction is
 * active at 20 of 40, and four planned sprints wait behind it, code completion first at 60 of 70.
 * Time matters as much as values, because daily entries, milestones and the on-track check depend
 * on the clock at the moment of the call.
 */
#include "core/assist/sprint_dashboard.h"

#include <gtest/gtest.h>

#include "core/services/app_services.h"
#include "support/fake_clock.h"

namespace zelo::assist {
namespace {

using std::chrono::hours;
using std::chrono::minutes;

// The clock starts at 23:30 local time, half an hour before midnight, so a short advance is enough
// to cross into a new day. Each test gets its own clock, and a dashboard built on it sees later
// advances.
class SprintDashboardTest : public ::testing::Test {
 protected:
  SprintDashboardTest() { clock_.set_system_time(test::local_time(2026, 3, 10, 23, 30)); }
  test::FakeClock clock_;
};

TEST_F(SprintDashboardTest, PushCapsAtTargetRecordsValueAsPushedAndRecomputesGlobals) {
  SprintDashboard dashboard(clock_);
  // The return value is the change in the stored value: 61 from a starting 60 gives 1.
  EXPECT_DOUBLE_EQ(dashboard.update_progress("code_completion", 61), 1.0);
  const SprintGlobalMetrics& g = dashboard.global_metrics();
  // Pushing to a planned sprint does not activate it, so code completion's 61 of 70 stays out of
  // the overall progress below.
  EXPECT_EQ(g.active_sprints, 1);
  EXPECT_EQ(g.completed_sprints, 0);
  // Only error prediction is active, at 20 of 40.
  EXPECT_DOUBLE_EQ(g.overall_progress, 50.0);
  EXPECT_DOUBLE_EQ(g.average_velocity, 0.0);

  // The change is measured after the cap: 75 is stored as 70, and 70 - 61 = 9.
  EXPECT_DOUBLE_EQ(dashboard.update_progress("code_completion", 75), 9.0);
  const SprintMetrics* s = dashboard.sprint("code_completion");
  EXPECT_DOUBLE_EQ(s->current_value, 70.0);
  // The same local day: the day's value is replaced by the uncapped push.
  ASSERT_EQ(s->daily_progress.size(), 1u);
  EXPECT_DOUBLE_EQ(s->daily_progress[0], 75.0);
}

TEST_F(SprintDashboardTest, ANewLocalDayAppendsEvenWithinTwentyFourHours) {
  SprintDashboard dashboard(clock_);
  dashboard.update_progress("error_prediction", 22);
  clock_.advance(minutes(20));  // still 23:50
  dashboard.update_progress("error_prediction", 23);
  // 22 and 23 fall on the same date, so the later push overwrites the earlier one.
  EXPECT_EQ(dashboard.sprint("error_prediction")->daily_progress, (std::vector<double>{23}));
  clock_.advance(minutes(20));  // 00:10 the next day
  dashboard.update_progress("error_prediction", 26);
  EXPECT_EQ(dashboard.sprint("error_prediction")->daily_progress, (std::vector<double>{23, 26}));
  // Velocity of the active sprint: (26 - 23) / 2.
  EXPECT_DOUBLE_EQ(dashboard.global_metrics().average_velocity, 1.5);
  const auto forecast = dashboard.get_dashboard_summary()["velocity_forecast"];
  EXPECT_DOUBLE_EQ(forecast["current_velocity"].get<double>(), 1.5);
  // Planned sprints still to go: 10 + 15 + 20 + 15.
  EXPECT_DOUBLE_EQ(forecast["remaining_points"].get<double>(), 60.0);
  // 60 points at 1.5 a day take 40 days. The active sprint's own remaining 14 (40 - 26) are not in
  // the 60.
  EXPECT_DOUBLE_EQ(forecast["estimated_days_to_complete"].get<double>(), 40.0);
}

TEST_F(SprintDashboardTest, UnknownKeyChangesNothing) {
  SprintDashboard dashboard(clock_);
  const auto before = dashboard.get_dashboard_summary();
  EXPECT_DOUBLE_EQ(dashboard.update_progress("telepathy", 99), 0.0);
  EXPECT_EQ(dashboard.get_dashboard_summary(), before);
  EXPECT_TRUE(dashboard.get_sprint_status("telepathy").empty());
  // The global figures hold their starting zeros until a real update.
  EXPECT_EQ(before["global_metrics"]["active_sprints"], 0);
}

TEST_F(SprintDashboardTest, FreshForecastAndNextMilestone) {
  SprintDashboard dashboard(clock_);
  const auto summary = dashboard.get_dashboard_summary();
  // With no daily values there is no velocity to divide by, so a message takes the place of the
  // estimate.
  EXPECT_EQ(summary["velocity_forecast"],
            (nlohmann::ordered_json{{"current_velocity", 0}, {"message", "Insufficient data for forecast"}}));
  EXPECT_EQ(summary["next_milestone"]["description"], "Basic syntax patterns");
  EXPECT_EQ(summary["next_milestone"]["days_until"], 3);
  EXPECT_EQ(summary["next_milestone"]["sprint"], "Error Prediction");
  EXPECT_EQ(summary["upcoming_sprints"].size(), 4u);
}

TEST_F(SprintDashboardTest, MilestonesNeedBothTheDayAndTheTarget) {
  SprintDashboard dashboard(clock_);
  dashboard.update_progress("error_prediction", 31);  // day 0: no milestone is due yet
  EXPECT_FALSE(dashboard.sprint("error_prediction")->milestones[0].achieved);
  clock_.advance(hours(24 * 7));
  // The value is unchanged, but milestones are checked during a push, so it is repeated once seven
  // days have passed.
  dashboard.update_progress("error_prediction", 31);
  const auto& milestones = dashboard.sprint("error_prediction")->milestones;
  EXPECT_TRUE(milestones[0].achieved);
  EXPECT_TRUE(milestones[1].achieved);
  EXPECT_FALSE(milestones[2].achieved);  // day 10 not reached
  const auto next = dashboard.get_dashboard_summary()["next_milestone"];
  EXPECT_EQ(next["description"], "Learning system");
  EXPECT_EQ(next["days_until"], 3);
}

TEST_F(SprintDashboardTest, StatusTracksDaysAndOnTrack) {
  SprintDashboard dashboard(clock_);
  // A planned sprint that has not begun counts as on track.
  const auto planned = dashboard.get_sprint_status("refactoring");
  EXPECT_TRUE(planned["is_on_track"].get<bool>());
  EXPECT_EQ(planned["days_remaining"], 42);
  // Half way through error prediction at 50 %: on track; at 45 %: behind.
  clock_.advance(hours(24 * 7));
  dashboard.update_progress("error_prediction", 20);
  // Reaching the expected share exactly is enough: 7 of 14 days is 50 %, and so is 20 of 40.
  EXPECT_TRUE(dashboard.get_sprint_status("error_prediction")["is_on_track"].get<bool>());
  dashboard.update_progress("error_prediction", 18);
  EXPECT_FALSE(dashboard.get_sprint_status("error_prediction")["is_on_track"].get<bool>());
  // At the end only the target counts.
  clock_.advance(hours(24 * 8));
  const auto late = dashboard.get_sprint_status("error_prediction");
  // Fifteen days have passed in a 14-day sprint; the count stops at 0 instead of going negative.
  EXPECT_EQ(late["days_remaining"], 0);
  EXPECT_FALSE(late["is_on_track"].get<bool>());
}

TEST_F(SprintDashboardTest, RecentProgressKeepsTheLastSevenDays) {
  SprintDashboard dashboard(clock_);
  for (int day = 0; day < 9; ++day) {
    dashboard.update_progress("error_prediction", 20 + day);
    clock_.advance(hours(24));
  }
  // The nine daily pushes are 20 to 28; the status drops the two oldest.
  EXPECT_EQ(dashboard.get_sprint_status("error_prediction")["recent_progress"],
            (nlohmann::ordered_json{22.0, 23.0, 24.0, 25.0, 26.0, 27.0, 28.0}));
}

TEST_F(SprintDashboardTest, CompletingStartsTheEarliestPlannedSprintFromNow) {
  services::AppServices services;
  services::AppServicesScope scope(services);
  // The free functions and the sink below take no dashboard argument; they find it through this
  // slot, so it must be installed before they are called.
  services.install(kSprintDashboardSlot, std::make_shared<SprintDashboard>(clock_));
  // Moving off the construction time lets the start date check tell "now" from the originally
  // planned date.
  clock_.advance(hours(30));
  EXPECT_EQ(complete_current_sprint("error_prediction"), QStringLiteral("Code Completion"));
  const SprintDashboard& dashboard = *sprint_dashboard();
  EXPECT_EQ(dashboard.sprint("error_prediction")->status, "completed");
  // Completion raises the value to the target, although nothing was pushed beyond the starting 20.
  EXPECT_DOUBLE_EQ(dashboard.sprint("error_prediction")->current_value, 40.0);
  const SprintMetrics* started = dashboard.sprint("code_completion");
  EXPECT_EQ(started->status, "active");
  EXPECT_EQ(started->start_date, clock_.system_now());
  EXPECT_EQ(started->end_date - started->start_date, hours(24 * 14));
  EXPECT_EQ(dashboard.global_metrics().completed_sprints, 1);
  EXPECT_EQ(dashboard.global_metrics().active_sprints, 1);
  // Code completion at 60 of 70.
  EXPECT_NEAR(dashboard.global_metrics().overall_progress, 600.0 / 7.0, 1e-9);

  // The pushers' sink reaches the same dashboard.
  DashboardProgressSink().update_feature_progress("code_completion", 64);
  EXPECT_DOUBLE_EQ(dashboard.sprint("code_completion")->current_value, 64.0);

  // Three planned sprints are left at this point. After these calls none remains for the last
  // completion to start, so it returns no name.
  for (int i = 0; i < 3; ++i) complete_current_sprint(i == 0 ? "code_completion" : "refactoring");
  EXPECT_EQ(complete_current_sprint("project_understanding"), std::nullopt);
}

}  // namespace
}  // namespace zelo::assist
