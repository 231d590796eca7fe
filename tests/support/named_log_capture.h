#pragma once
// Keeps the records of one named log while it lives (the log's own sinks
// still write), as "level|message" lines, e.g. "warning|[SECURITY] Question
// timeout: q_1". Attach before the code under test logs from other threads.
#include <algorithm>
#include <memory>
#include <spdlog/sinks/ringbuffer_sink.h>
#include <string>
#include <vector>

#include "core/logging/log.h"

namespace zelo::test {

class NamedLogCapture {
 public:
  explicit NamedLogCapture(const std::string& logger_name) : NamedLogCapture(logging::get_logger(logger_name)) {}
  explicit NamedLogCapture(std::shared_ptr<spdlog::logger> logger) : logger_(std::move(logger)) {
    sink_ = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(512);
    sink_->set_pattern("%l|%v");
    logger_->sinks().push_back(sink_);
  }
  ~NamedLogCapture() {
    auto& sinks = logger_->sinks();
    sinks.erase(std::remove(sinks.begin(), sinks.end(), sink_), sinks.end());
  }
  NamedLogCapture(const NamedLogCapture&) = delete;
  NamedLogCapture& operator=(const NamedLogCapture&) = delete;

  // Oldest first.
  std::vector<std::string> lines() const { return sink_->last_formatted(); }
  // Records whose line contains `part`.
  size_t count_containing(const std::string& part) const {
    size_t n = 0;
    for (const auto& line : lines()) n += line.find(part) != std::string::npos;
    return n;
  }
  bool contains(const std::string& part) const { return count_containing(part) > 0; }

 private:
  std::shared_ptr<spdlog::logger> logger_;
  std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> sink_;
};

}  // namespace zelo::test
