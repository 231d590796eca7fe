/*
 * Gives follow-ups their start delay, their way into the turn and the test for a validation
 * repair. FollowupLaunch adds its own ticket and shutdown event to each entry, so a body supplies
 * just the prompt or its builder.
 */
#include "core/turn/followup_port.h"

#include "core/requirements/followup_classification.h"
#include "core/tracking/followup_state.h"

namespace zelo::turn {

int continuation_delay_ms(ContinuationSource source) {
  switch (source) {
    case ContinuationSource::length_limit:
    case ContinuationSource::smart_cutoff:
      return 1500;
    case ContinuationSource::remaining_tasks:
    case ContinuationSource::validation_repair:
    case ContinuationSource::validation_single_file_rewrite:
    case ContinuationSource::verification_failed_repair:
    case ContinuationSource::blocked_required_file_retry:
    case ContinuationSource::read_loop_discovery:
      return 1000;
    default:
      // A source without a case above, such as terminal_only_followup, starts at once.
      return 0;
  }
}

void FollowupLaunch::enter_turn(const QString& prompt) const {
  // With no turn entry the prompt is dropped silently.
  if (turn_) turn_->enter_followup_turn(prompt, ticket_, shutdown_);
}

void FollowupLaunch::enter_turn_built(const FollowupPromptBuilder& build) const {
  if (turn_) turn_->enter_built_followup_turn(build, ticket_, shutdown_);
}

bool is_validation_repair_followup(const tracking::FollowupState& state,
                                   const std::function<bool()>& has_pending_validation_issues) {
  if (state.followup_type == common::name_of(requirements::FollowupType::VALIDATION_REPAIR)) return true;
  // The callback runs only for a system follow-up of another type, and must not be empty then.
  return state.is_system && has_pending_validation_issues();
}

}  // namespace zelo::turn
