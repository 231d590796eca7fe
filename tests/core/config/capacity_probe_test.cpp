// The machine probe, the performance modes and the Linux metrics facility.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <future>
#include <thread>

#include "core/config/adaptive_test_support.h"
#include "core/config/performance_mode.h"
#include "core/config/proc_system_metrics.h"
#include "core/config/system_capacity.h"
#include "support/temp_dir.h"

namespace zelo::config {
namespace {

using test::FakeSystemMetrics;

// Every figure is cut down to a whole unit, never rounded up: 17179869184 / 1048576 gives 16384
// MiB, and 2893.7 MHz gives 2893.
TEST(CapacityProbeTest, ReadsTheFacilityInWholeUnits) {
  FakeSystemMetrics m;
  m.ram_bytes = 17179869184ull;  // 16 GiB
  m.freq = 2893.7;
  // One byte short of 200001 MiB, so the expected 200000 shows that a part of a MiB is dropped.
  m.disk_bytes = 200000ull * 1048576 + 1048575;
  const SystemCapacity cap = SystemCapacity::probe(m);
  EXPECT_EQ(cap.total_ram_mb, 16384);
  EXPECT_EQ(cap.cpu_count, 8);
  EXPECT_EQ(cap.cpu_freq_mhz, 2893);
  EXPECT_EQ(cap.disk_free_mb, 200000);
  EXPECT_TRUE(cap.is_ssd);
  EXPECT_EQ(cap.os_name, "linux");

  m.ram_bytes = 17179869183ull;  // one byte less rounds down a whole MiB
  EXPECT_EQ(SystemCapacity::probe(m).total_ram_mb, 16383);
}

TEST(CapacityProbeTest, MissingFacilityUsesFixedFiguresAndTheRuntimeCount) {
  FakeSystemMetrics m;
  m.present = false;
  // Both flags make their query throw when it is asked, so the probe getting through at all shows
  // that it looks at the facility's presence first.
  m.fail_ram = m.fail_cpus = true;  // never asked
  m.runtime_cpus = 6;
  SystemCapacity cap = SystemCapacity::probe(m);
  EXPECT_EQ(cap.total_ram_mb, 8192);
  EXPECT_EQ(cap.cpu_count, 6);
  EXPECT_EQ(cap.cpu_freq_mhz, 2000);
  EXPECT_EQ(cap.disk_free_mb, 10000);
  EXPECT_TRUE(cap.is_ssd);

  // A runtime count of zero means unknown and gives two processors, so the probe does not report a
  // machine without any.
  m.runtime_cpus = 0;
  EXPECT_EQ(SystemCapacity::probe(m).cpu_count, 2);
}

// Each case breaks one query of a fake that otherwise reports 8 processors, 2400 MHz and 200000
// MB. Only the broken figure may change, to 2 processors, 2000 MHz or 10000 MB; a fallback that
// spilled over to the other figures would show in the same row.
TEST(CapacityProbeTest, GuardedQueriesFallBackSilently) {
  struct Case {
    const char* what;
    std::function<void(FakeSystemMetrics&)> setup;
    int64_t cpus, mhz, disk_mb;
  };
  const std::vector<Case> cases = {
      {"no frequency", [](FakeSystemMetrics& m) { m.freq.reset(); }, 8, 2000, 200000},
      {"frequency fails", [](FakeSystemMetrics& m) { m.fail_freq = true; }, 8, 2000, 200000},
      {"disk fails", [](FakeSystemMetrics& m) { m.fail_disk = true; }, 8, 2400, 10000},
      {"no cpu count", [](FakeSystemMetrics& m) { m.cpus.reset(); }, 2, 2400, 200000},
      {"zero cpus", [](FakeSystemMetrics& m) { m.cpus = 0; }, 2, 2400, 200000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FakeSystemMetrics m;
    c.setup(m);
    const SystemCapacity cap = SystemCapacity::probe(m);
    EXPECT_EQ(cap.cpu_count, c.cpus);
    EXPECT_EQ(cap.cpu_freq_mhz, c.mhz);
    EXPECT_EQ(cap.disk_free_mb, c.disk_mb);
  }
}

// Unlike the frequency and the disk, these two queries are not guarded: what they throw reaches
// the caller. A processor count that is merely absent or zero is a different case and becomes 2,
// as in the table above.
TEST(CapacityProbeTest, MemoryOrProcessorCountFailureEndsTheProbe) {
  FakeSystemMetrics ram;
  ram.fail_ram = true;
  EXPECT_THROW(SystemCapacity::probe(ram), std::runtime_error);
  FakeSystemMetrics cpus;
  cpus.fail_cpus = true;
  EXPECT_THROW(SystemCapacity::probe(cpus), std::runtime_error);
}

TEST(PerformanceModeTest, ProfilesAndTexts) {
  EXPECT_STREQ(to_text(PerformanceMode::SAFE), "safe");
  EXPECT_STREQ(to_text(PerformanceMode::BALANCED), "balanced");
  EXPECT_STREQ(to_text(PerformanceMode::AGGRESSIVE), "aggressive");
  const ModeProfile& safe = mode_profile(PerformanceMode::SAFE);
  EXPECT_DOUBLE_EQ(safe.cpu, 0.25);
  EXPECT_DOUBLE_EQ(safe.timeout, 2.0);
  const ModeProfile& aggressive = mode_profile(PerformanceMode::AGGRESSIVE);
  EXPECT_DOUBLE_EQ(aggressive.memory, 0.75);
  EXPECT_DOUBLE_EQ(aggressive.io, 0.85);
  EXPECT_DOUBLE_EQ(aggressive.cache, 1.5);
}

// Blanks around the text and its case do not matter, but the spelling does: "full featured"
// without its hyphen is unknown, and unknown or empty text means balanced rather than an error.
TEST(PerformanceModeTest, SettingTextMapsOntoModes) {
  const std::vector<std::pair<QString, PerformanceMode>> cases = {
      {"Fast", PerformanceMode::AGGRESSIVE},          {"aggressive", PerformanceMode::AGGRESSIVE},
      {"Balanced", PerformanceMode::BALANCED},        {"balanced", PerformanceMode::BALANCED},
      {"Full-Featured", PerformanceMode::SAFE},       {"  SAFE \n", PerformanceMode::SAFE},
      {"", PerformanceMode::BALANCED},                {"turbo", PerformanceMode::BALANCED},
      {"full featured", PerformanceMode::BALANCED},
  };
  for (const auto& [text, mode] : cases) {
    EXPECT_EQ(resolve_performance_mode(text), mode) << '"' << text.toStdString() << '"';
  }
  // Normalising trims and lowers the text but keeps the setting's own word: it gives
  // "full-featured", not "safe", the text of the mode that word resolves to.
  EXPECT_EQ(normalise_performance_mode_setting("  Full-Featured "), "full-featured");
  EXPECT_EQ(normalise_performance_mode_setting(" "), "balanced");
}

// A stand-in /proc and /sys tree for the Linux facility.
class ProcMetricsTest : public ::testing::Test {
 protected:
  // GoogleTest builds a new fixture for each test, so a file that a test does not write is missing
  // from its tree.
  zelo::test::TempDir dir;
  std::string proc() const { return (dir.path() + "/proc").toStdString(); }
  std::string sys() const { return (dir.path() + "/sys").toStdString(); }
  void write(const QString& rel, const QByteArray& text) { dir.write(rel, text); }
  // MemFree stays at 1000 kB, far from the available figure, so a reading that took the wrong line
  // would give a different result.
  void write_meminfo(int total_kb, int available_kb) {
    write("proc/meminfo", QString("MemTotal:       %1 kB\nMemFree:         1000 kB\nMemAvailable:   %2 kB\n")
                              .arg(total_kb)
                              .arg(available_kb)
                              .toUtf8());
  }
};

TEST_F(ProcMetricsTest, MemoryFiguresFromMeminfo) {
  // The file counts in units of 1024 bytes: 16777216 * 1024 = 17179869184. Available is 4194304 of
  // 16777216, a quarter, so 75 % is in use.
  write_meminfo(16777216, 4194304);
  ProcSystemMetrics m(proc(), sys());
  EXPECT_TRUE(m.available());
  EXPECT_EQ(m.total_memory_bytes(), 17179869184ull);
  const MemoryReading r = m.virtual_memory();
  EXPECT_DOUBLE_EQ(r.percent_used, 75.0);
  EXPECT_EQ(r.available_bytes, 4294967296ull);
}

// Without the tree the queries fail in three ways: memory, processor use and open files throw, the
// frequency comes back empty, and the thread count falls back to 1. A caller has to handle each in
// its own way.
TEST_F(ProcMetricsTest, MissingProcMeansNoFacilityAndFailingQueries) {
  ProcSystemMetrics m(proc(), sys());
  EXPECT_FALSE(m.available());
  EXPECT_THROW(m.total_memory_bytes(), std::runtime_error);
  EXPECT_THROW(m.virtual_memory(), std::runtime_error);
  EXPECT_THROW(m.cpu_percent_nonblocking(), std::runtime_error);
  EXPECT_THROW(m.open_file_count(), std::runtime_error);
  EXPECT_FALSE(m.cpu_freq_mhz().has_value());
  EXPECT_EQ(m.live_thread_count(), 1);
  // The probe with no facility takes the fixed figures.
  const SystemCapacity cap = SystemCapacity::probe(m);
  EXPECT_EQ(cap.total_ram_mb, 8192);
  EXPECT_EQ(cap.cpu_freq_mhz, 2000);
}

// One object is asked before and after the second file appears, so the source is chosen at each
// call and not once at construction. The cpufreq file wins when both exist; it counts in kHz, so
// 3100000 becomes 3100 MHz.
TEST_F(ProcMetricsTest, FrequencyFromCpufreqElseCpuinfo) {
  write("proc/cpuinfo", "processor\t: 0\ncpu MHz\t\t: 2893.7\ncache size\t: 512 KB\n");
  ProcSystemMetrics m(proc(), sys());
  EXPECT_DOUBLE_EQ(*m.cpu_freq_mhz(), 2893.7);
  write("sys/devices/system/cpu/cpu0/cpufreq/scaling_cur_freq", "3100000\n");
  EXPECT_DOUBLE_EQ(*m.cpu_freq_mhz(), 3100.0);
}

// The object keeps the counters of its last reading and each call reports the use since then, so
// the order of writes and calls matters here: every expected figure depends on the step before it.
TEST_F(ProcMetricsTest, ProcessorUseBetweenStatReadings) {
  write("proc/stat", "cpu  100 0 100 800 0 0 0 0 0 0\ncpu0 1 2 3 4\n");
  ProcSystemMetrics m(proc(), sys());
  EXPECT_DOUBLE_EQ(m.cpu_percent_nonblocking(), 0.0);  // nothing before the first reading
  // 100 more busy (user 50, system 50) and 300 more idle ticks: 25 %.
  write("proc/stat", "cpu  150 0 150 1100 0 0 0 0 0 0\n");
  EXPECT_DOUBLE_EQ(m.cpu_percent_nonblocking(), 25.0);
  // iowait counts as idle; guest time is already inside user.
  write("proc/stat", "cpu  250 0 150 1100 100 0 0 0 90 0\n");
  // User grows by 100 and iowait by 100, so 100 of 200 ticks are busy. Adding the 90 guest ticks
  // again would make it 190 of 290, about 66 %.
  EXPECT_DOUBLE_EQ(m.cpu_percent_nonblocking(), 50.0);
  // Unchanged counters: no time passed.
  EXPECT_DOUBLE_EQ(m.cpu_percent_nonblocking(), 0.0);
  // Without the total "cpu" line there is nothing to compare, and the call throws instead of
  // reporting 0.
  write("proc/stat", "intr 1 2 3\n");
  EXPECT_THROW(m.cpu_percent_nonblocking(), std::runtime_error);
}

// Open files are counted as entries of the fd folder, so the gap between 1 and 5 does not matter.
// Resident memory is 1000 kB * 1024 = 1024000 bytes.
TEST_F(ProcMetricsTest, ProcessFiguresFromSelf) {
  write("proc/self/status", "Name:\tzelo\nThreads:\t7\nVmRSS:\t1000 kB\n");
  write("proc/self/fd/0", "");
  write("proc/self/fd/1", "");
  write("proc/self/fd/5", "");
  ProcSystemMetrics m(proc(), sys());
  EXPECT_EQ(m.live_thread_count(), 7);
  EXPECT_EQ(m.open_file_count(), 3);
  EXPECT_EQ(m.process_resident_bytes(), 1024000u);
  // A status file without its VmRSS line is an error, not a size of zero.
  write("proc/self/status", "Name:\tzelo\n");
  EXPECT_THROW(m.process_resident_bytes(), std::runtime_error);
}

TEST(ProcStatTest, ProcessTimesAfterTheCommandName) {
  // utime 7 and stime 5 are fields 14 and 15; a command name may hold
  // blanks and parentheses.
  const std::string tail = " S 1 2 3 4 5 6 7 8 9 10 7 5 0 0 20 0 1 0";
  EXPECT_EQ(ProcSystemMetrics::parse_process_cpu_ticks("42 (zelo)" + tail), 12u);
  // The name is taken to end at the last closing parenthesis. Stopping at the first would shift
  // the fields that follow and read the wrong ones as times.
  EXPECT_EQ(ProcSystemMetrics::parse_process_cpu_ticks("42 (a b) (c)" + tail), 12u);
  // The failing lines have, in turn, no parentheses around the name, too few fields to reach the
  // times, and a utime that is not a number.
  EXPECT_THROW(ProcSystemMetrics::parse_process_cpu_ticks("42 zelo S 1 2"), std::runtime_error);
  EXPECT_THROW(ProcSystemMetrics::parse_process_cpu_ticks("42 (zelo) S 1 2"), std::runtime_error);
  EXPECT_THROW(ProcSystemMetrics::parse_process_cpu_ticks("42 (zelo) S 1 2 3 4 5 6 7 8 9 10 x 5"),
               std::runtime_error);
}

// Runs against the real machine, so it checks only wide bounds that hold on very different hosts;
// the upper memory bound is 64 TiB written in MiB.
TEST(ProcMetricsRealTest, ThisMachineGivesSaneFigures) {
  ProcSystemMetrics m;
  ASSERT_TRUE(m.available());
  const SystemCapacity cap = SystemCapacity::probe(m);
  EXPECT_GT(cap.total_ram_mb, 256);
  EXPECT_LT(cap.total_ram_mb, 64 * 1024 * 1024);
  EXPECT_GE(cap.cpu_count, 1);
  EXPECT_LE(cap.cpu_count, 4096);
  EXPECT_GT(cap.cpu_freq_mhz, 0);
  EXPECT_GE(cap.disk_free_mb, 0);
  EXPECT_FALSE(cap.os_name.isEmpty());

  EXPECT_GT(m.process_resident_bytes(), 1024u * 1024u);
  EXPECT_GE(m.process_cpu_percent(std::chrono::milliseconds(10)), 0.0);

  const MemoryReading mem = m.virtual_memory();
  EXPECT_GE(mem.percent_used, 0.0);
  EXPECT_LE(mem.percent_used, 100.0);
  EXPECT_GT(mem.available_bytes, 0u);
  const double cpu = m.cpu_percent_blocking(std::chrono::milliseconds(50));
  EXPECT_GE(cpu, 0.0);
  EXPECT_LE(cpu, 100.0);
  // Counts on standard input, output and error being open in the test process.
  EXPECT_GE(m.open_file_count(), 3);
  // Keeps the second thread alive until the count is taken; without the wait it could end first
  // and leave only one. The promise has to be fulfilled before the join, or the join would never
  // return.
  std::promise<void> counted;
  std::thread other([waiting = counted.get_future()]() mutable { waiting.wait(); });
  EXPECT_GE(m.live_thread_count(), 2);
  counted.set_value();
  other.join();
}

}  // namespace
}  // namespace zelo::config
