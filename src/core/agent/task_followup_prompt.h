#pragma once
// The prompt of most follow-up turns: an opening line chosen by the caller,
// the state of the work (progress, files already written, the original
// request, constraints, file targeting, blocked writes, phase, the next
// task and the tool it needs), the caller's guidance, and a fixed closing
// block of rules; in the experimental unblocked mode a short form.
//
// Pure: the caller gathers the sections into TaskFollowupPromptInputs
// (FollowupController::build_task_followup_prompt does) and this composes
// them.
#include <QString>
#include <optional>
#include <set>

#include "core/turn/completion_services.h"

namespace zelo::agent {

struct TaskFollowupPromptInputs {
  bool unblocked_mode = false;
  QString progress;                 // the task progress text
  std::set<QString> written_files;  // the request's written files
  QString original_request;         // the request context (empty: none)
  QString constraint_hints;
  QString path_guidance;            // the file targeting block
  QString blocked_write_hint;
  QString phase_guidance;
  std::optional<turn::NextTaskInfo> next_task;
  // The discovery pattern of the next task's text (used when it names no
  // file); empty when there is none.
  QString next_task_discovery_pattern;
};

// The follow-up prompt for `intro`; blank guidance counts as none.
QString compose_task_followup_prompt(const QString& intro, const QString& extra_guidance,
                                     const TaskFollowupPromptInputs& inputs);

}  // namespace zelo::agent
