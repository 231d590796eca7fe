#pragma once
// The validation repair's answers on the turn's completion services: the
// request excerpt, the active rewrite target and the single-file rewrite.
// It sits below the validation gates in the chain, so the gates' own
// requests for a rewrite (after repeated search/replace misses) reach the
// repair too. The repair is built after the services it asks, so it is
// attached later; until then, and after it is detached, the rest answers.
#include "core/completion/forwarding_completion_services.h"

namespace zelo::completion {

class ValidationRepair;

class RepairCompletionServices final : public ForwardingCompletionServices {
 public:
  explicit RepairCompletionServices(std::unique_ptr<turn::CompletionServices> rest = nullptr)
      : ForwardingCompletionServices(std::move(rest)) {}

  // Null detaches it.
  void set_validation_repair(ValidationRepair* repair) { repair_ = repair; }

  QString get_original_request_context() const override;
  bool is_active_validation_rewrite_target(const QString& path) const override;
  void schedule_validation_single_file_rewrite(const QString& path, const QString& reason) override;

 private:
  ValidationRepair* repair_ = nullptr;
};

}  // namespace zelo::completion
