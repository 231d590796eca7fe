#pragma once
// The terminal panel's Approve and Reject reach the engine's list of model
// commands waiting for approval. UI thread; the engine outlives the panel.
#include "core/engine/ai_engine.h"
#include "core/terminal/pending_approval_port.h"

namespace zelo::ui::controllers {

class EngineApprovalPort final : public terminal::PendingApprovalPort {
 public:
  explicit EngineApprovalPort(engine::AIEngine& engine) : engine_(engine) {}
  bool approve_pending_command(const QString& command) override { return engine_.approve_pending_command(command); }
  void reject_pending_command(const QString& command) override { engine_.reject_pending_command(command); }

 private:
  engine::AIEngine& engine_;
};

}  // namespace zelo::ui::controllers
