/*
 * Keeps a waiting list and two callback maps keyed by command text, all changed under one mutex.
 * Approving and rejecting share a pattern: find the first entry, remove it, move the wanted
 * callback out and erase the opposite one, then call it after the lock is gone. Both act only on
 * text that is still in the list.
 */
#include "core/engine/pending_command_approvals.h"

#include "core/common/guarded_call.h"
#include "core/logging/log.h"

namespace zelo::engine {

void PendingCommandApprovals::add_pending_command(const QString& command, ApprovalCallback approval_callback,
                                                  ApprovalCallback rejection_callback) {
  if (command.isEmpty()) return;
  std::lock_guard lock(mutex_);
  pending_commands_ << command;
  // A null callback leaves one registered earlier for the same text in place.
  if (approval_callback) callbacks_[command] = std::move(approval_callback);
  if (rejection_callback) rejection_callbacks_[command] = std::move(rejection_callback);
}

bool PendingCommandApprovals::approve_pending_command(const QString& command) {
  ApprovalCallback callback;
  {
    // The inner scope frees the non-recursive mutex before the callback runs, so a callback may
    // add or query commands here without deadlocking.
    std::lock_guard lock(mutex_);
    const qsizetype at = pending_commands_.indexOf(command);
    if (at < 0) return false;
    pending_commands_.removeAt(at);
    if (const auto it = callbacks_.find(command); it != callbacks_.end()) {
      callback = std::move(it->second);
      callbacks_.erase(it);
    }
    rejection_callbacks_.erase(command);
  }
  if (!callback) return true;
  if (const auto error = common::call_guarded([&] { callback(command); })) {
    logging::get_logger("core.ai_engine")->warn("Approved command failed: {}", *error);
    return false;
  }
  return true;
}

void PendingCommandApprovals::reject_pending_command(const QString& command) {
  ApprovalCallback callback;
  {
    std::lock_guard lock(mutex_);
    const qsizetype at = pending_commands_.indexOf(command);
    if (at < 0) return;
    pending_commands_.removeAt(at);
    callbacks_.erase(command);
    if (const auto it = rejection_callbacks_.find(command); it != rejection_callbacks_.end()) {
      callback = std::move(it->second);
      rejection_callbacks_.erase(it);
    }
  }
  if (!callback) return;
  if (const auto error = common::call_guarded([&] { callback(command); })) {
    logging::get_logger("core.ai_engine")->warn("Rejected command's notice failed: {}", *error);
  }
}

// Forgets the waiting commands without running a single callback.
void PendingCommandApprovals::clear_pending_commands() {
  std::lock_guard lock(mutex_);
  pending_commands_.clear();
  callbacks_.clear();
  rejection_callbacks_.clear();
}

QStringList PendingCommandApprovals::pending_commands() const {
  std::lock_guard lock(mutex_);
  return pending_commands_;
}

}  // namespace zelo::engine
