#pragma once
// The update checker used at start-up: when a check is due, what the update
// service answers, and when the last check ran.
//
// The timing rules live here; the service request itself is made by a
// subclass (HttpUpdateChecker, or a fake in tests).
#include <QString>
#include <functional>
#include <mutex>
#include <optional>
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
  // The stored check time as written (trimmed), or nothing when the file is
  // missing or cannot be read.
  std::optional<QString> get_last_check_time() const;

  // The service's JSON reply unchanged on success, else a record with
  // success false and an error text. Never throws.
  virtual nlohmann::ordered_json check_for_updates() = 0;

  // Stores the current Unix time in whole seconds; failures are ignored.
  virtual void set_last_check_time();

  // The version sent with every check: "1.0.0" unless replaced. The
  // start-up check and a manual one may run at once, so it is kept under a
  // lock, as is the last reply.
  QString get_current_version() const;
  void set_current_version(const QString& version);
  // The last reply kept by a check.
  nlohmann::ordered_json last_reply() const;

 protected:
  QString check_file_path() const;
  void remember_reply(const nlohmann::ordered_json& reply);

 private:
  QString app_dir_;
  const common::Clock& clock_;
  mutable std::mutex state_mutex_;
  QString current_version_ = QStringLiteral("1.0.0");
  nlohmann::ordered_json last_reply_;
};

// The body of the start-up update-check thread: when a check is due, runs it,
// calls `notify` with the whole reply when it has success and has_update both
// true, and records the check time after every check that ran. A reply that
// is not a JSON object ends the check without recording a time.
// Returns true when a check ran.
bool check_updates(UpdateChecker& checker, const std::function<void(const nlohmann::ordered_json&)>& notify);

}  // namespace zelo::engine
