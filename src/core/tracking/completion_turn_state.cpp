/*
 * Keeps two flags of a user turn behind one mutex: refusing completion sets the one-shot flag, and
 * accepting it sets the lasting one and drops a refusal not yet read.
 */
#include "core/tracking/completion_turn_state.h"

namespace zelo::tracking {

CompletionTurnState::CompletionTurnState(bool blocked_remaining_tasks, bool finalized)
    : blocked_remaining_tasks_(blocked_remaining_tasks), finalized_(finalized) {}

bool CompletionTurnState::blocked_remaining_tasks() const {
  std::lock_guard lock(mutex_);
  return blocked_remaining_tasks_;
}

bool CompletionTurnState::finalized() const {
  std::lock_guard lock(mutex_);
  return finalized_;
}

void CompletionTurnState::reset_for_new_user_turn() {
  std::lock_guard lock(mutex_);
  blocked_remaining_tasks_ = false;
  finalized_ = false;
}

void CompletionTurnState::mark_blocked() {
  std::lock_guard lock(mutex_);
  blocked_remaining_tasks_ = true;
}

void CompletionTurnState::mark_finalized() {
  std::lock_guard lock(mutex_);
  finalized_ = true;
  blocked_remaining_tasks_ = false;
}

// Reading and clearing happen under one lock, so when two threads race for the same mark, just one
// of them gets true.
bool CompletionTurnState::consume_blocked_signal() {
  std::lock_guard lock(mutex_);
  const bool was_blocked = blocked_remaining_tasks_;
  blocked_remaining_tasks_ = false;
  return was_blocked;
}

}  // namespace zelo::tracking
