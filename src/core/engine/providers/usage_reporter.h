#pragma once
// Where the use of a lent provider key is reported: the maker's
// model-configuration service ("report_usage"). The provider router calls it
// on the chat's thread after each call made with a key the service lent, and
// waits for the answer. By default the process-wide model-configuration
// client reports; a reporter installed in the application services (the
// null one, in tests) takes its place.
#include <QString>
#include <cstdint>
#include <memory>

#include "core/services/slot_key.h"

namespace zelo::engine::providers {

class UsageReporter {
 public:
  virtual ~UsageReporter() = default;
  // `model` is "<provider>:<model id>". True when the service confirmed the
  // report. May throw; the router logs and ignores any failure.
  virtual bool report_usage(const QString& model, int64_t api_key_id, bool success) = 0;
};

class NullUsageReporter final : public UsageReporter {
 public:
  bool report_usage(const QString&, int64_t, bool) override { return false; }
};

// The slot of the process-wide usage reporter in the application services.
extern const services::SlotKey<UsageReporter> kUsageReporterSlot;

// The installed reporter, else the current model-configuration client (the
// one in use at the moment of the report).
std::shared_ptr<UsageReporter> remote_usage_reporter();
// Null puts the model-configuration client back.
void install_usage_reporter(std::shared_ptr<UsageReporter> reporter);

}  // namespace zelo::engine::providers
