#pragma once
// The validation repair as the read tool's follow-ups reach it: its no-op
// stop rule, its two prompts, the blockers of one file and its two
// schedulers. A thin forwarder, so the read tool (agent) needs nothing of
// the completion classes.
//
// Threads: as ValidationRepair (the turn's worker thread, under the turn
// lock).
#include "core/agent/read_followup_ports.h"

namespace zelo::completion {

class ValidationRepair;
class ValidationRepairSources;

class ValidationReadRepair final : public agent::ValidationReadRepair {
 public:
  ValidationReadRepair(ValidationRepair& repair, const ValidationRepairSources& sources)
      : repair_(repair), sources_(sources) {}

  std::pair<bool, QString> should_stop_validation_noop_followup() override;
  QString build_validation_single_file_rewrite_prompt(const QString& target, const QString& reason) override;
  QString build_validation_repair_prompt(const QString& guidance) override;
  QStringList get_blocking_validation_issues_for_file(const QString& path) const override;
  void schedule_verification_failed_repair_followup(const QString& reply_text) override;
  void schedule_validation_repair_followup(const QString& reply_text) override;

 private:
  ValidationRepair& repair_;
  const ValidationRepairSources& sources_;
};

}  // namespace zelo::completion
