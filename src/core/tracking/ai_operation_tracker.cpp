/*
 * Keeps the progress reporters of operations in a map by id, guarded by one mutex, and passes
 * their reports to a single replaceable callback. Finished operations stay listed until
 * cleanup_completed drops them by age.
 */
#include "core/tracking/ai_operation_tracker.h"

#include "core/common/text_utils.h"
#include "core/common/timestamps.h"
#include "core/logging/log.h"
#include "core/services/app_services.h"

namespace zelo::tracking {

namespace {
std::shared_ptr<spdlog::logger> operations_log() { return logging::get_logger("progress_reporter"); }
}  // namespace

AIOperationTracker::AIOperationTracker(const common::Clock& clock) : clock_(clock) {}

void AIOperationTracker::set_global_callback(GlobalCallback callback) {
  // The slot has its own mutex, so replacing the callback does not wait for work on the operations
  // map.
  std::lock_guard lock(global_callback_->mutex);
  global_callback_->callback = std::move(callback);
}

std::shared_ptr<ProgressReporter> AIOperationTracker::start_operation(const QString& operation_id, int total_steps,
                                                                      ProgressStage initial_stage,
                                                                      const QString& message) {
  std::lock_guard lock(mutex_);
  // The callback is looked up at each report and not when the operation starts, so a later
  // replacement also reaches reporters already running.
  auto forward = [slot = global_callback_, operation_id](const ProgressState& state) {
    GlobalCallback callback;
    {
      std::lock_guard slot_lock(slot->mutex);
      // Copied under the lock and called after its release, so the callback may itself replace the
      // global callback without blocking on this mutex.
      callback = slot->callback;
    }
    if (callback) callback(operation_id, state);
  };
  auto reporter = std::make_shared<ProgressReporter>(operation_id, forward, total_steps, clock_);
  reporter->start_stage(initial_stage, message);
  // Stored after its first stage has begun, so a lookup cannot find it earlier. An id used again
  // replaces the old entry, but holders of the old reporter keep it alive.
  operations_[operation_id] = reporter;
  operations_log()->info("[SECURITY] Operation started: {}", common::to_utf8(operation_id));
  return reporter;
}

std::shared_ptr<ProgressReporter> AIOperationTracker::get_operation(const QString& operation_id) const {
  std::lock_guard lock(mutex_);
  const auto it = operations_.find(operation_id);
  return it == operations_.end() ? nullptr : it->second;
}

void AIOperationTracker::complete_operation(const QString& operation_id, bool success,
                                            const std::optional<QString>& message) {
  std::lock_guard lock(mutex_);
  const auto it = operations_.find(operation_id);
  // An unknown id is ignored here, while cancel_operation answers it with false.
  if (it != operations_.end()) it->second->complete(success, message);
}

bool AIOperationTracker::cancel_operation(const QString& operation_id) {
  std::lock_guard lock(mutex_);
  const auto it = operations_.find(operation_id);
  return it != operations_.end() && it->second->cancel();
}

std::map<QString, ProgressState> AIOperationTracker::get_all_states() const {
  std::lock_guard lock(mutex_);
  std::map<QString, ProgressState> states;
  for (const auto& [id, reporter] : operations_) states.emplace(id, reporter->get_state());
  return states;
}

void AIOperationTracker::cleanup_completed(double max_age) {
  std::lock_guard lock(mutex_);
  const double now = common::unix_time(clock_.system_now());
  for (auto it = operations_.begin(); it != operations_.end();) {
    const ProgressState state = it->second->get_state();
    const bool finished = state.stage == ProgressStage::COMPLETED || state.stage == ProgressStage::FAILED;
    // Age counts from the last state's timestamp and must exceed the limit; an entry exactly at
    // max_age stays. Unfinished operations are kept however old they are.
    if (finished && now - state.timestamp > max_age) {
      // Logged before the erase, which destroys the id; erase then returns the next entry, so the
      // loop must not advance again.
      operations_log()->debug("[SECURITY] Cleaned up operation: {}", common::to_utf8(it->first));
      it = operations_.erase(it);
    } else {
      ++it;
    }
  }
}

// constinit makes the key ready before any dynamic initialisation, so get_ai_tracker does not
// depend on the order in which source files are initialised.
constinit const services::SlotKey<AIOperationTracker> kAIOperationTrackerSlot{"the operation tracker"};

AIOperationTracker& get_ai_tracker() {
  return *services::current().get(kAIOperationTrackerSlot, [] { return std::make_unique<AIOperationTracker>(); });
}

}  // namespace zelo::tracking
