#pragma once
// What the cut-off continuations, the truncation recovery, the todo marks
// and the remaining-task follow-up ask of parts that are not theirs: task
// text analysis, the completion gate's pre-sync, the validation repair's
// no-op stop and the sections of the validation run. Every member may be
// left empty; an empty one answers as a project with nothing to say would
// (no file names, nothing accepted, no stop, no section).
//
// Threads: members are called on the turn's worker thread, or on a
// continuation thread before it takes the turn lock; they must guard their
// own state.
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

#include "core/turn/placeholder_progress.h"

namespace zelo::turn {
class AgentState;
class CompletionServices;
}

namespace zelo::agent {

class FollowupController;

struct CutoffPorts {
  // The file names a task text mentions, in order; and the first of them
  // (the task's file).
  std::function<QStringList(const QString& task_text)> extract_task_filenames;
  std::function<QString(const QString& task_text)> extract_task_filename;
  // Marks the current open task done when the files on disk already
  // satisfy it; answers how many were marked.
  std::function<int()> accept_current_task_from_files;
  // A reason to stop a validation follow-up that changes nothing, or
  // nothing.
  std::function<std::optional<QString>()> should_stop_validation_noop_followup;
  // The skeleton section of the continuation prompt (the classes and ids of
  // the pages written so far).
  std::function<QString()> skeleton_context;
  // Fills what the validation run knows into the placeholder snapshot:
  // the unfilled placeholder entries, the pending issue lines, the phase
  // and whether the request fills one file's placeholders.
  std::function<void(turn::PlaceholderProgressSnapshot&)> complete_snapshot;
};

// The placeholder snapshot of the moment: the turn's duplicate skips, the
// reply's changes, the follow-up flags, the next task and the missing
// required files, then whatever `ports.complete_snapshot` adds.
turn::PlaceholderProgressSnapshot current_placeholder_snapshot(const turn::AgentState& state,
                                                               turn::CompletionServices& completion,
                                                               const FollowupController* followups,
                                                               const CutoffPorts& ports);

}  // namespace zelo::agent
