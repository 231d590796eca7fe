/*
 * Builds a complete new ProgressState for each change and passes it through
 * replace_state_locked(), which stores it and then notifies the callback. Each change happens
 * under the lock, so callbacks arrive one at a time and in the order of the states. Cancelling
 * only sets a flag and a final-looking state; the working code has to ask is_cancelled() and stop
 * by itself.
 */
#include "core/tracking/progress_reporter.h"

#include <algorithm>
#include <exception>

#include "core/common/text_utils.h"
#include "core/common/timestamps.h"
#include "core/logging/log.h"

namespace zelo::tracking {

using nlohmann::ordered_json;

namespace {
std::shared_ptr<spdlog::logger> progress_log() { return logging::get_logger("progress_reporter"); }

nlohmann::ordered_json details_or_empty(const nlohmann::ordered_json& details) {
  return details.is_null() ? nlohmann::ordered_json::object() : details;
}
}  // namespace

// The initial state is set without a notification; the callback first hears of the next change.
// The clock is kept by reference and must outlive the reporter.
ProgressReporter::ProgressReporter(QString operation_id, Callback callback, int total_steps,
                                   const common::Clock& clock)
    : operation_id_(std::move(operation_id)),
      total_steps_(total_steps),
      clock_(clock),
      start_time_(common::unix_time(clock.system_now())),
      callback_(std::move(callback)) {
  current_state_.stage = ProgressStage::INITIALIZING;
  current_state_.percent = 0.0;
  current_state_.message = QStringLiteral("Initializing...");
  current_state_.timestamp = start_time_;
}

double ProgressReporter::now() const { return common::unix_time(clock_.system_now()); }

// Callbacks run under this same lock, so once this returns the old callback is neither running nor
// called again.
void ProgressReporter::set_callback(Callback callback) {
  std::lock_guard lock(mutex_);
  callback_ = std::move(callback);
}

// Assumes steady progress: 30 s elapsed at 25 percent means 120 s in total, so 90 s are left. The
// first check also keeps a percent of 0 out of the division, and during the first second there is
// no estimate.
std::optional<double> ProgressReporter::estimate_locked(double percent) const {
  if (percent <= 0.0 || percent >= 100.0) return std::nullopt;
  const double elapsed = now() - start_time_;
  if (elapsed < 1.0) return std::nullopt;
  const double total = elapsed / (percent / 100.0);
  return std::max(0.0, total - elapsed);
}

void ProgressReporter::replace_state_locked(ProgressState state) {
  current_state_ = std::move(state);
  if (!callback_) return;
  // An exception stops here, so a failing display cannot break off the operation; the new state is
  // already stored.
  try {
    callback_(current_state_);
  } catch (const std::exception& e) {
    progress_log()->debug("[SECURITY] Progress callback error: {}", e.what());
  } catch (...) {
    progress_log()->debug("[SECURITY] Progress callback error: unknown error");
  }
}

void ProgressReporter::start_stage(ProgressStage stage, const QString& message, const nlohmann::ordered_json& details) {
  std::lock_guard lock(mutex_);
  // Checked under the lock that also covers the replacement, so a late update cannot overwrite the
  // cancelled state.
  if (cancelled_) return;
  const double percent = progress_stage_base(stage);
  replace_state_locked(ProgressState{stage, percent, message, details_or_empty(details), estimate_locked(percent), now()});
}

void ProgressReporter::update_progress(ProgressStage stage, double substage_percent, const QString& message,
                                       const nlohmann::ordered_json& details) {
  std::lock_guard lock(mutex_);
  if (cancelled_) return;
  // With a base of 20 and a weight of 40, a substage at 50 percent gives 20 + 0.5 * 40 = 40. A
  // total of 100 is shown as 99.0 and has no estimate.
  const double total = progress_stage_base(stage) + substage_percent / 100.0 * progress_stage_weight(stage);
  replace_state_locked(
      ProgressState{stage, std::min(total, 99.0), message, details_or_empty(details), estimate_locked(total), now()});
}

void ProgressReporter::complete(bool success, const std::optional<QString>& message, const nlohmann::ordered_json& result) {
  std::lock_guard lock(mutex_);
  // One clock reading serves both the duration and the timestamp, so the two agree.
  const double at = now();
  nlohmann::ordered_json details = nlohmann::ordered_json::object();
  details["result"] = result;
  details["success"] = success;
  details["duration"] = at - start_time_;
  const QString text = message ? *message : (success ? QStringLiteral("Completed successfully") : QStringLiteral("Failed"));
  replace_state_locked(ProgressState{success ? ProgressStage::COMPLETED : ProgressStage::FAILED, 100.0, text,
                                     std::move(details), std::nullopt, at});
}

bool ProgressReporter::cancel() {
  {
    std::lock_guard lock(mutex_);
    if (cancelled_) return false;
    cancelled_ = true;
    // The percent reached so far is kept, unlike in complete(), which sets 100 even for a failure.
    replace_state_locked(ProgressState{ProgressStage::FAILED, current_state_.percent,
                                       QStringLiteral("Cancelled by user"), nlohmann::ordered_json{{"cancelled", true}},
                                       std::nullopt, now()});
  }
  progress_log()->info("[SECURITY] Operation cancelled: {}", common::to_utf8(operation_id_));
  return true;
}

bool ProgressReporter::is_cancelled() const {
  std::lock_guard lock(mutex_);
  return cancelled_;
}

ProgressState ProgressReporter::get_state() const {
  std::lock_guard lock(mutex_);
  return current_state_;
}

}  // namespace zelo::tracking
