// Cost of reading an adaptive parameter: a read of a fresh snapshot (the
// common case, one look-up) and a full refresh (a load sample plus the 37
// formulas), over a metrics facility that answers at once so that only our
// own work is measured. A third case reads through adaptive_int_or, the road
// every component takes.
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <spdlog/spdlog.h>

#include "bench_services.h"
#include "core/config/adaptive_access.h"
#include "core/config/adaptive_config.h"
#include "core/config/adaptive_config_source.h"

namespace {

using namespace zelo::config;

class QuietMetrics final : public SystemMetrics {
 public:
  bool available() const override { return true; }
  uint64_t total_memory_bytes() override { return 16ull << 30; }
  std::optional<int> logical_cpu_count() override { return 8; }
  std::optional<double> cpu_freq_mhz() override { return 2400.0; }
  uint64_t disk_free_bytes() override { return 200000ull << 20; }
  double cpu_percent_nonblocking() override { return 40.0; }
  double cpu_percent_blocking(std::chrono::milliseconds) override { return 40.0; }
  MemoryReading virtual_memory() override { return {60.0, 6ull << 30}; }
  int open_file_count() override { return 10; }
  int runtime_cpu_count() const override { return 8; }
  int live_thread_count() const override { return 4; }
  QString os_name() const override { return QStringLiteral("linux"); }
};

// A clock that stands still: every read finds the snapshot fresh.
class StillClock final : public zelo::common::Clock {
 public:
  std::chrono::system_clock::time_point system_now() const override { return {}; }
  std::chrono::steady_clock::time_point steady_now() const override { return {}; }
};

// The configuration logs the machine when it is made; keep the report clean.
const bool kQuietLog = [] {
  spdlog::set_level(spdlog::level::warn);
  return true;
}();

void BM_FreshRead(benchmark::State& state) {
  StillClock clock;
  AdaptiveConfig config(std::make_shared<QuietMetrics>(), clock);
  config.get("chunk_size");
  for (auto _ : state) benchmark::DoNotOptimize(config.get_int("terminal_queue_size"));
}
BENCHMARK(BM_FreshRead);

void BM_Refresh(benchmark::State& state) {
  StillClock clock;
  AdaptiveConfig config(std::make_shared<QuietMetrics>(), clock);
  int i = 0;
  for (auto _ : state) {
    // Each override change marks the snapshot stale, so each read refreshes.
    config.set_override("websocket_buffer_size", 2048 + (i++ & 1));
    benchmark::DoNotOptimize(config.get_int("terminal_queue_size"));
  }
}
BENCHMARK(BM_Refresh);

void BM_ReadThroughInstalledSource(benchmark::State& state) {
  StillClock clock;
  auto config = std::make_shared<AdaptiveConfig>(std::make_shared<QuietMetrics>(), clock);
  install_adaptive_source(std::make_shared<AdaptiveConfigSource>([config] { return config; }));
  for (auto _ : state) benchmark::DoNotOptimize(adaptive_int_or("terminal_queue_size", 1000));
  install_adaptive_source(nullptr);
}
BENCHMARK(BM_ReadThroughInstalledSource);

}  // namespace

ZELO_BENCHMARK_MAIN()
