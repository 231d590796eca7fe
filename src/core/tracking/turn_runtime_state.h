#pragma once
// Verification and completion tracking of the current user turn.
#include <QString>
#include <cstdint>
#include <memory>

#include "core/tracking/completion_turn_state.h"

namespace zelo::tracking {

struct TurnRuntimeState {
  // The host's file-change generation the last verification command ran
  // against.
  int64_t verification_generation = 0;
  // "running", "failed" or "passed"; empty when none ran.
  QString verification_status;
  QString verification_command;
  // Todo tasks accepted as done during this reply without a file change of
  // their own; never below 0.
  int accepted_no_change_task_completions = 0;
  bool completion_signal_presync_active = false;
  // Always the same object as the host's _completion_turn_state.
  std::shared_ptr<CompletionTurnState> completion_state = std::make_shared<CompletionTurnState>();

  void reset_verification() {
    verification_generation = 0;
    verification_status.clear();
    verification_command.clear();
  }
  void reset_completion_tracking() {
    accepted_no_change_task_completions = 0;
    completion_signal_presync_active = false;
  }
};

}  // namespace zelo::tracking
