#include "core/engine/providers/usage_reporter.h"

#include <mutex>

namespace zelo::engine::providers {

namespace {

std::mutex& reporter_mutex() {
  static std::mutex mutex;
  return mutex;
}

std::shared_ptr<UsageReporter>& reporter_slot() {
  static std::shared_ptr<UsageReporter> reporter = std::make_shared<NullUsageReporter>();
  return reporter;
}

}  // namespace

std::shared_ptr<UsageReporter> remote_usage_reporter() {
  std::lock_guard lock(reporter_mutex());
  return reporter_slot();
}

void install_usage_reporter(std::shared_ptr<UsageReporter> reporter) {
  std::lock_guard lock(reporter_mutex());
  reporter_slot() = reporter ? std::move(reporter) : std::make_shared<NullUsageReporter>();
}

}  // namespace zelo::engine::providers
