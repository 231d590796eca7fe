#pragma once
// The metrics facility on Linux: /proc and /sys for memory, processors and
// load, QStorageInfo for the working folder's free space.
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "core/config/system_metrics.h"

namespace zelo::config {

class ProcSystemMetrics final : public SystemMetrics {
 public:
  // `proc_root` and `sys_root` are "/proc" and "/sys" unless a test points
  // them at a folder of its own.
  explicit ProcSystemMetrics(std::string proc_root = "/proc", std::string sys_root = "/sys");

  bool available() const override;
  uint64_t total_memory_bytes() override;
  std::optional<int> logical_cpu_count() override;
  std::optional<double> cpu_freq_mhz() override;
  uint64_t disk_free_bytes() override;
  double cpu_percent_nonblocking() override;
  double cpu_percent_blocking(std::chrono::milliseconds interval) override;
  MemoryReading virtual_memory() override;
  int open_file_count() override;
  uint64_t process_resident_bytes() override;
  double process_cpu_percent(std::chrono::milliseconds interval) override;
  int runtime_cpu_count() const override;
  int live_thread_count() const override;
  QString os_name() const override;

  // Busy share between two readings of the aggregate "cpu" line of
  // /proc/stat, in percent (0.0 when no time passed).
  struct CpuTimes {
    uint64_t busy = 0;
    uint64_t total = 0;
  };
  static CpuTimes parse_cpu_times(const std::string& stat_text);
  static double busy_percent(const CpuTimes& before, const CpuTimes& after);
  // User plus system time in clock ticks from the text of /proc/<pid>/stat
  // (the fields after the command name, which may itself hold blanks and
  // parentheses).
  static uint64_t parse_process_cpu_ticks(const std::string& stat_text);

 private:
  CpuTimes read_cpu_times() const;
  // The value in kB of one "Key: value kB" line of /proc/meminfo.
  std::optional<uint64_t> meminfo_kb(const std::string& key) const;

  std::string proc_root_;
  std::string sys_root_;
  std::mutex cpu_mutex_;
  std::optional<CpuTimes> last_cpu_times_;
};

}  // namespace zelo::config
