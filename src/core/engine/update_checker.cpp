/*
 * Decides from a small time file whether an update check is due, and runs one start-up check
 * around the request that a subclass supplies. The check reads the stored time, asks the service,
 * notifies the caller and then stores the new time. The version and last reply are shared between
 * threads under one mutex; the time file is not covered by it.
 */
#include "core/engine/update_checker.h"

#include <QDir>
#include <QFile>
#include <spdlog/spdlog.h>

#include "core/common/atomic_file.h"
#include "core/common/text_utils.h"

namespace zelo::engine {

UpdateChecker::UpdateChecker(QString app_dir, const common::Clock& clock)
    : app_dir_(std::move(app_dir)), clock_(clock) {}

// Returns a copy made under the lock, so the caller can read it while another check replaces the
// reply.
nlohmann::ordered_json UpdateChecker::last_reply() const {
  std::lock_guard lock(state_mutex_);
  return last_reply_;
}

void UpdateChecker::remember_reply(const nlohmann::ordered_json& reply) {
  std::lock_guard lock(state_mutex_);
  last_reply_ = reply;
}

QString UpdateChecker::get_current_version() const {
  std::lock_guard lock(state_mutex_);
  return current_version_;
}

void UpdateChecker::set_current_version(const QString& version) {
  std::lock_guard lock(state_mutex_);
  current_version_ = version;
}

QString UpdateChecker::check_file_path() const { return QDir(app_dir_).filePath("last_update_check.txt"); }

std::optional<QString> UpdateChecker::get_last_check_time() const {
  QFile f(check_file_path());
  if (!f.open(QIODevice::ReadOnly)) return std::nullopt;
  return common::py_strip(QString::fromUtf8(f.readAll()));
}

bool UpdateChecker::should_check_for_updates(int interval_hours) const {
  const std::optional<QString> text = get_last_check_time();
  if (!text) return true;
  bool ok = false;
  const qlonglong stored = text->toLongLong(&ok);
  if (!ok) return true;
  // Wall-clock time, because the stored value must stay meaningful after a restart. With 1000000
  // stored and 1086400 now, 86400 / 3600 gives 24 hours, which is due at an interval of 24.
  const double now = std::chrono::duration<double>(clock_.system_now().time_since_epoch()).count();
  const double hours = (now - static_cast<double>(stored)) / 3600.0;
  return hours >= static_cast<double>(interval_hours);
}

void UpdateChecker::set_last_check_time() {
  const auto secs =
      std::chrono::duration_cast<std::chrono::seconds>(clock_.system_now().time_since_epoch()).count();
  const auto written = common::atomic_write_file(check_file_path(), QByteArray::number(static_cast<qlonglong>(secs)));
  if (!written) spdlog::debug("Update check time not saved: {}", written.error().toStdString());
}

bool check_updates(UpdateChecker& checker, const std::function<void(const nlohmann::ordered_json&)>& notify) {
  try {
    if (!checker.should_check_for_updates(24)) return false;
    const nlohmann::ordered_json result = checker.check_for_updates();
    // Returning before the time is stored leaves the check due, so the next call asks again.
    if (!result.is_object()) {
      spdlog::warn("Update check returned a non-object reply; ignored");
      return true;
    }
    // A missing key or a value that is not a boolean counts as false, so the text "true" does not
    // trigger a notice.
    const auto flag = [&](const char* key) {
      auto it = result.find(key);
      return it != result.end() && it->is_boolean() && it->get<bool>();
    };
    if (flag("success") && flag("has_update") && notify) notify(result);
    // Reached for a reply with success false too, so a failed request also waits out the interval.
    // If notify throws a standard exception, this step is skipped and the check stays due.
    checker.set_last_check_time();
    return true;
  } catch (const std::exception& e) {
    spdlog::error("Update check failed: {}", e.what());
    return false;
  }
}

}  // namespace zelo::engine
