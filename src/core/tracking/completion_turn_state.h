#pragma once
// The completion flags of one user turn. One instance is shared by the
// window's turn-state host and its TurnRuntimeState, and it is changed from
// the UI thread and the turn's worker thread, so the flags have their own
// lock.
#include <mutex>

namespace zelo::tracking {

class CompletionTurnState {
 public:
  CompletionTurnState() = default;
  CompletionTurnState(bool blocked_remaining_tasks, bool finalized);
  CompletionTurnState(const CompletionTurnState&) = delete;
  CompletionTurnState& operator=(const CompletionTurnState&) = delete;

  // One-shot: an all-tasks-completed signal of the current reply was refused
  // because work remains.
  bool blocked_remaining_tasks() const;
  // Sticky for the whole user turn: completion was accepted.
  bool finalized() const;

  void reset_for_new_user_turn();
  // Sets the one-shot flag; leaves `finalized` alone.
  void mark_blocked();
  // Sets `finalized` and clears the one-shot flag.
  void mark_finalized();
  // True once after mark_blocked(), clearing the flag.
  bool consume_blocked_signal();

 private:
  mutable std::mutex mutex_;
  bool blocked_remaining_tasks_ = false;
  bool finalized_ = false;
};

}  // namespace zelo::tracking
