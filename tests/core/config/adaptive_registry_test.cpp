// The parameter formulas, their bounds and the integer reads, through the
// adaptive configuration over a fake machine.
#include <gtest/gtest.h>

#include <map>

#include "core/config/adaptive_test_support.h"
#include "core/config/adaptive_config.h"
#include "core/config/parameter_registry.h"
#include "support/fake_clock.h"

namespace zelo::config {
namespace {

using test::FakeSystemMetrics;

// The example machine: 16384 MiB, 8 processors, 2400 MHz, 200000 MiB free,
// sampled at 40 % processor and 60 % memory.
std::shared_ptr<FakeSystemMetrics> example_machine() { return std::make_shared<FakeSystemMetrics>(); }

struct Expected {
  double value;
  int64_t as_int;
};

// Rows must stand in registry order, because the loop pairs row i with entry i of get_all(). A
// parameter added to the registry needs a row at the same position here.
TEST(AdaptiveRegistryTest, ExampleMachineInEveryMode) {
  // name -> {safe, balanced, aggressive}
  const std::vector<std::pair<std::string, std::array<Expected, 3>>> table = {
      {"max_file_size_mb", {{{196.608, 197}, {327.68, 328}, {491.52, 492}}}},
      {"chunk_size", {{{1258291.2, 1258291}, {2097152, 2097152}, {3145728, 3145728}}}},
      {"disk_space_buffer_mb", {{{16, 16}, {16, 16}, {16, 16}}}},  // fixed, whatever the free disk
      {"scanner_cache_max", {{{24, 24}, {48, 48}, {72, 72}}}},
      {"ai_context_max_tokens", {{{2400, 2400}, {4000, 4000}, {6000, 6000}}}},
      {"ai_context_reserve_tokens", {{{480, 480}, {600, 600}, {720, 720}}}},
      {"ai_max_tokens", {{{1200, 1200}, {2000, 2000}, {3000, 3000}}}},
      {"max_response_chars", {{{4800, 4800}, {8000, 8000}, {12000, 12000}}}},
      {"max_history_size", {{{20, 20}, {20, 20}, {20, 20}}}},
      {"ollama_num_ctx", {{{6144, 6144}, {12288, 12288}, {24576, 24576}}}},
      {"ollama_num_predict", {{{3072, 3072}, {6144, 6144}, {12288, 12288}}}},
      {"ollama_num_thread", {{{2, 2}, {4, 4}, {6, 6}}}},
      {"batch_max_workers", {{{2, 2}, {4, 4}, {6.4, 6}}}},
      {"batch_max_concurrent_ops", {{{3, 3}, {10, 10}, {19.2, 19}}}},
      {"tool_max_concurrent", {{{2, 2}, {4, 4}, {6.4, 6}}}},
      {"max_network_connections", {{{3, 3}, {6, 6}, {9, 9}}}},
      {"network_timeout", {{{20, 20}, {10, 10}, {5, 5}}}},
      {"tool_execution_timeout", {{{50, 50}, {25, 25}, {12.5, 12}}}},
      {"block_duration", {{{600, 600}, {300, 300}, {60, 60}}}},
      {"retry_backoff_factor", {{{2, 2}, {1.5, 2}, {1.1, 1}}}},
      {"ai_rate_limit_calls", {{{30, 30}, {80, 80}, {200, 200}}}},
      {"ai_rate_limit_window", {{{120, 120}, {60, 60}, {30, 30}}}},
      {"ai_max_retries", {{{5, 5}, {3, 3}, {2, 2}}}},
      {"max_cache_size", {{{245.76, 246}, {491.52, 492}, {737.28, 737}}}},
      {"response_cache_entries", {{{80, 80}, {160, 160}, {240, 240}}}},
      {"cache_ttl_hours", {{{1, 1}, {3, 3}, {6, 6}}}},
      {"completion_cache_size", {{{800, 800}, {1600, 1600}, {2400, 2400}}}},
      {"cpu_threshold", {{{70, 70}, {85, 85}, {95, 95}}}},
      {"memory_threshold", {{{65, 65}, {80, 80}, {92, 92}}}},
      {"response_time_threshold", {{{3000, 3000}, {1500, 1500}, {750, 750}}}},
      {"performance_check_interval", {{{10, 10}, {5, 5}, {2, 2}}}},
      {"max_performance_history", {{{2400, 2400}, {2400, 2400}, {2400, 2400}}}},
      {"terminal_queue_size", {{{3200, 3200}, {3200, 3200}, {3200, 3200}}}},
      {"terminal_capture_lines", {{{300, 300}, {600, 600}, {1500, 1500}}}},
      {"websocket_buffer_size", {{{8192, 8192}, {16384, 16384}, {32768, 32768}}}},
      {"debounce_delay", {{{0.6, 1}, {0.3, 0}, {0.15, 0}}}},
      {"progress_update_interval", {{{1, 1}, {0.5, 0}, {0.2, 0}}}},
  };
  // This has to stop the test rather than just record a failure: the loop below indexes get_all()
  // by table row and would run past its end if the registry were shorter.
  ASSERT_EQ(table.size(), PARAMETER_REGISTRY.size());

  zelo::test::FakeClock clock;
  AdaptiveConfig config(example_machine(), clock);
  const PerformanceMode modes[] = {PerformanceMode::SAFE, PerformanceMode::BALANCED, PerformanceMode::AGGRESSIVE};
  for (int m = 0; m < 3; ++m) {
    config.set_mode(modes[m]);
    const ParamValues all = config.get_all();
    for (size_t i = 0; i < table.size(); ++i) {
      const auto& [name, expected] = table[i];
      SCOPED_TRACE(name + " in " + to_text(modes[m]));
      EXPECT_EQ(all[i].first, name);  // registry order
      // The tolerance absorbs floating-point error in products such as 16384 * 0.5 * 0.1 * 0.4 =
      // 327.68, the balanced max_file_size_mb.
      EXPECT_NEAR(config.get(name), expected[m].value, 1e-9);
      EXPECT_EQ(config.get_int(name), expected[m].as_int);
      // get_bounds is dereferenced unchecked, so each name in the table has to be a registered
      // one.
      const ParamBounds bounds = *config.get_bounds(name);
      EXPECT_GE(all[i].second, bounds.minimum.value);
      EXPECT_LE(all[i].second, bounds.maximum.value);
    }
  }
}

// Formula results at a chosen load, before multiplier and clamp.
double formula(const std::string& name, const SystemCapacity& cap, double cpu, double mem, PerformanceMode mode) {
  // Fields not set here, such as the error rate and the response time, keep their defaults. The
  // name must be registered, as find_parameter gives a null pointer for others.
  RuntimeMetrics r;
  r.cpu_percent = cpu;
  r.memory_percent = mem;
  return find_parameter(name)->formula(cap, r, mode);
}

// Clock speed and free disk repeat the example machine, so a test varies only memory and processor
// count.
SystemCapacity machine(int64_t ram_mb, int64_t cpus = 8) { return SystemCapacity{ram_mb, cpus, 2400, 200000, true, "linux"}; }

TEST(AdaptiveRegistryTest, MemoryPressureBottomsOut) {
  const SystemCapacity cap = machine(16384);
  const auto B = PerformanceMode::BALANCED;
  // 100 % memory: context pressure 0.3, file-size pressure 0.2.
  EXPECT_DOUBLE_EQ(formula("ai_context_max_tokens", cap, 40, 100, B), 8000 * 0.5 * 0.3);
  // At the example's 60 % the file-size pressure is 0.4 and gives 327.68; at 100 % it is half
  // that, 163.84.
  EXPECT_DOUBLE_EQ(formula("max_file_size_mb", cap, 40, 100, B), 16384 * 0.5 * 0.1 * 0.2);
  // Below 60 % memory the context pressure is 1; at 80 % it is 0.5.
  EXPECT_DOUBLE_EQ(formula("ai_context_max_tokens", cap, 40, 10, B), 4000);
  // A straight fall from 1 at 60 % through 0.5 at 80 % would reach 0 at 100 %. The 0.3 expected
  // above is therefore a floor, which keeps some context even with memory full.
  EXPECT_DOUBLE_EQ(formula("ai_context_max_tokens", cap, 40, 80, B), 2000);
}

TEST(AdaptiveRegistryTest, OllamaContextStepsWithMemory) {
  struct Case {
    int64_t ram_mb;
    PerformanceMode mode;
    double ctx;
  };
  // The pair 16384 and 16281 MiB shows a step rather than a slope: slightly less memory drops the
  // balanced context from 12288 to 8192. Mode counts as well as size, since 65536 MiB in safe mode
  // still gives only 8192.
  const Case cases[] = {
      {16384, PerformanceMode::BALANCED, 12288},    {32768, PerformanceMode::BALANCED, 16384},
      {16281, PerformanceMode::BALANCED, 8192},     {32768, PerformanceMode::AGGRESSIVE, 32768},
      {65536, PerformanceMode::SAFE, 8192},         {4096, PerformanceMode::SAFE, 4096},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.ram_mb) + " MiB " + to_text(c.mode));
    EXPECT_DOUBLE_EQ(formula("ollama_num_ctx", machine(c.ram_mb), 40, 60, c.mode), c.ctx);
    // The prediction length is half the context, up to 16384. The largest case, 32768 / 2, lands
    // exactly on that limit.
    EXPECT_DOUBLE_EQ(formula("ollama_num_predict", machine(c.ram_mb), 40, 60, c.mode), std::min(c.ctx / 2, 16384.0));
  }
}

// Each edge belongs to the upper step: 16384 MiB already gets the 2 MiB chunk, while 16383 gets 1
// MiB. One MiB below 8192 halves the chunk again, to 512 KiB. Changing a comparison from "at
// least" to "more than" would fail here.
TEST(AdaptiveRegistryTest, ChunkSizeAndWebsocketStepAtTheirMemoryEdges) {
  const auto B = PerformanceMode::BALANCED;
  EXPECT_DOUBLE_EQ(formula("chunk_size", machine(16384), 40, 60, B), 2097152);
  EXPECT_DOUBLE_EQ(formula("chunk_size", machine(16383), 40, 60, B), 1048576);
  EXPECT_DOUBLE_EQ(formula("chunk_size", machine(8192), 40, 60, B), 1048576);
  EXPECT_DOUBLE_EQ(formula("chunk_size", machine(8191), 40, 60, B), 524288);
  EXPECT_DOUBLE_EQ(formula("websocket_buffer_size", machine(16384), 40, 60, B), 16384);
  EXPECT_DOUBLE_EQ(formula("websocket_buffer_size", machine(16383), 40, 60, B), 8192);
}

TEST(AdaptiveRegistryTest, SingleProcessorFloors) {
  zelo::test::FakeClock clock;
  auto metrics = example_machine();
  // Set before the configuration is built, so the count holds from its first look at the machine.
  metrics->cpus = 1;
  AdaptiveConfig config(metrics, clock);
  for (auto mode : {PerformanceMode::SAFE, PerformanceMode::BALANCED, PerformanceMode::AGGRESSIVE}) {
    SCOPED_TRACE(to_text(mode));
    config.set_mode(mode);
    EXPECT_EQ(config.get_int("batch_max_workers"), 1);
    // The floor of 2 threads wins over the single processor, and the three modes, which give 2, 4
    // and 6 on eight processors, all end up at the same figure.
    EXPECT_EQ(config.get_int("ollama_num_thread"), 2);
    EXPECT_EQ(config.get_int("max_network_connections"), 3);
  }
}

TEST(AdaptiveRegistryTest, ResultsOutsideTheBoundsReadAsTheBound) {
  zelo::test::FakeClock clock;
  auto metrics = example_machine();
  // The ull suffix matters: 4096 * 1048576 is 2^32, which does not fit a 32-bit int.
  metrics->ram_bytes = 4096ull * 1048576;
  AdaptiveConfig config(metrics, clock);
  config.set_mode(PerformanceMode::SAFE);
  // The formula alone gives 600. Only the read through the configuration raises it to the lower
  // bound of 1024.
  EXPECT_DOUBLE_EQ(formula("ai_context_max_tokens", config.capacity, 40, 60, PerformanceMode::SAFE), 600);
  EXPECT_EQ(config.get_int("ai_context_max_tokens"), 1024);
  // Dependent values start from the raw 600, then meet their own bounds.
  EXPECT_EQ(config.get_int("ai_context_reserve_tokens"), 128);  // 120 raised
  // This line tells raw from bounded input: half of the raw 600 is 300, whereas half of the
  // bounded 1024 would be 512.
  EXPECT_EQ(config.get_int("ai_max_tokens"), 300);
  EXPECT_EQ(config.get_int("max_response_chars"), 2000);  // 1200 raised
}

TEST(AdaptiveRegistryTest, LoadTermsOfTheFormulas) {
  const SystemCapacity cap = machine(16384);
  const auto B = PerformanceMode::BALANCED;
  // Strict thresholds: 80 % keeps the full worker count, above halves it.
  EXPECT_DOUBLE_EQ(formula("batch_max_workers", cap, 80, 60, B), 4);
  // The drop comes as soon as the load passes 80, not at the next whole percent.
  EXPECT_DOUBLE_EQ(formula("batch_max_workers", cap, 80.5, 60, B), 2);
  EXPECT_DOUBLE_EQ(formula("tool_max_concurrent", cap, 70, 60, B), 4);
  // The formula result stays fractional at 2.4; rounding belongs to the integer read.
  EXPECT_DOUBLE_EQ(formula("tool_max_concurrent", cap, 71, 60, B), 4 * 0.6);
  EXPECT_DOUBLE_EQ(formula("debounce_delay", cap, 71, 60, B), 0.3 * 1.5);

  RuntimeMetrics r;
  // Both fields are written on every call, so no error rate or latency carries over from one check
  // to the next. Processor and memory load stay at their defaults throughout.
  auto with_errors = [&](const char* name, double errors, double latency = 500) {
    r.error_rate_percent = errors;
    r.avg_response_ms = latency;
    return find_parameter(name)->formula(cap, r, B);
  };
  EXPECT_DOUBLE_EQ(with_errors("ai_rate_limit_calls", 2), 80);
  // The allowance falls in steps as errors rise: 80 calls at 2 %, 60 at 3 % and 40 at 6 %.
  EXPECT_DOUBLE_EQ(with_errors("ai_rate_limit_calls", 3), 60);
  EXPECT_DOUBLE_EQ(with_errors("ai_rate_limit_calls", 6), 40);
  EXPECT_DOUBLE_EQ(with_errors("ai_max_retries", 10), 3);
  // The limit is exclusive: 10 % errors keep 3 retries, and 11 % raise them to 5.
  EXPECT_DOUBLE_EQ(with_errors("ai_max_retries", 11), 5);
  EXPECT_DOUBLE_EQ(with_errors("cache_ttl_hours", 4), 1.5);
  // A response time of 2500 ms stretches the balanced timeout of 10 by half.
  EXPECT_DOUBLE_EQ(with_errors("network_timeout", 0, 2500), 15);
  // The threshold follows the response time: three times 1000 ms.
  EXPECT_DOUBLE_EQ(with_errors("response_time_threshold", 0, 1000), 3000);
}

TEST(AdaptiveRegistryTest, ToolTimeoutFollowsTheClockSpeed) {
  // Only the clock speed varies. The base is 30 at 2000 MHz, divided by mhz / 2000, so the example
  // machine's 2400 MHz gives 30 / 1.2 = 25.
  auto at = [](int64_t mhz) {
    return find_parameter("tool_execution_timeout")
        ->formula(SystemCapacity{16384, 8, mhz, 1, true, ""}, RuntimeMetrics{}, PerformanceMode::BALANCED);
  };
  // 500 / 2000 is 0.25, raised to the lowest factor: 30 / 0.5 = 60.
  EXPECT_DOUBLE_EQ(at(500), 60);   // slowest factor 0.5
  EXPECT_DOUBLE_EQ(at(2000), 30);
  // 8000 / 2000 is 4, cut to the highest factor: 30 / 2 = 15.
  EXPECT_DOUBLE_EQ(at(8000), 15);  // fastest factor 2.0
}

// A bound remembers how it was written. "3.0" keeps its decimal while "24" has none, a difference
// that a plain double would lose.
TEST(AdaptiveRegistryTest, BoundsAreWrittenAsInTheTable) {
  EXPECT_EQ(find_parameter("max_file_size_mb")->bounds.minimum.text(), "1");
  EXPECT_EQ(find_parameter("max_file_size_mb")->bounds.maximum.text(), "500");
  EXPECT_EQ(find_parameter("debounce_delay")->bounds.minimum.text(), "0.1");
  EXPECT_EQ(find_parameter("debounce_delay")->bounds.maximum.text(), "3.0");
  EXPECT_EQ(find_parameter("cache_ttl_hours")->bounds.maximum.text(), "24");
  // An unknown name yields a null pointer, not an exception.
  EXPECT_EQ(find_parameter("nope"), nullptr);
}

}  // namespace
}  // namespace zelo::config
