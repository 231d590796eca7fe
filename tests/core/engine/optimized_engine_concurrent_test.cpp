// The optimised engine and its monitor under several threads at once: the
// cache state under one lock, the sampler beside recording threads, and
// every thread joined when the engine or the monitor goes away.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "core/engine/optimized_ai_engine.h"
#include "core/engine/smart_batch_processor.h"
#include "core/services/app_services.h"
#include "engine_fixture.h"
#include "support/test_services.h"

using namespace zelo;
using namespace zelo::engine;
using test::ask;

namespace {

// Machine figures that answer at once and say when a cycle ran.
class QuickMetrics final : public config::SystemMetrics {
 public:
  bool available() const override { return true; }
  double cpu_percent_nonblocking() override { return 10; }
  // One call counts as one cycle, whichever monitor or thread makes it. The inner block drops the
  // lock before notifying, so a woken waiter can take the mutex at once.
  config::MemoryReading virtual_memory() override {
    {
      std::lock_guard lock(mutex);
      ++cycles;
    }
    cycled.notify_all();
    return {40, 1 << 30};
  }
  uint64_t process_resident_bytes() override { return 1 << 20; }
  uint64_t total_memory_bytes() override { return 1ull << 33; }
  std::optional<int> logical_cpu_count() override { return 4; }
  std::optional<double> cpu_freq_mhz() override { return std::nullopt; }
  uint64_t disk_free_bytes() override { return 0; }
  double cpu_percent_blocking(std::chrono::milliseconds) override { return 10; }
  int open_file_count() override { return 0; }
  int runtime_cpu_count() const override { return 4; }
  int live_thread_count() const override { return 1; }
  QString os_name() const override { return QStringLiteral("linux"); }

  // The predicate makes this return at once when the cycles have already passed and ignores
  // spurious wake-ups. After 60 seconds it gives false, so a sampler that never runs fails the
  // test instead of hanging it.
  bool wait_cycles(int n) {
    std::unique_lock lock(mutex);
    return cycled.wait_for(lock, std::chrono::seconds(60), [&] { return cycles >= n; });
  }

  // Guards cycles, which the sampling thread writes and the test thread reads.
  std::mutex mutex;
  std::condition_variable cycled;
  int cycles = 0;
};

}  // namespace

class OptimizedEngineConcurrentTest : public test::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    // The sampler's pause between cycles.
    set("performance_check_interval", 0.001);
  }

  // gtest builds a new fixture for each test, so the cycle count starts at zero every time.
  // Monitors within one test share this object and its count.
  std::shared_ptr<QuickMetrics> metrics = std::make_shared<QuickMetrics>();
};

TEST_F(OptimizedEngineConcurrentTest, ChatsFromSeveralThreadsShareOneCache) {
  auto monitor = std::make_shared<PerformanceMonitor>(
      PerformanceMonitorOptions{1000, nullptr, metrics, std::chrono::milliseconds(0)});
  monitor->start_monitoring();
  OptimizedEngineOptions options;
  options.monitor = monitor;
  options.batch_workers = 2;
  EngineDependencies deps = base_deps();
  deps.behavior = std::make_shared<PassThroughBehaviorControls>();
  deps.provider_router = std::make_shared<test::EchoRouter>("re:");
  auto engine = create_optimized_engine("qwen3.5:2b", nullptr, builtin_prompts(), deps, options);

  constexpr int kThreads = 4;
  constexpr int kCalls = 20;
  // The threads merely count mismatches; the test thread checks the sum once they are joined.
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kCalls; ++i) {
        // Five distinct questions per thread, the same five in all threads, so the callers compete
        // for the same cache entries.
        const QString question = QStringLiteral("soru %1").arg(i % 5);
        QString reply;
        // The thread number shifts the pattern: at i = 0 threads 1 and 3 ask for a whole reply
        // while 0 and 2 stream the same question. Both deliveries thus meet on one key.
        if ((i + t) % 2) {
          reply = engine->chat_text(ask(question));
        } else {
          for (const auto& c : drain(*engine->chat_stream(ask(question)))) reply += c.content.value_or(QString());
        }
        if (reply != "re:" + question) ++wrong;
        engine->get_optimization_stats();
      }
    });
  }
  // Batched requests and the sampler run beside the callers.
  std::mutex mutex;
  std::condition_variable answered_cv;
  int answered = 0;
  for (int i = 0; i < 6; ++i) {
    // The callback may run on another thread and captures locals by reference, so the count is
    // kept under the lock and the test waits for all six answers before going on.
    engine->chat_with_callback(ask(QStringLiteral("devam %1").arg(i)), [&](const BatchResponse&) {
      std::lock_guard lock(mutex);
      ++answered;
      answered_cv.notify_all();
    });
  }
  for (auto& t : threads) t.join();
  {
    std::unique_lock lock(mutex);
    ASSERT_TRUE(answered_cv.wait_for(lock, std::chrono::seconds(60), [&] { return answered == 6; }));
  }
  EXPECT_EQ(wrong, 0);
  const OptimizationCounters counters = engine->optimization_metrics();
  // Each request is looked up exactly once, as a hit or a miss: 4 x 20 + 6 = 86. How they divide
  // depends on timing, so just the sum is checked.
  EXPECT_EQ(counters.cache_hits + counters.cache_misses, kThreads * kCalls + 6);
  // Five shared questions plus six different "devam" texts. Threads that miss the same question
  // together still leave one entry.
  EXPECT_EQ(engine->cache_stats().cache_size, 5 + 6);
  EXPECT_TRUE(metrics->wait_cycles(2));

  // The engine goes before the monitor is stopped, so nothing of the engine is still recording by
  // then.
  engine.reset();  // joins the batch worker
  monitor->stop_monitoring();
  EXPECT_FALSE(monitor->is_monitoring());
}

TEST_F(OptimizedEngineConcurrentTest, TheSamplerStopsOnRequestAndRecordsBesideOtherThreads) {
  // The order of construction matters: this monitor is built under the 0.001 from SetUp and `slow`
  // under 3600, and both are started afterwards.
  PerformanceMonitor monitor(PerformanceMonitorOptions{100, nullptr, metrics, std::chrono::milliseconds(0)});
  // A long pause between cycles: stopping must not wait for it.
  set("performance_check_interval", 3600);
  PerformanceMonitor slow(PerformanceMonitorOptions{100, nullptr, metrics, std::chrono::milliseconds(0)});
  monitor.start_monitoring();
  slow.start_monitoring();
  EXPECT_TRUE(monitor.is_monitoring());
  std::vector<std::thread> recorders;
  for (int t = 0; t < 3; ++t) {
    recorders.emplace_back([&] {
      for (int i = 0; i < 200; ++i) {
        monitor.record_metric("response_time", 2500);
        monitor.get_system_health();
        monitor.get_performance_report();
      }
    });
  }
  for (auto& t : recorders) t.join();
  // Both monitors share the metrics object, so a cycle of `slow` may be among the three.
  EXPECT_TRUE(metrics->wait_cycles(3));
  slow.stop_monitoring();
  monitor.stop_monitoring();
  EXPECT_FALSE(slow.is_monitoring());
  EXPECT_FALSE(monitor.is_monitoring());
  // Each recorded 2500 raises one alert, 3 x 200 in all, so an update lost between threads would
  // show here. The sampler's own mild readings add none.
  EXPECT_EQ(monitor.alerts().size(), 600u);
  // The 100 given in the options bounds the history of a metric, but not the alerts.
  EXPECT_LE(monitor.history("response_time").size(), 100u);
}

TEST_F(OptimizedEngineConcurrentTest, ThreadsOfTheProcessMonitorAreJoinedAtShutdown) {
  services::AppServicesOptions options;
  options.app_dir = prompt_dir.path();
  services::AppServices services(options);
  test::compose_test_services(services);
  // Declared after `services`, so the scope ends before the services are destroyed. get_monitor is
  // first called inside it.
  services::AppServicesScope scope(services);
  const auto monitor = get_monitor();
  EXPECT_EQ(get_monitor(), monitor) << "one per process";
  EXPECT_TRUE(monitor->is_monitoring());
  // The shutdown itself must end the sampling: the check below runs while `services` still exists.
  services.shutdown();
  EXPECT_FALSE(monitor->is_monitoring());
}
