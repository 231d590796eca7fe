// The auto-tuner's rules and the adaptive configuration: snapshot lifetime,
// mode, overrides, reports, the process-wide instance and its accessors.
#include <gtest/gtest.h>

#include <thread>

#include "core/config/adaptive_test_support.h"
#include "core/config/adaptive_access.h"
#include "core/config/adaptive_config.h"
#include "core/config/adaptive_config_source.h"
#include "core/config/auto_tuner.h"
#include "support/fake_clock.h"
#include "core/services/app_services.h"
#include "support/test_services.h"

namespace zelo::config {
namespace {

using test::FakeSystemMetrics;
using test::LogCapture;
using namespace std::chrono_literals;

// Follows load figures on their way to parameter values. The tuner samples the metrics facility
// and its own latency and error windows and turns them into multipliers; the configuration
// combines these with formulas, mode, bounds and overrides into a snapshot that readers share. A
// new load shows only after the snapshot has aged past two seconds or a mode or override change
// has made it stale, so tests move a fake clock. The last tests reach the configuration through
// the application services, which need an active scope.
RuntimeMetrics load(double cpu, double mem, double latency = 500, double errors = 0) {
  RuntimeMetrics r;
  r.cpu_percent = cpu;
  r.memory_percent = mem;
  r.avg_response_ms = latency;
  r.error_rate_percent = errors;
  return r;
}

TEST(AutoTunerTest, MultiplierRulesAtTheirEdges) {
  using Adj = AutoTuner::Adjustments;
  struct Case {
    const char* what;
    RuntimeMetrics load;
    Adj expected;
  };
  // Thresholds are strict: 85 % processor load falls to the branch above 70, and 70 gives nothing.
  // The low-load group needs both processor below 30 and memory below 50. Where two groups set the
  // same name, the later one replaces the value: latency 6000 gives ai_rate_limit_calls 0.6, then
  // 6 % errors make it 0.75, not 0.45.
  const std::vector<Case> cases = {
      {"quiet but not idle", load(40, 60), {}},
      {"cpu exactly 85 takes the second branch", load(85, 60),
       {{"batch_max_workers", 0.8}, {"tool_max_concurrent", 0.8}}},
      {"cpu exactly 70: none", load(70, 60), {}},
      {"cpu exactly 30: no low-load group", load(30, 40), {}},
      {"memory exactly 50: no low-load group", load(20, 50), {}},
      {"memory above 75", load(50, 76), {{"ai_context_max_tokens", 0.75}, {"max_cache_size", 0.7}}},
      {"low load", load(29.9, 49.9),
       {{"batch_max_workers", 1.3}, {"tool_max_concurrent", 1.3}, {"ai_context_max_tokens", 1.2},
        {"max_cache_size", 1.3}}},
      {"hot machine", load(90, 95),
       {{"batch_max_workers", 0.6}, {"tool_max_concurrent", 0.6}, {"ollama_num_thread", 0.7},
        {"ai_context_max_tokens", 0.5}, {"max_cache_size", 0.4}, {"scanner_cache_max", 0.5},
        {"response_cache_entries", 0.5}, {"max_file_size_mb", 0.5}}},
      {"slow replies", load(50, 60, 2001), {{"network_timeout", 1.2}}},
      {"very slow replies", load(50, 60, 5001),
       {{"network_timeout", 1.5}, {"tool_execution_timeout", 1.5}, {"ai_rate_limit_calls", 0.6}}},
      {"errors above 10", load(50, 60, 500, 10.5),
       {{"ai_max_retries", 1.5}, {"ai_rate_limit_calls", 0.5}, {"block_duration", 1.5}}},
      {"errors above 5 win over latency, though larger", load(50, 60, 6000, 6),
       {{"network_timeout", 1.5}, {"tool_execution_timeout", 1.5}, {"ai_rate_limit_calls", 0.75},
        {"ai_max_retries", 1.2}}},
      {"errors exactly 5: none", load(50, 60, 500, 5), {}},
  };
  for (const auto& c : cases) {
    // The whole result is compared, so a multiplier that should not be there fails a case just as
    // a wrong value does.
    EXPECT_EQ(AutoTuner::compute_adjustments(c.load), c.expected) << c.what;
  }
}

TEST(AutoTunerTest, EvaluationReplacesTheMapWhole) {
  AutoTuner tuner(nullptr);
  // A name without an entry reads as 1.0, the neutral factor, so callers can multiply without
  // checking first.
  EXPECT_DOUBLE_EQ(tuner.get_adjustment("batch_max_workers"), 1.0);
  tuner.evaluate_adjustments(load(90, 95));
  EXPECT_DOUBLE_EQ(tuner.get_adjustment("batch_max_workers"), 0.6);
  EXPECT_DOUBLE_EQ(tuner.get_adjustment("max_file_size_mb"), 0.5);
  // At 75/60 no rule touches max_file_size_mb. Its 0.5 from the hot machine must be gone; merging
  // the new map into the old one would keep it.
  tuner.evaluate_adjustments(load(75, 60));
  EXPECT_DOUBLE_EQ(tuner.get_adjustment("batch_max_workers"), 0.8);
  EXPECT_DOUBLE_EQ(tuner.get_adjustment("max_file_size_mb"), 1.0);
}

TEST(AutoTunerTest, SampleAveragesTheRecordedWindows) {
  // Both windows hold three entries. Without a recorded latency the mean is taken as 500 ms, which
  // triggers no rule.
  AutoTuner tuner(nullptr, 3);
  RuntimeMetrics empty = tuner.get_runtime_metrics();
  EXPECT_DOUBLE_EQ(empty.avg_response_ms, 500.0);
  EXPECT_DOUBLE_EQ(empty.error_rate_percent, 0.0);
  for (double ms : {1000.0, 2000.0, 3000.0, 9000.0}) tuner.record_latency(ms);  // 1000 falls out
  tuner.record_error(true);
  tuner.record_error(false);
  tuner.record_error(false);
  tuner.record_error(true);  // window of 3: false, false, true
  const RuntimeMetrics r = tuner.get_runtime_metrics();
  // The mean covers 2000, 3000 and 9000, about 4667 ms; with the dropped 1000 it would be 3750.
  EXPECT_DOUBLE_EQ(r.avg_response_ms, 14000.0 / 3);
  EXPECT_NEAR(r.error_rate_percent, 100.0 / 3, 1e-9);
  // No facility: no load figures.
  EXPECT_DOUBLE_EQ(r.cpu_percent, 0.0);
  EXPECT_DOUBLE_EQ(r.memory_percent, 0.0);
  EXPECT_EQ(r.memory_available_mb, 4096);
}

TEST(AutoTunerTest, UnusableQuickProcessorReadingIsMeasuredAgain) {
  struct Case {
    double quick;
    double expected;
    int blocking_reads;
  };
  // A quick reading of 0, or of 99 and above, is discarded and a blocking measurement takes its
  // place; 98.9 is still accepted. The last column shows that the slower read happens only in
  // those cases.
  const Case cases[] = {{99.5, 37.0, 1}, {99.0, 37.0, 1}, {0.0, 37.0, 1}, {42.0, 42.0, 0}, {98.9, 98.9, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.quick);
    auto metrics = std::make_shared<FakeSystemMetrics>();
    metrics->cpu_quick = c.quick;
    metrics->cpu_measured = 37.0;
    AutoTuner tuner(metrics);
    const RuntimeMetrics r = tuner.get_runtime_metrics();
    EXPECT_DOUBLE_EQ(r.cpu_percent, c.expected);
    EXPECT_EQ(metrics->blocking_reads.load(), c.blocking_reads);
    EXPECT_DOUBLE_EQ(r.memory_percent, 60.0);
    EXPECT_EQ(r.memory_available_mb, 6000);
    EXPECT_EQ(r.open_files, 12);
    EXPECT_EQ(r.active_threads, 3);
  }
}

TEST(AutoTunerTest, SamplingStopsSilentlyAtTheFirstFailure) {
  auto metrics = std::make_shared<FakeSystemMetrics>();
  metrics->set_load(55, 65);
  // The processor is read before memory and open files, so a failure here leaves the first figure
  // in place and everything after it at its default.
  metrics->fail_memory = true;
  AutoTuner tuner(metrics);
  RuntimeMetrics r = tuner.get_runtime_metrics();
  EXPECT_DOUBLE_EQ(r.cpu_percent, 55.0);   // read before the failure
  EXPECT_DOUBLE_EQ(r.memory_percent, 0.0);  // defaults from there on
  EXPECT_EQ(r.memory_available_mb, 4096);
  EXPECT_EQ(r.open_files, 0);

  // Memory works again, yet it still reads 0 because the failed processor read ends the sample
  // before memory is reached. The 55 from the previous sample is not carried over either.
  metrics->fail_cpu_percent = true;
  metrics->fail_memory = false;
  r = tuner.get_runtime_metrics();
  EXPECT_DOUBLE_EQ(r.cpu_percent, 0.0);
  EXPECT_DOUBLE_EQ(r.memory_percent, 0.0);
}

// The tests create their configuration as a local variable, so the clock and metrics held here
// outlive it. Changing them after construction is how a test alters load or time.
class AdaptiveConfigTest : public ::testing::Test {
 protected:
  std::shared_ptr<FakeSystemMetrics> metrics = std::make_shared<FakeSystemMetrics>();
  zelo::test::FakeClock clock;
};

TEST_F(AdaptiveConfigTest, CreationLogsTheMachine) {
  // The capture must exist before the configuration, because the line is logged during
  // construction. The frequency 2893.7 is cut to 2893, not rounded.
  LogCapture log;
  metrics->freq = 2893.7;
  AdaptiveConfig config(metrics, clock);
  EXPECT_EQ(log.messages(),
            std::vector<std::string>{"[AdaptiveConfig] System: 16384MB RAM, 8 cores @ 2893MHz, 200000MB free disk"});
  EXPECT_EQ(config.mode(), PerformanceMode::BALANCED);
}

TEST_F(AdaptiveConfigTest, SnapshotLivesTwoSeconds) {
  AdaptiveConfig config(metrics, clock);
  // This first read builds the snapshot: 8 cores x 0.5 = 4. Its age is counted from here.
  EXPECT_EQ(config.get_int("batch_max_workers"), 4);
  metrics->set_load(90, 60);  // would halve and multiply by 0.6
  clock.advance(1000ms);
  EXPECT_EQ(config.get_int("batch_max_workers"), 4);
  clock.advance(1000ms);  // exactly 2.0 s old: still fresh
  EXPECT_EQ(config.get_int("batch_max_workers"), 4);
  clock.advance(100ms);
  EXPECT_EQ(config.get_int("batch_max_workers"), 1);  // 8 x 0.5 x 0.5 x 0.6 = 1.2
  // Four reads caused two samples, one at the start and one after 2.1 s; construction itself takes
  // none.
  EXPECT_EQ(metrics->quick_reads.load(), 2);
}

TEST_F(AdaptiveConfigTest, ModeChangeIsSeenAtOnceAndLoggedOnce) {
  AdaptiveConfig config(metrics, clock);
  EXPECT_EQ(config.get_int("block_duration"), 300);
  LogCapture log;
  config.set_mode(PerformanceMode::BALANCED);  // the current mode: nothing happens
  EXPECT_TRUE(log.messages().empty());
  EXPECT_EQ(config.get_int("block_duration"), 300);
  EXPECT_EQ(metrics->quick_reads.load(), 1);  // snapshot not marked stale

  config.set_mode(PerformanceMode::AGGRESSIVE);
  // The clock does not move in this test, so the new value can only come from the snapshot having
  // been marked stale by the mode change.
  EXPECT_EQ(config.get_int("block_duration"), 60);
  config.set_mode(PerformanceMode::SAFE);
  EXPECT_EQ(config.get_int("block_duration"), 600);
  EXPECT_EQ(log.messages(), (std::vector<std::string>{"[AdaptiveConfig] Mode changed to aggressive",
                                                       "[AdaptiveConfig] Mode changed to safe"}));
}

TEST_F(AdaptiveConfigTest, OverridesAreClampedAndReleased) {
  AdaptiveConfig config(metrics, clock);
  EXPECT_EQ(config.get_int("terminal_queue_size"), 3200);
  // The bounds are 100 and 10000. An override outside them is moved to the nearer bound rather
  // than refused, and each change is visible without moving the clock.
  config.set_override("terminal_queue_size", 50);
  EXPECT_EQ(config.get_int("terminal_queue_size"), 100);
  config.set_override("terminal_queue_size", 20000);
  EXPECT_EQ(config.get_int("terminal_queue_size"), 10000);
  config.set_override("terminal_queue_size", 777);
  EXPECT_EQ(config.get_int("terminal_queue_size"), 777);
  config.clear_override("terminal_queue_size");
  EXPECT_EQ(config.get_int("terminal_queue_size"), 3200);

  // No multiplier applies to an override; an override outside the registry never shows.
  metrics->set_load(10, 40);
  // At this load the tuner would apply 1.3, turning 5 into 6.5; the override must come through as
  // 5.
  config.set_override("batch_max_workers", 5);
  config.set_override("not_a_parameter", 9);
  EXPECT_EQ(config.get_int("batch_max_workers"), 5);
  EXPECT_EQ(config.get("not_a_parameter"), 0.0);
  EXPECT_EQ(config.get_all().size(), PARAMETER_REGISTRY.size());
}

TEST_F(AdaptiveConfigTest, UnknownNamesReadZero) {
  AdaptiveConfig config(metrics, clock);
  // An unknown name gives 0 without an error, so the value alone cannot tell it from a real zero.
  // The missing bounds can.
  EXPECT_EQ(config.get("nope"), 0.0);
  EXPECT_EQ(config.get_int("nope"), 0);
  EXPECT_FALSE(config.get_bounds("nope").has_value());
  EXPECT_EQ(config.explain("nope").toStdString(), "Unknown parameter: nope");
}

TEST_F(AdaptiveConfigTest, WithoutTheFacilityTheLowLoadGroupAlwaysApplies) {
  // Must be set before construction, when the machine is probed. Without the facility processor
  // and memory load both read 0, which is below 30 and 50, so the low-load multipliers apply at
  // every refresh.
  metrics->present = false;
  AdaptiveConfig config(metrics, clock);  // 8192 MiB, 6 runtime processors
  // 6 x 0.5 x 1.3 = 3.9: get keeps the fraction.
  EXPECT_DOUBLE_EQ(config.get("batch_max_workers"), 6 * 0.5 * 1.3);
  EXPECT_DOUBLE_EQ(config.get("tool_max_concurrent"), 6 * 0.5 * 1.3);
  EXPECT_DOUBLE_EQ(config.get("ai_context_max_tokens"), 8 * 500 * 0.5 * 1.2);
  EXPECT_DOUBLE_EQ(config.get("max_cache_size"), 8192 * 0.03 * 1.3);
  EXPECT_EQ(metrics->quick_reads.load(), 0);
}

TEST_F(AdaptiveConfigTest, TunerMultipliersOnTheExampleMachine) {
  AdaptiveConfig config(metrics, clock);
  // Setting the load after construction is early enough, since sampling waits for the first read
  // below.
  metrics->set_load(90, 95);
  EXPECT_EQ(config.get_int("batch_max_workers"), 1);         // 2 x 0.6 = 1.2
  EXPECT_EQ(config.get_int("ai_context_max_tokens"), 1024);  // 600, raised to the bound
  EXPECT_DOUBLE_EQ(config.tuner.get_adjustment("scanner_cache_max"), 0.5);

  // Dependent values ignore the base's multiplier.
  metrics->set_load(10, 40);
  // Three seconds take the first snapshot past its two-second life, so the new load is sampled.
  clock.advance(3s);
  EXPECT_EQ(config.get_int("ai_context_max_tokens"), 4800);
  // Before its 1.2 multiplier the context size is 4800 / 1.2 = 4000. The 600 and 2000 are 15 % and
  // half of that 4000; taken from 4800 they would be 720 and 2400.
  EXPECT_EQ(config.get_int("ai_context_reserve_tokens"), 600);
  EXPECT_EQ(config.get_int("ai_max_tokens"), 2000);
}

TEST_F(AdaptiveConfigTest, RecordedErrorsAndLatencyReachTheNextRefresh) {
  AdaptiveConfig config(metrics, clock);
  EXPECT_EQ(config.get_int("ai_rate_limit_calls"), 80);
  // A mean of 6000 ms triggers the group for very slow replies, and 1 error in 16 calls the group
  // above 5 %. Recording alone does not make the snapshot stale.
  for (int i = 0; i < 10; ++i) config.tuner.record_latency(6000);
  for (int i = 0; i < 16; ++i) config.tuner.record_error(i == 0);  // 6.25 %
  EXPECT_EQ(config.get_int("ai_rate_limit_calls"), 80);  // snapshot still fresh
  clock.advance(2100ms);
  // Formula 80 x 0.5 (errors above 5), then the error group's 0.75.
  EXPECT_DOUBLE_EQ(config.get("ai_rate_limit_calls"), 30);
  // 36 x 1.5 = 54. The latency group still applies here because the error group does not set this
  // name, whereas for ai_rate_limit_calls it replaced the 0.6.
  EXPECT_DOUBLE_EQ(config.get("network_timeout"), 36 * 1.5);
}

TEST_F(AdaptiveConfigTest, ExplainShowsHowTheValueComesAbout) {
  AdaptiveConfig config(metrics, clock);
  metrics->set_load(90, 95);
  config.set_override("debounce_delay", 0.25);
  // The multiplier shown is the tuner's from the last refresh.
  EXPECT_NEAR(config.get("batch_max_workers"), 1.2, 1e-12);
  // The formula result, 2.00, is shown before the multiplier and the final value, 2.00 x 0.60 =
  // 1.20, after it. The report keeps the fraction that get_int would drop.
  EXPECT_EQ(config.explain("batch_max_workers").toStdString(),
            "Parameter: batch_max_workers\n"
            "  Description: Batch worker count\n"
            "  Mode: balanced\n"
            "  System: 16384MB RAM, 8 cores\n"
            "  Runtime: CPU 90%, MEM 95%, Latency 500ms, Errors 0.0%\n"
            "  Formula result: 2.00\n"
            "  Auto-tuner adjustment: x0.60\n"
            "  Bounds: [1, 32] threads\n"
            "  Final value: 1.20 threads\n"
            "  Override: No");
  // With an override the formula result of 0.45 is still reported, but the final value is the
  // override, already held to the bounds.
  EXPECT_EQ(config.explain("debounce_delay").toStdString(),
            "Parameter: debounce_delay\n"
            "  Description: File watcher debounce\n"
            "  Mode: balanced\n"
            "  System: 16384MB RAM, 8 cores\n"
            "  Runtime: CPU 90%, MEM 95%, Latency 500ms, Errors 0.0%\n"
            "  Formula result: 0.45\n"
            "  Auto-tuner adjustment: x1.00\n"
            "  Bounds: [0.1, 3.0] seconds\n"
            "  Final value: 0.25 seconds\n"
            "  Override: YES — 0.25");
}

TEST_F(AdaptiveConfigTest, HealthReportWarnsByTheModesThresholds) {
  AdaptiveConfig config(metrics, clock);
  metrics->set_load(90, 60);
  nlohmann::ordered_json report = config.health_report();
  EXPECT_EQ(report["mode"], "balanced");
  EXPECT_EQ(report["warnings"], nlohmann::ordered_json::array({"CPU critical: 90%"}));
  // Comparing the dumped text fixes the order of the keys and the integer form of the numbers as
  // well as their values.
  EXPECT_EQ(report["system"].dump(), R"({"ram_mb":16384,"cpu_cores":8,"cpu_mhz":2400,"disk_free_mb":200000})");
  EXPECT_EQ(report["runtime"]["active_threads"], 3);
  EXPECT_DOUBLE_EQ(report["runtime"]["cpu_pct"].get<double>(), 90.0);
  EXPECT_EQ(report["parameters"].size(), PARAMETER_REGISTRY.size());
  EXPECT_EQ(report["parameters"].begin().key(), "max_file_size_mb");

  // 90 % was critical against the balanced threshold of 85 but stays below 95, so the same load
  // gives no warning.
  config.set_mode(PerformanceMode::AGGRESSIVE);  // threshold 95
  EXPECT_TRUE(config.health_report()["warnings"].empty());

  // The latency threshold grows with the mean latency itself (at least 3x
  // it in every mode), so only an override lets the latency warning show.
  config.set_mode(PerformanceMode::SAFE);  // thresholds 70 %, 65 %
  config.set_override("response_time_threshold", 3000);
  // Both figures lie just above the safe thresholds and are rounded for display: 71.4 appears as
  // 71 and 65.5 as 66.
  metrics->set_load(71.4, 65.5);
  for (int i = 0; i < 4; ++i) config.tuner.record_latency(3500);
  for (int i = 0; i < 9; ++i) config.tuner.record_error(i < 1);  // 11.1 %
  clock.advance(3s);
  EXPECT_EQ(config.health_report()["warnings"],
            nlohmann::ordered_json::array(
                {"CPU critical: 71%", "Memory critical: 66%", "Latency high: 3500ms", "Error rate high: 11.1%"}));
}

TEST_F(AdaptiveConfigTest, ConcurrentReadersSeeWholeSnapshots) {
  AdaptiveConfig config(metrics, clock);
  std::atomic<bool> stop{false};
  std::atomic<int> torn{0};
  std::vector<std::thread> readers;
  for (int t = 0; t < 4; ++t) {
    readers.emplace_back([&] {
      while (!stop) {
        // block_duration and cpu_threshold come from the same mode in any one snapshot.
        const ParamValues all = config.get_all();
        // Positions 18 and 27 must match the places of block_duration and cpu_threshold in the
        // result. A parameter inserted ahead of them shifts these numbers.
        const double block = all[18].second;
        const double cpu = all[27].second;
        // The valid pairs are safe 600/70, balanced 300/85 and aggressive 60/95. A mixture such as
        // 600 with 95 would mean that a reader saw two snapshots at once.
        const bool whole = (block == 600 && cpu == 70) || (block == 300 && cpu == 85) || (block == 60 && cpu == 95);
        if (!whole) ++torn;
        (void)config.get_int("chunk_size");
      }
    });
  }
  const PerformanceMode modes[] = {PerformanceMode::SAFE, PerformanceMode::BALANCED, PerformanceMode::AGGRESSIVE};
  // The last round is i = 299, and 299 % 3 = 2 picks the aggressive mode, which is why
  // block_duration must end at 60.
  for (int i = 0; i < 300; ++i) {
    config.set_mode(modes[i % 3]);
    if (i % 7 == 0) config.set_override("max_cache_size", i);
    if (i % 11 == 0) config.clear_override("max_cache_size");
    // Moving the clock lets snapshots also expire by age, so both causes of a refresh compete with
    // the readers.
    clock.advance(1s);
  }
  // The readers loop until this is set, so it has to come before the joins.
  stop = true;
  for (auto& r : readers) r.join();
  EXPECT_EQ(torn.load(), 0);
  // The last change is never lost to a refresh that raced with it.
  EXPECT_EQ(config.get_int("block_duration"), 60);
}

TEST(AdaptiveInstanceTest, FailedCreationIsRetriedAndTheOneInstanceIsShared) {
  auto metrics = std::make_shared<FakeSystemMetrics>();
  metrics->fail_ram = true;
  int attempts = 0;
  services::AppServices services;
  // The factory counts its runs. When it throws, the slot stays empty and the next use runs it
  // again.
  services.provide(kAdaptiveConfigSlot, [&] {
    ++attempts;
    return std::make_shared<AdaptiveConfig>(metrics);
  });
  services::AppServicesScope scope(services);
  EXPECT_THROW(get_adaptive_config(), std::runtime_error);
  EXPECT_THROW(adaptive_get_int("chunk_size"), std::runtime_error);
  EXPECT_EQ(attempts, 2);

  // Readers through the installed source fall back meanwhile.
  install_adaptive_config_source();
  // The installed source turns a failed creation into the caller's fallback instead of an
  // exception. Each of these two reads still tries to create the configuration, raising the count
  // from 2 to 4.
  EXPECT_EQ(adaptive_int_or("chunk_size", 1048576), 1048576);
  EXPECT_DOUBLE_EQ(adaptive_or("debounce_delay", 0.5), 0.5);

  EXPECT_EQ(attempts, 4);

  metrics->fail_ram = false;
  // The fifth attempt succeeds, and the value now comes from the configuration, not from the
  // fallback.
  EXPECT_EQ(adaptive_int_or("chunk_size", 1048576), 2097152);
  EXPECT_DOUBLE_EQ(adaptive_or("debounce_delay", 0.5), 0.3);
  EXPECT_EQ(adaptive_int_or("nope", 7), 0);  // an unknown name is no failure
  EXPECT_EQ(adaptive_get_int("nope"), 0);
  EXPECT_DOUBLE_EQ(adaptive_get("nope"), 0.0);

  std::vector<std::shared_ptr<AdaptiveConfig>> seen(8);
  std::vector<std::thread> threads;
  // The instance already exists, so the threads check that it is shared; the count must stay at 5.
  // Each thread writes only its own element, and the vector is not resized meanwhile.
  for (size_t i = 0; i < seen.size(); ++i) threads.emplace_back([&, i] { seen[i] = get_adaptive_config(); });
  for (auto& t : threads) t.join();
  for (const auto& s : seen) EXPECT_EQ(s, seen[0]);
  EXPECT_EQ(attempts, 5);

  // Withdraws the source installed above so that it does not stay behind for tests run later in
  // the process.
  install_adaptive_source(nullptr);
}

TEST(AdaptiveInstanceTest, TheRealMachineLogsItsFigures) {
  services::AppServices services;
  zelo::test::compose_test_services(services);
  services::AppServicesScope scope(services);
  // The capture starts before the first use because that use creates the configuration and logs
  // the line.
  LogCapture log;
  auto config = get_adaptive_config();
  const auto lines = log.with_prefix("[AdaptiveConfig] System: ");
  // Stops the test unless there is exactly one line, since lines[0] is read next. The expected
  // text is built from the configuration's own figures because they differ between machines.
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "[AdaptiveConfig] System: " + std::to_string(config->capacity.total_ram_mb) + "MB RAM, " +
                          std::to_string(config->capacity.cpu_count) + " cores @ " +
                          std::to_string(config->capacity.cpu_freq_mhz) + "MHz, " +
                          std::to_string(config->capacity.disk_free_mb) + "MB free disk");
  for (const auto& [name, value] : config->get_all()) {
    const ParamBounds bounds = *config->get_bounds(name);
    // On whatever machine this runs, each value must lie within its bounds, with both ends
    // allowed.
    EXPECT_GE(value, bounds.minimum.value) << name;
    EXPECT_LE(value, bounds.maximum.value) << name;
  }
}

}  // namespace
}  // namespace zelo::config

namespace zelo::config {

// The settings manager hands the resolved mode to apply_adaptive_mode, which
// must reach the process-wide configuration.
TEST(AdaptiveInstanceTest, ModesFromTheSettingsReachTheProcessWideConfiguration) {
  auto metrics = std::make_shared<test::FakeSystemMetrics>();
  services::AppServices services;
  services.provide(kAdaptiveConfigSlot, [&] { return std::make_shared<AdaptiveConfig>(metrics); });
  services::AppServicesScope scope(services);
  // A new configuration starts balanced, so that mode comes last: tried first, it would pass even
  // if apply_adaptive_mode did nothing.
  for (const auto mode : {PerformanceMode::AGGRESSIVE, PerformanceMode::SAFE, PerformanceMode::BALANCED}) {
    apply_adaptive_mode(mode);
    EXPECT_EQ(get_adaptive_config()->mode(), mode) << to_text(mode);
  }
  // Set before the shutdown so that the next creation fails. The factory hands the same metrics
  // object to each configuration it builds.
  metrics->fail_ram = true;
  services.shutdown();  // the next use builds a fresh configuration, whose probe fails
  // Applying a mode passes the creation error on to its caller, unlike the readers with a
  // fallback, which hide it.
  EXPECT_THROW(apply_adaptive_mode(PerformanceMode::SAFE), std::runtime_error);
}

}  // namespace zelo::config
