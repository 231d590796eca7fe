/*
 * Gathers the state of the work into one snapshot, from which the continuation code chooses and
 * fills its prompts.
 */
#include "core/agent/cutoff_ports.h"

#include <spdlog/spdlog.h>

#include "core/turn/agent_state.h"
#include "core/turn/completion_services.h"
#include "core/agent/followup_controller.h"

namespace zelo::agent {

turn::PlaceholderProgressSnapshot current_placeholder_snapshot(const turn::AgentState& state,
                                                               turn::CompletionServices& completion,
                                                               const FollowupController* followups,
                                                               const CutoffPorts& ports) {
  turn::PlaceholderProgressSnapshot snapshot;
  const turn::TurnScope turn = state.turn();
  for (const QString& path : turn.duplicate_write_skips_this_turn) snapshot.duplicate_write_skips << path;
  snapshot.actual_changes = state.gap4_actual_changes();
  // Without a controller both follow-up flags keep the snapshot's defaults.
  if (followups) {
    snapshot.system_followup_active = followups->is_system_followup_active();
    snapshot.validation_repair_followup_active = followups->is_validation_repair_followup_active();
  }
  snapshot.next_task = completion.get_next_incomplete_task_info();
  snapshot.missing_required_files = completion.missing_required_validation_files();
  // Runs last and gets the snapshot by reference, so the port sees the fields filled above and can
  // overwrite them; anything set after this call would escape it.
  if (ports.complete_snapshot) ports.complete_snapshot(snapshot);
  return snapshot;
}

}  // namespace zelo::agent
