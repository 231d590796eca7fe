#pragma once
// Registers progress reporters by operation id and can forward every state of
// every operation to one global callback.
//
// Lock order: the tracker's lock, then a reporter's lock. Operations that
// call into a reporter hold the tracker's lock, so a callback reached through
// them must not call the tracker.
#include <QString>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "core/common/clock.h"
#include "core/tracking/progress_reporter.h"
#include "core/services/slot_key.h"

namespace zelo::tracking {

class AIOperationTracker {
 public:
  using GlobalCallback = std::function<void(const QString& operation_id, const ProgressState& state)>;

  explicit AIOperationTracker(const common::Clock& clock = common::system_clock());

  void set_global_callback(GlobalCallback callback);
  // Creates and registers a reporter (replacing one of the same id) and
  // enters the initial stage, which is notified at once.
  std::shared_ptr<ProgressReporter> start_operation(const QString& operation_id, int total_steps = 100,
                                                    ProgressStage initial_stage = ProgressStage::INITIALIZING,
                                                    const QString& message = QStringLiteral("Starting..."));
  std::shared_ptr<ProgressReporter> get_operation(const QString& operation_id) const;
  // Unknown ids are ignored.
  void complete_operation(const QString& operation_id, bool success = true,
                          const std::optional<QString>& message = std::nullopt);
  // False for an unknown id.
  bool cancel_operation(const QString& operation_id);
  std::map<QString, ProgressState> get_all_states() const;
  // Removes finished operations (completed, failed or cancelled) whose state
  // is more than max_age seconds old.
  void cleanup_completed(double max_age = 300.0);

 private:
  // The global callback lives in its own slot with its own lock, so that a
  // reporter can reach it while the tracker's lock is held, and it stays
  // valid for reporters that outlive the tracker.
  struct CallbackSlot {
    std::mutex mutex;
    GlobalCallback callback;
  };

  const common::Clock& clock_;
  mutable std::mutex mutex_;
  std::map<QString, std::shared_ptr<ProgressReporter>> operations_;
  std::shared_ptr<CallbackSlot> global_callback_ = std::make_shared<CallbackSlot>();
};

// The slot of the process-wide operation tracker in the application services.
extern const services::SlotKey<AIOperationTracker> kAIOperationTrackerSlot;

// The process-wide tracker, created on first use.
AIOperationTracker& get_ai_tracker();

}  // namespace zelo::tracking
