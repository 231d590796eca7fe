#pragma once
// The engine's list of model commands that wait for the user's approval, as
// the approval bar of the terminal panel uses it: Approve and Reject name the
// command the bar shows. The engine's `PendingCommandApprovals` implements
// it; without one the panel's buttons do nothing. UI thread.
#include <QString>

namespace zelo::terminal {

class PendingApprovalPort {
 public:
  virtual ~PendingApprovalPort() = default;
  // Removes the command from the pending list and runs its approval
  // callback; true when the command was pending and its callback (if any)
  // returned normally.
  virtual bool approve_pending_command(const QString& command) = 0;
  // Removes the command and its callback when pending; never fails.
  virtual void reject_pending_command(const QString& command) = 0;
};

}  // namespace zelo::terminal
