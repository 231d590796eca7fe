/*
 * Chooses who receives usage reports: a reporter installed in the services slot wins, and an empty
 * slot falls back to the model-configuration client in use at that call, so neither is cached
 * here.
 */
#include "core/engine/providers/usage_reporter.h"

#include "core/engine/remote_model_client.h"
#include "core/services/app_services.h"

namespace zelo::engine::providers {

constinit const services::SlotKey<UsageReporter> kUsageReporterSlot{"the usage reporter"};

std::shared_ptr<UsageReporter> remote_usage_reporter() {
  if (auto installed = services::current().peek(kUsageReporterSlot)) return installed;
  return get_remote_client();
}

void install_usage_reporter(std::shared_ptr<UsageReporter> reporter) {
  services::current().install(kUsageReporterSlot, std::move(reporter));
}

}  // namespace zelo::engine::providers
