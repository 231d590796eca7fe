#pragma once
// Moves one long operation through fixed stages, turns stage and in-stage
// progress into an overall percentage, estimates the time left, supports
// cancel, and hands every new state to a callback.
//
// The lock guards the state and the cancelled flag; the callback runs while
// it is held, so a callback must not call back into the same reporter.
#include <QString>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>

#include "core/common/clock.h"
#include "core/tracking/progress_state.h"

namespace zelo::tracking {

class ProgressReporter {
 public:
  using Callback = std::function<void(const ProgressState&)>;

  explicit ProgressReporter(QString operation_id, Callback callback = {}, int total_steps = 100,
                            const common::Clock& clock = common::system_clock());
  ProgressReporter(const ProgressReporter&) = delete;
  ProgressReporter& operator=(const ProgressReporter&) = delete;

  const QString& operation_id() const { return operation_id_; }
  int total_steps() const { return total_steps_; }
  int current_step() const { return current_step_; }
  double start_time() const { return start_time_; }
  // Replaces the callback (the owner may do so at any time).
  void set_callback(Callback callback);

  // Ignored once the operation is cancelled.
  void start_stage(ProgressStage stage, const QString& message,
                   const nlohmann::ordered_json& details = nlohmann::ordered_json());
  // Ignored once the operation is cancelled; the overall percent is capped at
  // 99.0, the estimate is taken from the uncapped value.
  void update_progress(ProgressStage stage, double substage_percent, const QString& message,
                       const nlohmann::ordered_json& details = nlohmann::ordered_json());
  // Applies also after a cancel.
  void complete(bool success = true, const std::optional<QString>& message = std::nullopt,
                const nlohmann::ordered_json& result = nlohmann::ordered_json());
  // False when the operation was already cancelled.
  bool cancel();
  bool is_cancelled() const;
  ProgressState get_state() const;

 private:
  double now() const;
  std::optional<double> estimate_locked(double percent) const;
  void replace_state_locked(ProgressState state);

  const QString operation_id_;
  const int total_steps_;
  const int current_step_ = 0;
  const common::Clock& clock_;
  const double start_time_;
  mutable std::mutex mutex_;
  Callback callback_;
  bool cancelled_ = false;
  ProgressState current_state_;
};

}  // namespace zelo::tracking
