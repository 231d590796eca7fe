/*
 * Passes each call of the read tool's follow-ups to the validation repair, except the blockers of
 * one file, which are read straight from the repair sources. It holds references only, so both
 * objects must outlive it.
 */
#include "core/completion/validation_read_repair.h"

#include "core/completion/validation_repair.h"
#include "core/completion/validation_repair_sources.h"

namespace zelo::completion {

std::pair<bool, QString> ValidationReadRepair::should_stop_validation_noop_followup() {
  return repair_._should_stop_validation_noop_followup();
}

QString ValidationReadRepair::build_validation_single_file_rewrite_prompt(const QString& target,
                                                                          const QString& reason) {
  return repair_._build_validation_single_file_rewrite_prompt(target, reason);
}

QString ValidationReadRepair::build_validation_repair_prompt(const QString& guidance) {
  return repair_._build_validation_repair_prompt(guidance);
}

// Takes the same path as the repair's own method of this name, so both give the same blockers.
QStringList ValidationReadRepair::get_blocking_validation_issues_for_file(const QString& path) const {
  return sources_.blocker_strings_for_file(path);
}

// The repair reports whether a follow-up was started, but this interface returns nothing, so a
// refusal is not visible to the caller. The same goes for the scheduler below.
void ValidationReadRepair::schedule_verification_failed_repair_followup(const QString& reply_text) {
  repair_._schedule_verification_failed_repair_followup(reply_text);
}

void ValidationReadRepair::schedule_validation_repair_followup(const QString& reply_text) {
  repair_._schedule_validation_repair_followup(reply_text);
}

}  // namespace zelo::completion
