#pragma once
// Marks the todo task a TASK_COMPLETED announcement (or the completion
// gate's pre-sync) means: the open item at the announced position, else the
// open item its text matches; refused while the task's file still has
// validation blockers of an earlier stage than the final one, refused for
// a task that runs something until a result of the run came back, and
// refused for the last open task while the completion gate does not pass. A mark
// changes the chat's todo list (TodoListModel, whose listener posts the
// redraw) and then the task tracker, whose all-completed callback may run
// the finalisation.
//
// Threads: the turn's worker thread (the executor's completion stage, the
// gate's pre-sync). No lock is held here: the list's lock is released
// before the tracker is told and before the gate is asked, because the
// tracker's callback and the gate re-enter the marks. Nothing throws.
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

#include "core/completion/todo_completion.h"

namespace zelo::tracking {
class TodoListModel;
}

namespace zelo::turn {
class AgentUiPort;
}

namespace zelo::completion {

struct TodoTaskMarkerDeps {
  tracking::TodoListModel* model = nullptr;
  turn::AgentUiPort* ui = nullptr;  // may be null
  // Whether the completion gate passes now (it may mark ready tasks first).
  std::function<bool()> completion_gate_passes;
  // The blocking validation issues of a file whose stage is not final.
  std::function<QStringList(const QString& file)> blocking_issues_for_file;
  // The task's file: the first file name of its text ("" when none).
  std::function<QString(const QString& task_text)> extract_task_filename;
  // Whether a run the task asks for reported back (a terminal result came
  // back); a run task is refused until it has. Empty: not checked.
  std::function<bool(const QString& task_text)> run_result_seen;
};

class TodoTaskMarker final : public TodoTaskMarks {
 public:
  explicit TodoTaskMarker(TodoTaskMarkerDeps deps);

  // True when an item was marked.
  bool mark_todo_task_completed(const QString& task, std::optional<int> index) override;
  // The mark with the reason of a refusal.
  TaskMarkOutcome mark_task(const QString& task, std::optional<int> index) override;
  // True when the task referred to exists and is done already.
  bool is_todo_task_already_completed(const QString& task, std::optional<int> index) override;

 private:
  TaskMarkOutcome mark(const QString& task, std::optional<int> index);
  void warn(const QString& text) const;

  TodoTaskMarkerDeps deps_;
};

}  // namespace zelo::completion
