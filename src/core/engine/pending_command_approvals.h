#pragma once
// The model's terminal commands that wait for the user's approval.
//
// Commands are kept in arrival order (the same text may wait twice) with one
// approval and one rejection callback per command text: a later
// registration for the same text replaces the earlier callbacks, so two
// waiting entries of one text share them. Approving or rejecting takes the
// first entry of that text out before anything runs; the matching callback
// then runs once, with the command text.
//
// Threads: the agent turn adds from its worker, the approval bar approves
// and rejects on the UI thread. One lock guards the list and the callbacks;
// a callback runs after it is released, on the approving thread.
#include <QString>
#include <QStringList>
#include <functional>
#include <map>
#include <mutex>

#include "core/terminal/pending_approval_port.h"

namespace zelo::engine {

class PendingCommandApprovals final : public terminal::PendingApprovalPort {
 public:
  using ApprovalCallback = std::function<void(const QString& command)>;

  // An empty command is ignored.
  void add_pending_command(const QString& command, ApprovalCallback approval_callback = nullptr,
                           ApprovalCallback rejection_callback = nullptr);
  // False when the command is not waiting. Otherwise its first entry leaves
  // the list and its callback (if any) runs: true when the callback returns
  // normally, false when it throws (the command stays gone). True without a
  // callback.
  bool approve_pending_command(const QString& command) override;
  // Takes the first entry of the command out, drops its approval callback
  // and runs its rejection callback (if any; a throw is logged); a command
  // that is not waiting changes nothing.
  void reject_pending_command(const QString& command) override;
  void clear_pending_commands();

  // The waiting commands, oldest first.
  QStringList pending_commands() const;

 private:
  mutable std::mutex mutex_;
  QStringList pending_commands_;
  std::map<QString, ApprovalCallback> callbacks_;
  std::map<QString, ApprovalCallback> rejection_callbacks_;
};

}  // namespace zelo::engine
