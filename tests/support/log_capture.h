/*
 * Attaches an in-memory ring buffer to a named logger for one scope, so a test can read back what
 * was logged. The sink list is changed without a lock, so build and destroy the capture while no
 * other thread logs to it.
 */
#pragma once
// Captures the records of one named log during a test.
#include <algorithm>
#include <memory>
#include <spdlog/sinks/ringbuffer_sink.h>
#include <string>
#include <vector>

#include "core/logging/log.h"

namespace zelo::test {

class LogCapture {
 public:
  explicit LogCapture(const std::string& logger_name)
      : logger_(logging::get_logger(logger_name)), sink_(std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(512)) {
    // Level first, then the bare message, so a match depends on no timestamp or logger name.
    sink_->set_pattern("%l|%v");
    logger_->sinks().push_back(sink_);
  }
  ~LogCapture() {
    auto& sinks = logger_->sinks();
    sinks.erase(std::remove(sinks.begin(), sinks.end(), sink_), sinks.end());
  }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  // Records as "<level>|<message>", e.g. "warning|[SECURITY] Question timeout: q_1".
  std::vector<std::string> lines() const { return sink_->last_formatted(); }
  // Matches substrings: "warning|" finds a warning of whatever text, as long as it is among the
  // last 512 records.
  bool contains(const std::string& record) const {
    const auto all = lines();
    return std::any_of(all.begin(), all.end(), [&](const std::string& l) { return l.find(record) != std::string::npos; });
  }

 private:
  std::shared_ptr<spdlog::logger> logger_;
  std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> sink_;
};

}  // namespace zelo::test
