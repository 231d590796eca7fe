/*
 * Lets a test decide which machine the adaptive configuration sees and read back what was logged.
 * A test usually keeps its own shared pointer to the metrics object, so it can change the fields
 * after handing it over and affect later reads. The log capture swaps the process-wide spdlog
 * logger for one that feeds a private sink and puts the former logger back when it is destroyed.
 * It therefore sees only what is logged through the default logger during its lifetime, and
 * overlapping captures must end in reverse order of creation.
 */
#pragma once
// Fakes shared by the adaptive-configuration tests: a scriptable metrics
// facility and a capture of the root log.
#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/config/system_metrics.h"

namespace zelo::config::test {

// Every query answers from a field; a `fail_*` flag makes it throw.
class FakeSystemMetrics final : public SystemMetrics {
 public:
  bool present = true;
  uint64_t ram_bytes = 16384ull * 1048576;
  // An empty optional stands for a count that could not be determined, a different case from
  // fail_cpus, where the query throws.
  std::optional<int> cpus = 8;
  std::optional<double> freq = 2400.0;
  uint64_t disk_bytes = 200000ull * 1048576;
  // The quick and the measured reading have separate fields, so a test can give them different
  // values and tell which one was used.
  double cpu_quick = 40.0;
  double cpu_measured = 40.0;
  double mem_percent = 60.0;
  uint64_t mem_available = 6000ull * 1048576;
  int open_files = 12;
  int runtime_cpus = 6;
  int threads = 3;
  bool fail_ram = false, fail_cpus = false, fail_freq = false, fail_disk = false;
  bool fail_cpu_percent = false, fail_memory = false, fail_open_files = false;

  // Counted before the failure check, so reads that throw are included.
  std::atomic<int> quick_reads{0};
  std::atomic<int> blocking_reads{0};

  bool available() const override { return present; }
  // A throw expression may be one arm of the conditional; the result then takes the type of the
  // other arm.
  uint64_t total_memory_bytes() override { return fail_ram ? throw std::runtime_error("ram") : ram_bytes; }
  std::optional<int> logical_cpu_count() override {
    if (fail_cpus) throw std::runtime_error("cpus");
    return cpus;
  }
  std::optional<double> cpu_freq_mhz() override {
    if (fail_freq) throw std::runtime_error("freq");
    return freq;
  }
  uint64_t disk_free_bytes() override { return fail_disk ? throw std::runtime_error("disk") : disk_bytes; }
  double cpu_percent_nonblocking() override {
    ++quick_reads;
    if (fail_cpu_percent) throw std::runtime_error("cpu");
    return cpu_quick;
  }
  // The requested duration is ignored, so tests do not wait for a measurement.
  double cpu_percent_blocking(std::chrono::milliseconds) override {
    ++blocking_reads;
    if (fail_cpu_percent) throw std::runtime_error("cpu");
    return cpu_measured;
  }
  MemoryReading virtual_memory() override {
    if (fail_memory) throw std::runtime_error("memory");
    return MemoryReading{mem_percent, mem_available};
  }
  int open_file_count() override { return fail_open_files ? throw std::runtime_error("fds") : open_files; }
  int runtime_cpu_count() const override { return runtime_cpus; }
  int live_thread_count() const override { return threads; }
  QString os_name() const override { return QStringLiteral("linux"); }

  // Sets the load both processor readings report.
  void set_load(double cpu, double mem) {
    cpu_quick = cpu;
    cpu_measured = cpu;
    mem_percent = mem;
  }
};

// Routes the root log into a list of messages while it lives.
class LogCapture {
 public:
  // The old logger is fetched in the initializer list, before the body replaces it.
  LogCapture() : sink_(std::make_shared<Sink>()), previous_(spdlog::default_logger()) {
    auto logger = std::make_shared<spdlog::logger>("root", sink_);
    // spdlog loggers start at info level, which would drop the debug lines some tests expect.
    logger->set_level(spdlog::level::debug);
    spdlog::set_default_logger(logger);
  }
  ~LogCapture() { spdlog::set_default_logger(previous_); }

  std::vector<std::string> messages() const { return sink_->messages(); }
  // Messages that start with the prefix.
  std::vector<std::string> with_prefix(const std::string& prefix) const {
    std::vector<std::string> out;
    for (const auto& m : messages()) {
      // rfind from position 0 can match only at the very start, so this is a prefix test that does
      // not scan the message.
      if (m.rfind(prefix, 0) == 0) out.push_back(m);
    }
    return out;
  }
  std::vector<spdlog::level::level_enum> levels() const { return sink_->levels(); }

 private:
  class Sink final : public spdlog::sinks::base_sink<std::mutex> {
   public:
    std::vector<std::string> messages() {
      std::lock_guard lock(mutex_);
      return messages_;
    }
    std::vector<spdlog::level::level_enum> levels() {
      std::lock_guard lock(mutex_);
      return levels_;
    }

   protected:
    // base_sink calls this with mutex_ already held, so locking here would deadlock. The payload
    // is the bare text without time or level, and is copied because the view does not outlive the
    // call.
    void sink_it_(const spdlog::details::log_msg& msg) override {
      messages_.emplace_back(msg.payload.data(), msg.payload.size());
      // Both lists grow together, so levels()[i] belongs to messages()[i].
      levels_.push_back(msg.level);
    }
    void flush_() override {}

   private:
    std::vector<std::string> messages_;
    std::vector<spdlog::level::level_enum> levels_;
  };

  std::shared_ptr<Sink> sink_;
  std::shared_ptr<spdlog::logger> previous_;
};

}  // namespace zelo::config::test
