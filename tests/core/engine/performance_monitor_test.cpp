// The performance monitor: thresholds and alerts, statistics, the health
// rules, one sampling cycle on scripted machine figures, the request
// tracker and the scope timer.
#include <gtest/gtest.h>

#include <stdexcept>

#include "core/engine/performance_monitor.h"
#include "core/engine/response_time_tracker.h"
#include "core/engine/scoped_metric.h"
#include "support/fake_clock.h"

using namespace zelo;
using namespace zelo::engine;
using std::chrono::milliseconds;
using std::chrono::minutes;
using std::chrono::seconds;

namespace {

// Scripted machine figures.
class ScriptedMetrics final : public config::SystemMetrics {
 public:
  // Reported by available(). Switching it to false makes the next sample_once throw.
  bool present = true;
  // Replayed in order, with the last value repeating once the list runs out. The leading 0.0
  // stands for a first reading that never reaches the history: the cycle records 42.5.
  std::vector<double> cpu_readings = {0.0, 42.5};
  size_t cpu_reads = 0;
  // Percent used, then available bytes: 3 * 1073741824 is recorded as 3.0 GB.
  config::MemoryReading memory{63.5, 3ull * 1073741824};
  uint64_t rss = 150ull * 1048576;

  bool available() const override { return present; }
  // The index stops at the last reading, so the default list gives 0.0, 42.5, 42.5 and so on. The
  // list must not be empty, because size() - 1 would wrap around.
  double cpu_percent_nonblocking() override { return cpu_readings[std::min(cpu_reads++, cpu_readings.size() - 1)]; }
  config::MemoryReading virtual_memory() override { return memory; }
  uint64_t process_resident_bytes() override { return rss; }
  // The queries that throw mark what a sampling cycle must not touch; a call to one would surface
  // as an exception in the test.
  uint64_t total_memory_bytes() override { throw std::logic_error("not asked"); }
  std::optional<int> logical_cpu_count() override { throw std::logic_error("not asked"); }
  std::optional<double> cpu_freq_mhz() override { throw std::logic_error("not asked"); }
  uint64_t disk_free_bytes() override { throw std::logic_error("not asked"); }
  double cpu_percent_blocking(milliseconds) override { throw std::logic_error("the sampler never blocks"); }
  int open_file_count() override { throw std::logic_error("not asked"); }
  int runtime_cpu_count() const override { return 4; }
  int live_thread_count() const override { return 1; }
  QString os_name() const override { return QStringLiteral("linux"); }
};

class PerformanceMonitorTest : public ::testing::Test {
 protected:
  // The monitor gets a pointer to the fixture's clock, which outlives any monitor local to a test
  // body. Time therefore moves only when a test advances it.
  PerformanceMonitor make(std::optional<int64_t> max_history = 1000) {
    return PerformanceMonitor(PerformanceMonitorOptions{max_history, &clock, metrics, milliseconds(0)});
  }
  test::FakeClock clock;
  std::shared_ptr<ScriptedMetrics> metrics = std::make_shared<ScriptedMetrics>();
};

}  // namespace

TEST_F(PerformanceMonitorTest, AlertsAboveTheThreshold) {
  auto monitor = make();
  ASSERT_EQ(monitor.threshold("response_time").value_or(0), 2000);
  struct Row {
    double value;
    // Empty when the value must raise no alert.
    std::optional<AlertSeverity> severity;
  } rows[] = {
      {2000, std::nullopt},  // equal raises nothing
      {2500, AlertSeverity::MEDIUM},
      {3000, AlertSeverity::MEDIUM},  // exactly one and a half times
      {3001, AlertSeverity::HIGH},
  };
  for (const auto& row : rows) {
    // Alerts pile up from row to row, so each row is judged by the growth of the list and not by
    // its length.
    const size_t before = monitor.alerts().size();
    monitor.record_metric("response_time", row.value);
    const auto alerts = monitor.alerts();
    if (!row.severity) {
      EXPECT_EQ(alerts.size(), before) << row.value;
      continue;
    }
    ASSERT_EQ(alerts.size(), before + 1) << row.value;
    EXPECT_EQ(alerts.back().severity, *row.severity) << row.value;
    EXPECT_EQ(alerts.back().threshold, 2000);
  }
  // The last row, 3001, is above 1.5 * 2000 and so was rated high.
  EXPECT_EQ(monitor.alerts().back().to_json()["severity"], "high");

  monitor.record_metric("ai_chat", 1e9);  // no threshold
  EXPECT_EQ(monitor.alerts().size(), 3u);
  // A new threshold applies to later measurements only: the 1e9 recorded before it stays without
  // an alert, and 11 raises the fourth.
  monitor.set_threshold("ai_chat", 10);
  monitor.record_metric("ai_chat", 11);
  EXPECT_EQ(monitor.alerts().size(), 4u);
}

TEST_F(PerformanceMonitorTest, HistoriesAndAlertsAreBounded) {
  auto monitor = make(3);
  // With room for three, the values 1 to 5 leave 3, 4 and 5.
  for (int i = 1; i <= 5; ++i) monitor.record_metric("x", i);
  const auto history = monitor.history("x");
  ASSERT_EQ(history.size(), 3u);
  EXPECT_EQ(history.front().value, 3);

  // Values 2001 to 3005 all exceed the threshold of 2000. The first five alerts, 2001 to 2005, are
  // pushed out, leaving 2006 in front. The history limit of 3 does not shorten the alert list.
  for (int i = 0; i < 1005; ++i) monitor.record_metric("response_time", 2001 + i);
  const auto alerts = monitor.alerts();
  ASSERT_EQ(alerts.size(), PerformanceMonitor::kMaxAlerts);
  EXPECT_EQ(alerts.front().value, 2006) << "the newest thousand are kept";
}

TEST_F(PerformanceMonitorTest, Statistics) {
  auto monitor = make();
  EXPECT_FALSE(monitor.get_metric_stats("never"));
  // Recorded out of order, so the median needs sorting: 1, 2, 3, 4 gives (2 + 3) / 2 = 2.5. The
  // squared deviations add up to 5, and the sample deviation is the root of 5 / 3, about 1.291;
  // dividing by 4 would give 1.118.
  for (double v : {4.0, 1.0, 3.0, 2.0}) monitor.record_metric("t", v);
  const auto stats = monitor.get_metric_stats("t");
  ASSERT_TRUE(stats);
  EXPECT_EQ(stats->count, 4);
  EXPECT_EQ(stats->min, 1);
  EXPECT_EQ(stats->max, 4);
  EXPECT_EQ(stats->avg, 2.5);
  EXPECT_EQ(stats->median, 2.5);
  EXPECT_NEAR(stats->std_dev, 1.2909944, 1e-6);

  // One value leaves nothing to divide by in the sample formula, so the deviation is reported as
  // 0.
  monitor.record_metric("single", 7);
  EXPECT_EQ(monitor.get_metric_stats("single")->std_dev, 0);
  EXPECT_EQ(monitor.get_metric_stats("single")->median, 7);

  clock.advance(minutes(11));
  EXPECT_FALSE(monitor.get_metric_stats("t")) << "all older than the window";
  // The second argument is the window in minutes: samples 11 minutes old fall inside 12.
  EXPECT_TRUE(monitor.get_metric_stats("t", 12));
}

TEST_F(PerformanceMonitorTest, HealthRules) {
  struct Row {
    const char* why;
    std::vector<double> cpu;
    std::vector<double> memory;
    int alerts;
    int old_alerts;
    // Starts from 100. An average above 60 costs 10 and one above 80 costs 20, for processor and
    // memory separately, so 85 and 90 together leave 60. Three recent alerts cost 5, six cost 15,
    // and two cost nothing.
    int64_t score;
  } rows[] = {
      {"no samples", {}, {}, 0, 0, 100},
      {"cpu average exactly 80", {70, 90}, {}, 0, 0, 90},
      {"cpu average above 80", {81}, {}, 0, 0, 80},
      {"cpu and memory above 60", {61}, {65}, 0, 0, 80},
      {"both above 80", {85}, {90}, 0, 0, 60},
      {"three alerts", {}, {}, 3, 0, 95},
      {"six alerts", {}, {}, 6, 0, 85},
      {"alerts older than ten minutes do not count", {}, {}, 2, 5, 100},
  };
  for (const auto& row : rows) {
    // A clock and monitor for each row keep samples, alerts and uptime from carrying over.
    test::FakeClock row_clock;
    PerformanceMonitor monitor(PerformanceMonitorOptions{1000, &row_clock, metrics, milliseconds(0)});
    // Alerts only from the metric raised on purpose.
    monitor.set_threshold("cpu_usage", 1000);
    monitor.set_threshold("memory_usage", 1000);
    for (int i = 0; i < row.old_alerts; ++i) monitor.record_metric("response_time", 5000);
    // Moves the old alerts out of the ten-minute window and makes the uptime 11 * 60 = 660 seconds
    // in every row, including those with no old alerts.
    row_clock.advance(minutes(11));
    for (int i = 0; i < row.alerts; ++i) monitor.record_metric("response_time", 5000);
    for (double v : row.cpu) monitor.record_metric("cpu_usage", v, "%");
    for (double v : row.memory) monitor.record_metric("memory_usage", v, "%");
    const SystemHealth health = monitor.get_system_health();
    EXPECT_EQ(health.health_score, row.score) << row.why;
    EXPECT_EQ(health.recent_alerts, row.alerts) << row.why;
    EXPECT_EQ(health.uptime_seconds, 660) << row.why;
  }

  // Samples older than five minutes leave the averages.
  auto monitor = make();
  monitor.set_threshold("cpu_usage", 1000);
  monitor.record_metric("cpu_usage", 95, "%");
  clock.advance(minutes(6));
  const SystemHealth health = monitor.get_system_health();
  EXPECT_EQ(health.health_score, 100);
  EXPECT_EQ(health.cpu_usage, 0);
  // The sample has left the average but is still held in the history.
  EXPECT_EQ(health.total_metrics, 1);
}

TEST_F(PerformanceMonitorTest, ReportAndClearing) {
  auto monitor = make();
  monitor.record_metric("ai_chat", 1.234);
  monitor.record_metric("ai_chat", 2.0);
  monitor.record_metric("response_time", 2500);
  clock.advance(std::chrono::hours(26) + minutes(3) + seconds(4) + milliseconds(500));
  // Recorded after the jump in time, so it alone falls within the report's 30 minutes, while the
  // total still counts all four measurements.
  monitor.record_metric("cpu_usage", 12.5, "%");
  PerformanceReport report = monitor.get_performance_report();
  EXPECT_EQ(report.uptime, "1 day, 2:03:04.500000");
  EXPECT_EQ(report.total_metrics, 4);
  EXPECT_TRUE(report.active_alerts.empty()) << "the alert is a day old";
  EXPECT_EQ(report.metrics_summary.size(), 1u) << "only what the last 30 minutes measured";
  EXPECT_EQ(report.to_json()["metrics_summary"]["cpu_usage"]["avg"], 12.5);

  monitor.clear_metrics();
  EXPECT_EQ(monitor.get_performance_report().total_metrics, 0);
  EXPECT_TRUE(monitor.alerts().empty());
}

TEST_F(PerformanceMonitorTest, OneSamplingCycle) {
  auto monitor = make();
  common::StopEvent running;
  monitor.sample_once(running);
  struct Row {
    const char* name;
    double value;
    const char* unit;
  } rows[] = {
      {"cpu_usage", 42.5, "%"},   {"memory_usage", 63.5, "%"}, {"memory_available", 3.0, "GB"},
      {"process_memory", 150, "MB"}, {"process_cpu", 0, "%"},
  };
  for (const auto& row : rows) {
    const auto history = monitor.history(row.name);
    ASSERT_EQ(history.size(), 1u) << row.name;
    EXPECT_DOUBLE_EQ(history[0].value, row.value) << row.name;
    EXPECT_EQ(history[0].unit, row.unit) << row.name;
  }

  // A full machine raises its alerts through the same check.
  metrics->cpu_readings = {0.0, 95.0};
  // Restarts the script, so this cycle reads 0.0 first and then 95 again.
  metrics->cpu_reads = 0;
  metrics->memory.percent_used = 85;
  monitor.sample_once(running);
  // One for the processor at 95 and one for memory at 85; the first cycle raised none.
  EXPECT_EQ(monitor.alerts().size(), 2u);

  // Measurements older than an hour leave at the next cycle.
  clock.advance(std::chrono::hours(1) + seconds(1));
  // Both earlier cycles ran at the same clock time, so their samples expire together and only the
  // new one remains.
  monitor.sample_once(running);
  EXPECT_EQ(monitor.history("cpu_usage").size(), 1u);

  // A stop during the processor sample records nothing.
  common::StopEvent stopped;
  stopped.set();
  monitor.sample_once(stopped);
  EXPECT_EQ(monitor.history("cpu_usage").size(), 1u);

  metrics->present = false;
  EXPECT_THROW(monitor.sample_once(running), std::runtime_error);
}

TEST_F(PerformanceMonitorTest, RequestTracker) {
  auto monitor = std::make_shared<PerformanceMonitor>(PerformanceMonitorOptions{1000, &clock, metrics, milliseconds(0)});
  ResponseTimeTracker tracker(monitor);
  EXPECT_FALSE(tracker.end_request("req_never"));
  EXPECT_TRUE(monitor->history("response_time").empty());

  tracker.start_request("req_1");
  clock.advance(milliseconds(100));
  tracker.start_request("req_1");  // a second start replaces the first
  clock.advance(milliseconds(250));
  // Counted from the second start: 250, not 350.
  EXPECT_EQ(tracker.end_request("req_1", false).value_or(-1), 250);
  const auto recorded = monitor->history("response_time");
  ASSERT_EQ(recorded.size(), 1u);
  EXPECT_EQ(recorded[0].metadata.dump(), R"({"request_id":"req_1","success":false})");
  EXPECT_FALSE(tracker.end_request("req_1")) << "ended once";

  tracker.start_request("old");
  // Puts "old" 301 seconds in the past, while "fresh" starts at the current time and survives the
  // cleanup.
  clock.advance(seconds(301));
  tracker.start_request("fresh");
  tracker.cleanup_stale_requests();
  EXPECT_EQ(tracker.active_count(), 1u);
  EXPECT_FALSE(tracker.end_request("old"));
  EXPECT_TRUE(tracker.end_request("fresh"));
}

TEST_F(PerformanceMonitorTest, ScopeTimerRecordsFailuresAndPassesThemOn) {
  auto monitor = make();
  {
    // The timer records when it is destroyed, so it must be held in a named variable: a discarded
    // temporary would end before the clock moves.
    const auto timer = track_performance(monitor, "op", "save_file");
    clock.advance(milliseconds(40));
  }
  // The exception unwinds the lambda's scope, and the timer records its 5 ms with success false on
  // the way out, before EXPECT_THROW catches it.
  auto failing = [&] {
    const auto timer = track_performance(monitor, "op", "load_file");
    clock.advance(milliseconds(5));
    throw std::runtime_error("disk gone");
  };
  EXPECT_THROW(failing(), std::runtime_error);
  const auto history = monitor.history("op");
  ASSERT_EQ(history.size(), 2u);
  EXPECT_EQ(history[0].value, 40);
  EXPECT_EQ(history[0].metadata.dump(), R"({"function":"save_file","success":true})");
  EXPECT_EQ(history[1].value, 5);
  EXPECT_EQ(history[1].metadata.dump(), R"({"function":"load_file","success":false})");
}
