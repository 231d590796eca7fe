#pragma once
// What the read tool's follow-ups ask of parts built elsewhere: the
// validation repair (its stop rule for a repair turn that did nothing, its
// prompts, the blockers of one file and its two schedulers) and the
// remaining-task follow-up. Until those parts are wired in, the neutral
// forms below answer as a project without validation findings would: never
// stop, schedule nothing, and write the repair prompts as a plain
// validation-repair opening followed by the guidance (reached only while a
// validation repair runs, which nothing starts before those parts land).
//
// Threads: called on the turn's worker thread under the turn lock;
// implementations must not call back into the read tool.
#include <QString>
#include <QStringList>
#include <utility>

#include "core/requirements/followup_prompts.h"

namespace zelo::turn {

class ValidationReadRepair {
 public:
  virtual ~ValidationReadRepair() = default;
  // Whether a repair follow-up whose reads were all refused, and that did
  // nothing else, must stop the chain now; and the message to show.
  virtual std::pair<bool, QString> should_stop_validation_noop_followup() { return {false, QString()}; }
  // The prompt that tells the model to rewrite `target` whole.
  virtual QString build_validation_single_file_rewrite_prompt(const QString& target, const QString& reason) {
    return requirements::FOLLOWUP_VALIDATION_REPAIR_MODE.toString() + QStringLiteral(": '") + target + "'\n" + reason;
  }
  // The validation repair prompt carrying `guidance`.
  virtual QString build_validation_repair_prompt(const QString& guidance) {
    return requirements::FOLLOWUP_VALIDATION_BLOCKERS_REMAIN.toString() + QStringLiteral("\n\n") + guidance;
  }
  // The blocking validation findings of one file, as texts.
  virtual QStringList get_blocking_validation_issues_for_file(const QString& /*path*/) const { return {}; }
  // The repair follow-up after a failed verification run of a test-and-fix
  // request.
  virtual void schedule_verification_failed_repair_followup(const QString& /*reply_text*/) {}
  // The validation repair follow-up of a reply (when findings remain).
  virtual void schedule_validation_repair_followup(const QString& /*reply_text*/) {}
};

class RemainingTaskFollowups {
 public:
  virtual ~RemainingTaskFollowups() = default;
  // The follow-up that moves on to the todo list's next open task.
  virtual void schedule_remaining_task_followup(const QString& /*reply_text*/) {}
};

}  // namespace zelo::turn
