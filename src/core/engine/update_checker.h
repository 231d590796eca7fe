#pragma once
// The update checker used at start-up: when a check is due, what the update
// service answers, and when the last check ran.
//
// The timing rules live here; the service request itself is made by a
// subclass (the real HTTP client, or a fake in tests).
#include <QString>
#include <functional>
#include <nlohmann/json.hpp>

#include "core/common/clock.h"

namespace zelo::engine {

class UpdateChecker {
 public:
  // `app_dir` holds last_update_check.txt.
  UpdateChecker(QString app_dir, const common::Clock& clock = common::system_clock());
  virtual ~UpdateChecker() = default;

  // True when no check time is stored, when the stored text is not a whole
  // number, or when at least interval_hours (fractional hours compared) have
  // passed since the stored Unix time. Never fails.
  virtual bool should_check_for_updates(int interval_hours = 24) const;

  // The service's JSON reply unchanged on success, else a record with
  // success false and an error text. Never throws.
  virtual nlohmann::ordered_json check_for_updates() = 0;

  // Stores the current Unix time in whole seconds; failures are ignored.
  virtual void set_last_check_time();

  const QString& current_version() const { return current_version_; }
  const nlohmann::ordered_json& last_reply() const { return last_reply_; }

 protected:
  QString check_file_path() const;
  void remember_reply(const nlohmann::ordered_json& reply) { last_reply_ = reply; }

 private:
  QString app_dir_;
  const common::Clock& clock_;
  QString current_version_ = QStringLiteral("1.0.0");
  nlohmann::ordered_json last_reply_;
};

// An update checker without a service to ask: every check fails with the
// "cannot connect" record. Stands in until the service client is configured.
class OfflineUpdateChecker final : public UpdateChecker {
 public:
  using UpdateChecker::UpdateChecker;
  nlohmann::ordered_json check_for_updates() override;
};

// The body of the start-up update-check thread: when a check is due, runs it,
// calls `notify` with the whole reply when it has success and has_update both
// true, and records the check time after every check that ran. A reply that
// is not a JSON object ends the check without recording a time.
// Returns true when a check ran.
bool check_updates(UpdateChecker& checker, const std::function<void(const nlohmann::ordered_json&)>& notify);

}  // namespace zelo::engine
