// Resource quotas: the process's memory and processor checks and the
// connection and file counters.
#include <gtest/gtest.h>

#include <stdexcept>

#include "core/config/proc_system_metrics.h"
#include "core/engine/resource_monitor.h"
#include "engine_fixture.h"
#include "support/temp_dir.h"

using namespace zelo;
using namespace zelo::engine;

namespace {

// Process figures only; the machine queries are never asked here.
class ProcessMetrics final : public config::SystemMetrics {
 public:
  bool present = true;
  bool fail = false;
  uint64_t rss_bytes = 0;
  double cpu = 0.0;
  std::chrono::milliseconds sampled{0};

  bool available() const override { return present; }
  uint64_t process_resident_bytes() override {
    if (fail) throw std::runtime_error("status unreadable");
    return rss_bytes;
  }
  double process_cpu_percent(std::chrono::milliseconds interval) override {
    if (fail) throw std::runtime_error("stat unreadable");
    sampled = interval;
    return cpu;
  }
  uint64_t total_memory_bytes() override { throw std::logic_error("not asked"); }
  std::optional<int> logical_cpu_count() override { throw std::logic_error("not asked"); }
  std::optional<double> cpu_freq_mhz() override { throw std::logic_error("not asked"); }
  uint64_t disk_free_bytes() override { throw std::logic_error("not asked"); }
  double cpu_percent_nonblocking() override { throw std::logic_error("not asked"); }
  double cpu_percent_blocking(std::chrono::milliseconds) override { throw std::logic_error("not asked"); }
  config::MemoryReading virtual_memory() override { throw std::logic_error("not asked"); }
  int open_file_count() override { throw std::logic_error("not asked"); }
  int runtime_cpu_count() const override { return 1; }
  int live_thread_count() const override { return 1; }
  QString os_name() const override { return QStringLiteral("linux"); }
};

}  // namespace

TEST(ResourceMonitorTest, MemoryAndProcessorChecks) {
  auto metrics = std::make_shared<ProcessMetrics>();
  ResourceMonitor monitor(ResourceQuota{}, metrics);
  struct Case {
    const char* why;
    uint64_t rss_bytes;
    double cpu;
    bool memory_ok;
    const char* memory_text;
    bool cpu_ok;
    const char* cpu_text;
  } cases[] = {
      {"well inside", 12 * 1048576 + 314573, 4.0, true, "Memory OK: 12.3MB / 1024MB", true, "CPU OK: 4.0% / 50%"},
      {"exactly at the quota", 1024ull * 1048576, 50.0, true, "Memory OK: 1024.0MB / 1024MB", true,
       "CPU OK: 50.0% / 50%"},
      {"over", 1025ull * 1048576, 150.26, false, "Memory quota exceeded: 1025.0MB / 1024MB", false,
       "CPU quota exceeded: 150.3% / 50%"},
  };
  for (const auto& c : cases) {
    metrics->rss_bytes = c.rss_bytes;
    metrics->cpu = c.cpu;
    const ResourceCheck memory = monitor.check_memory();
    EXPECT_EQ(memory.passed, c.memory_ok) << c.why;
    EXPECT_EQ(memory.text, c.memory_text) << c.why;
    const ResourceCheck cpu = monitor.check_cpu();
    EXPECT_EQ(cpu.passed, c.cpu_ok) << c.why;
    EXPECT_EQ(cpu.text, c.cpu_text) << c.why;
  }
  EXPECT_EQ(metrics->sampled, std::chrono::milliseconds(100));

  const ResourceReport report = check_resources(&monitor);
  EXPECT_FALSE(report.passed);
  EXPECT_EQ(report.failures,
            (QStringList{"Memory quota exceeded: 1025.0MB / 1024MB", "CPU quota exceeded: 150.3% / 50%"}));
}

TEST(ResourceMonitorTest, WithoutFiguresTheChecksPassSkipped) {
  test::NamedLogCapture log("core.resource_monitor");
  ResourceMonitor none;
  EXPECT_EQ(none.check_memory().text, "Memory check skipped");
  EXPECT_TRUE(none.check_cpu().passed);
  const ResourceReport report = check_resources(&none);
  EXPECT_TRUE(report.passed);
  EXPECT_TRUE(report.failures.isEmpty());
  EXPECT_TRUE(log.contains("[SECURITY] Memory check failed: system metrics unavailable"));

  auto failing = std::make_shared<ProcessMetrics>();
  failing->fail = true;
  ResourceMonitor broken(ResourceQuota{}, failing);
  EXPECT_EQ(broken.check_cpu().text, "CPU check skipped");
  EXPECT_TRUE(log.contains("[SECURITY] CPU check failed: stat unreadable"));
  failing->present = false;
  EXPECT_TRUE(broken.check_memory().passed);
}

TEST(ResourceMonitorTest, ConnectionAndFileCounters) {
  ResourceMonitor monitor(ResourceQuota{1024, 50, 2, 1});
  EXPECT_EQ(monitor.acquire_network_connection().text, "Network connection acquired: 1 / 1");
  const ResourceCheck refused = monitor.acquire_network_connection();
  EXPECT_FALSE(refused.passed);
  EXPECT_EQ(refused.text, "Network connection quota exceeded: 1 / 1");
  EXPECT_EQ(monitor.acquire_file_descriptor().text, "File descriptor acquired: 1 / 2");
  EXPECT_TRUE(monitor.acquire_file_descriptor().passed);
  EXPECT_EQ(monitor.acquire_file_descriptor().text, "File descriptor quota exceeded: 2 / 2");

  ResourceMonitorStatus status = monitor.get_status();
  EXPECT_EQ(status.network_connections.active, 1);
  EXPECT_EQ(status.network_connections.available, 0);
  EXPECT_EQ(status.file_descriptors.max, 2);

  monitor.release_network_connection();
  monitor.release_network_connection();  // none active: stays at 0
  monitor.release_file_descriptor();
  status = monitor.get_status();
  EXPECT_EQ(status.network_connections.active, 0);
  EXPECT_EQ(status.network_connections.available, 1);
  EXPECT_EQ(status.file_descriptors.active, 1);
  EXPECT_TRUE(monitor.acquire_network_connection().passed);
}

TEST(ResourceMonitorTest, FiguresFromAProcTree) {
  test::TempDir dir;
  dir.write("proc/meminfo", "MemTotal: 1000 kB\nMemAvailable: 500 kB\n");
  dir.write("proc/self/status", "Name:\tzelo\nVmRSS:\t2048 kB\n");
  dir.write("proc/self/stat", "42 (zelo) S 1 2 3 4 5 6 7 8 9 10 7 5 0 0 20 0 1 0\n");
  ResourceMonitor monitor(ResourceQuota{},
                          std::make_shared<config::ProcSystemMetrics>((dir.path() + "/proc").toStdString()));
  EXPECT_EQ(monitor.check_memory().text, "Memory OK: 2.0MB / 1024MB");
  // The times do not move in a file: no processor use.
  EXPECT_EQ(monitor.check_cpu().text, "CPU OK: 0.0% / 50%");
  EXPECT_EQ(get_resource_monitor(), get_resource_monitor());
}
