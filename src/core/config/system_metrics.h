#pragma once
// The machine's metrics facility: memory, processors and disk of the machine
// and the load of the process. The Linux implementation reads /proc; tests
// use a fake that can be missing or fail on any query.
#include <chrono>
#include <cstdint>
#include <optional>
#include <QString>
#include <stdexcept>
#include <string>

namespace zelo::config {

struct MemoryReading {
  double percent_used = 0.0;
  uint64_t available_bytes = 0;
};

class SystemMetrics {
 public:
  virtual ~SystemMetrics() = default;

  // Whether the facility is present at all. When it is not, none of the
  // facility queries below is asked.
  virtual bool available() const = 0;

  // Facility queries. Each throws std::exception when the query fails.
  virtual uint64_t total_memory_bytes() = 0;
  // Logical processors; nullopt when the facility cannot tell.
  virtual std::optional<int> logical_cpu_count() = 0;
  // Current processor frequency in MHz; nullopt when the facility has none.
  virtual std::optional<double> cpu_freq_mhz() = 0;
  // Free bytes of the volume holding the process's working folder.
  virtual uint64_t disk_free_bytes() = 0;
  // System-wide processor use in percent since the previous reading of this
  // process (0.0 for the first reading).
  virtual double cpu_percent_nonblocking() = 0;
  // System-wide processor use measured over `interval` (blocks that long).
  virtual double cpu_percent_blocking(std::chrono::milliseconds interval) = 0;
  virtual MemoryReading virtual_memory() = 0;
  // Files (descriptors) the process has open.
  virtual int open_file_count() = 0;
  // Resident memory of this process in bytes.
  virtual uint64_t process_resident_bytes() { throw std::runtime_error("process memory not available"); }
  // This process's processor use in percent over `interval` (blocks that
  // long); a process busy on two processors reads 200.
  virtual double process_cpu_percent(std::chrono::milliseconds interval) {
    throw std::runtime_error("process processor use not available");
  }

  // What the runtime knows without the facility; these do not fail.
  virtual int runtime_cpu_count() const = 0;  // 0 when unknown
  virtual int live_thread_count() const = 0;
  virtual QString os_name() const = 0;
};

}  // namespace zelo::config
