/*
 * Reads machine and process figures on Linux, taking each afresh from the kernel's text files or a
 * system call. Small helpers load a file and pick out a number; the methods convert units and
 * either throw std::runtime_error or return an empty optional when a figure is missing. Processor
 * load is the difference between two counter readings, and the last system-wide reading, guarded
 * by a mutex, is the only state that changes after construction. The configurable roots redirect
 * the file reads, but not sysconf, QStorageInfo or hardware_concurrency.
 */
#include "core/config/proc_system_metrics.h"

#include <unistd.h>

#include <QDir>
#include <QStorageInfo>
#include <QSysInfo>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

namespace zelo::config {
namespace {

// Streams to the end instead of asking for the size first, because files under /proc report a size
// of zero. Only a failed open gives nullopt; an empty file gives an empty string.
std::optional<std::string> read_text(const std::string& path) {
  std::ifstream in(path);
  if (!in) return std::nullopt;
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// The number after "Key:" on the first line that starts with the key.
std::optional<double> keyed_number(const std::string& text, const std::string& key) {
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.rfind(key, 0) != 0) continue;
    const auto colon = line.find(':', key.size());
    if (colon == std::string::npos) continue;
    // The key must be the whole name before the colon ("cpu MHz", not "cpu MHz dynamic").
    const std::string name = line.substr(0, colon);
    // Blanks before the colon are ignored: "cpu MHz\t\t" has its last other character at index 6,
    // and 6 + 1 matches the key's length of 7.
    if (name.find_last_not_of(" \t") + 1 != key.size()) continue;
    try {
      // stod skips leading blanks and stops at the unit, so "  16384 kB" gives 16384.
      return std::stod(line.substr(colon + 1));
    } catch (const std::exception&) {
      // A matching line without a number ends the search; later lines are not tried.
      return std::nullopt;
    }
  }
  return std::nullopt;
}

}  // namespace

ProcSystemMetrics::ProcSystemMetrics(std::string proc_root, std::string sys_root)
    : proc_root_(std::move(proc_root)), sys_root_(std::move(sys_root)) {}

bool ProcSystemMetrics::available() const { return read_text(proc_root_ + "/meminfo").has_value(); }

std::optional<uint64_t> ProcSystemMetrics::meminfo_kb(const std::string& key) const {
  const auto text = read_text(proc_root_ + "/meminfo");
  if (!text) return std::nullopt;
  const auto value = keyed_number(*text, key);
  // Negative values are refused before the cast, as converting one to an unsigned type is
  // undefined.
  if (!value || *value < 0) return std::nullopt;
  return static_cast<uint64_t>(*value);
}

uint64_t ProcSystemMetrics::total_memory_bytes() {
  const auto kb = meminfo_kb("MemTotal");
  if (!kb) throw std::runtime_error("MemTotal not readable");
  return *kb * 1024;
}

std::optional<int> ProcSystemMetrics::logical_cpu_count() {
  // sysconf counts the processors now online and returns -1 on failure, which throws; a count of
  // zero is reported as unknown instead.
  const long n = ::sysconf(_SC_NPROCESSORS_ONLN);
  if (n < 0) throw std::runtime_error("processor count not readable");
  if (n == 0) return std::nullopt;
  return static_cast<int>(n);
}

std::optional<double> ProcSystemMetrics::cpu_freq_mhz() {
  // This file holds kHz, so 2400000 becomes 2400.0 MHz. If it is absent or holds no number, the
  // first "cpu MHz" line of cpuinfo is used.
  if (auto khz = read_text(sys_root_ + "/devices/system/cpu/cpu0/cpufreq/scaling_cur_freq")) {
    try {
      return std::stod(*khz) / 1000.0;
    } catch (const std::exception&) {
    }
  }
  if (auto info = read_text(proc_root_ + "/cpuinfo")) {
    if (auto mhz = keyed_number(*info, "cpu MHz")) return mhz;
  }
  return std::nullopt;
}

uint64_t ProcSystemMetrics::disk_free_bytes() {
  // The working folder is looked up on each call, so the answer follows a change of folder.
  QStorageInfo storage(QDir::currentPath());
  if (!storage.isValid() || !storage.isReady()) throw std::runtime_error("free space not readable");
  const qint64 bytes = storage.bytesAvailable();
  if (bytes < 0) throw std::runtime_error("free space not readable");
  return static_cast<uint64_t>(bytes);
}

ProcSystemMetrics::CpuTimes ProcSystemMetrics::parse_cpu_times(const std::string& stat_text) {
  std::istringstream lines(stat_text);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string label;
    fields >> label;
    // The label is read as a whole word, so the per-processor lines "cpu0", "cpu1" and so on do
    // not match.
    if (label != "cpu") continue;
    std::vector<uint64_t> v;
    uint64_t x = 0;
    while (fields >> x) v.push_back(x);
    // At least user, nice, system and idle are needed; a shorter line leaves the loop and ends in
    // the throw below.
    if (v.size() < 4) break;
    // Columns the kernel did not print count as zero, so the sum below can index up to v[7].
    v.resize(10, 0);
    // user nice system idle iowait irq softirq steal guest guest_nice; the
    // guest times are already counted in user and nice.
    const uint64_t total = v[0] + v[1] + v[2] + v[3] + v[4] + v[5] + v[6] + v[7];
    // Waiting for I/O counts as idle. "cpu 100 0 50 800 50" gives a total of 1000, idle 850 and so
    // busy 150.
    const uint64_t idle = v[3] + v[4];
    return CpuTimes{total - idle, total};
  }
  throw std::runtime_error("no cpu line in stat");
}

double ProcSystemMetrics::busy_percent(const CpuTimes& before, const CpuTimes& after) {
  // Covers equal readings, which would divide by zero, and readings in the wrong order, whose
  // unsigned difference would wrap.
  if (after.total <= before.total) return 0.0;
  const double total = static_cast<double>(after.total - before.total);
  // From busy 150 of 1000 to busy 250 of 1200 is 100 / 200, or 50%. A busy count that went
  // backwards is taken as no work.
  const double busy = after.busy >= before.busy ? static_cast<double>(after.busy - before.busy) : 0.0;
  const double percent = busy / total * 100.0;
  // The upper limit is needed because the kernel's iowait counter can decrease, which makes busy
  // grow by more than the total.
  return percent < 0.0 ? 0.0 : (percent > 100.0 ? 100.0 : percent);
}

ProcSystemMetrics::CpuTimes ProcSystemMetrics::read_cpu_times() const {
  const auto text = read_text(proc_root_ + "/stat");
  if (!text) throw std::runtime_error("stat not readable");
  return parse_cpu_times(*text);
}

// Measures the load since the last stored reading, whichever of the two system-wide methods stored
// it. The first call has nothing to compare with and returns 0.0.
double ProcSystemMetrics::cpu_percent_nonblocking() {
  const CpuTimes now = read_cpu_times();
  std::lock_guard lock(cpu_mutex_);
  const std::optional<CpuTimes> before = last_cpu_times_;
  last_cpu_times_ = now;
  return before ? busy_percent(*before, now) : 0.0;
}

double ProcSystemMetrics::cpu_percent_blocking(std::chrono::milliseconds interval) {
  const CpuTimes before = read_cpu_times();
  std::this_thread::sleep_for(interval);
  const CpuTimes after = read_cpu_times();
  // The lock is taken only after the sleep, so other callers are not held up for the interval.
  // Storing the second reading gives the next non-blocking call a starting point.
  std::lock_guard lock(cpu_mutex_);
  last_cpu_times_ = after;
  return busy_percent(before, after);
}

MemoryReading ProcSystemMetrics::virtual_memory() {
  const auto total_kb = meminfo_kb("MemTotal");
  const auto available_kb = meminfo_kb("MemAvailable");
  if (!total_kb || !available_kb || *total_kb == 0) throw std::runtime_error("meminfo not readable");
  // The cap keeps the unsigned subtraction below from wrapping. With 16000000 kB in total and
  // 4000000 available the result is 75%.
  const uint64_t available = std::min(*available_kb, *total_kb);
  MemoryReading reading;
  reading.percent_used = static_cast<double>(*total_kb - available) / static_cast<double>(*total_kb) * 100.0;
  reading.available_bytes = available * 1024;
  return reading;
}

int ProcSystemMetrics::open_file_count() {
  std::error_code ec;
  // The error_code form lets a failure surface as the same runtime_error the other readers throw.
  // On the real /proc the count includes the descriptor this iteration holds open.
  std::filesystem::directory_iterator it(proc_root_ + "/self/fd", ec);
  if (ec) throw std::runtime_error("open files not readable");
  int count = 0;
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    if (ec) throw std::runtime_error("open files not readable");
    ++count;
  }
  return count;
}

uint64_t ProcSystemMetrics::process_resident_bytes() {
  const auto status = read_text(proc_root_ + "/self/status");
  if (!status) throw std::runtime_error("process status not readable");
  const auto kb = keyed_number(*status, "VmRSS");
  if (!kb || *kb < 0) throw std::runtime_error("VmRSS not readable");
  return static_cast<uint64_t>(*kb) * 1024;
}

uint64_t ProcSystemMetrics::parse_process_cpu_ticks(const std::string& stat_text) {
  // Searches from the end because the name may contain ")": in "7 (a) b) S 1" the fields start
  // after the second one.
  const auto name_end = stat_text.rfind(')');
  if (name_end == std::string::npos) throw std::runtime_error("no command name in process stat");
  std::istringstream fields(stat_text.substr(name_end + 1));
  // Field 3 (the state) comes first here; utime and stime are fields 14
  // and 15.
  std::vector<std::string> v;
  std::string field;
  while (v.size() < 13 && fields >> field) v.push_back(field);
  if (v.size() < 13) throw std::runtime_error("process stat too short");
  try {
    // Field n sits at index n - 3, so v[11] is utime and v[12] is stime; 120 and 30 give 150
    // ticks.
    return std::stoull(v[11]) + std::stoull(v[12]);
  } catch (const std::exception&) {
    throw std::runtime_error("process times not readable");
  }
}

double ProcSystemMetrics::process_cpu_percent(std::chrono::milliseconds interval) {
  const long ticks_per_second = ::sysconf(_SC_CLK_TCK);
  if (ticks_per_second <= 0) throw std::runtime_error("clock tick rate not readable");
  auto read_ticks = [&] {
    const auto text = read_text(proc_root_ + "/self/stat");
    if (!text) throw std::runtime_error("process stat not readable");
    return parse_process_cpu_ticks(*text);
  };
  const uint64_t before = read_ticks();
  const auto started = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(interval);
  const uint64_t after = read_ticks();
  // The measured time is used because a sleep may last longer than asked.
  const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  if (elapsed <= 0.0 || after < before) return 0.0;
  // 50 ticks at 100 per second over 0.5 s is 100%. The result is not divided by the processor
  // count, so a process busy on two processors shows about 200%.
  return static_cast<double>(after - before) / static_cast<double>(ticks_per_second) / elapsed * 100.0;
}

// The standard library returns 0 when it cannot tell, and that 0 is passed on.
int ProcSystemMetrics::runtime_cpu_count() const { return static_cast<int>(std::thread::hardware_concurrency()); }

int ProcSystemMetrics::live_thread_count() const {
  if (auto status = read_text(proc_root_ + "/self/status")) {
    if (auto threads = keyed_number(*status, "Threads"); threads && *threads >= 1) return static_cast<int>(*threads);
  }
  // Without a usable count the answer is 1, since the calling thread at least exists.
  return 1;
}

QString ProcSystemMetrics::os_name() const { return QSysInfo::kernelType(); }

}  // namespace zelo::config
