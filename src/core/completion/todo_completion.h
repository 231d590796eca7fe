#pragma once
// The model's todo list and the completion gate of a request.
//
// The model publishes its plan as TODO_LIST bodies and reports finished
// tasks with TASK_COMPLETED records; this class installs the plan in the
// chat's todo list (TodoListModel) and in the process-wide task tracker,
// applies the marks, and decides when "all tasks completed" may end the
// request: the gate refuses while written pages still hold placeholders,
// validation reports blocking issues or the intent still expects a
// validation or verification; the finalisation happens at most once per
// user turn, marks every item done, stops follow-ups and the engine and
// tells the user.
//
// The reply executor calls the reply steps in this order, after the
// validation run: _process_todo_lists_from_ai, _process_task_completions_
// from_ai, (the ready-task sync), _finalize_all_tasks_completed_signal for
// a reply carrying ALL_TASKS_COMPLETED that was not cut off, then
// _announce_completed_todo_state. The session restore, chat loading and
// clearing run the restore operations on the UI thread.
//
// Threads: the reply steps, the gate and the finalisation run on the
// turn's worker thread under the turn lock, or on the UI thread during a
// replay or restore. No lock is held here: the list is the model's (its
// own lock), the tracker has its own, and the tracker's all-completed
// callback runs the gate and the finalisation from inside a mark; the
// pre-sync flag of the turn state ends the recursion of the gate into
// itself. Every chat line goes through AgentUiPort, so lines keep their
// order. No operation throws: each catches and logs what fails, and the
// gate lets completion through when its own evaluation fails.
#include <QSet>
#include <QString>
#include <QStringList>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <vector>

#include "core/protocol/task_completion_record.h"
#include "core/tracking/finalize_result.h"
#include "core/tracking/todo_list.h"

namespace zelo::turn {
class AgentState;
class AgentUiPort;
class RequestKeys;
}
namespace zelo::common {
class StopEvent;
}
namespace zelo::session {
struct ChatMessage;
}
namespace zelo::tracking {
class TodoListModel;
}
namespace zelo::workspace {
class FileManager;
}

namespace zelo::completion {

struct ParsedTodoList;

// The gate's answer: ok, or the texts that keep completion back (possibly
// none: "not yet" without a named reason).
struct CompletionGateResult {
  bool ok = true;
  QStringList blockers;
  bool operator==(const CompletionGateResult&) const = default;
};

// What the gate asks of validation and task inference, which their own
// parts fill; NeutralCompletionChecks answers as a project with nothing to
// report: no blockers, no pending issues, no task accepted from the files.
class CompletionChecks {
 public:
  virtual ~CompletionChecks() = default;
  // Display strings of the blocking request-spec issues of every stage, in
  // priority order.
  virtual QStringList blocking_request_validation_issues() = 0;
  // Blocking issues of one file whose stage is not final.
  virtual QStringList blocking_request_validation_issues_for_file(const QString& file) = 0;
  // The pending page-check issues.
  virtual QStringList pending_validation_issues() = 0;
  // Whether the files on disk already satisfy the task.
  virtual bool can_accept_no_change_task_completion(const QString& task) = 0;
  // The files by which the task's completion is judged.
  virtual QStringList task_completion_candidate_files(const QString& task) = 0;
  // Held while the gate asks about several tasks in a row, so that they
  // share one look at the project; may be null.
  virtual std::shared_ptr<void> evaluation_scope() { return nullptr; }
};

class NeutralCompletionChecks final : public CompletionChecks {
 public:
  QStringList blocking_request_validation_issues() override { return {}; }
  QStringList blocking_request_validation_issues_for_file(const QString&) override { return {}; }
  QStringList pending_validation_issues() override { return {}; }
  bool can_accept_no_change_task_completion(const QString&) override { return false; }
  QStringList task_completion_candidate_files(const QString&) override { return {}; }
};

// How a TASK_COMPLETED record marks an item (TodoTaskMarker, which
// TodoCompletion builds over its own list, gate and checks unless one is
// given).
// What became of one mark: done, or why not.
enum class TaskMarkOutcome {
  marked,
  no_match,              // no open item is meant (or the list is absent)
  validation_blockers,   // the task's file still has blocking issues
  run_result_missing,    // a run task whose run has not reported back yet
  last_task_gate_refused,  // the last open task while the gate refuses
  marked_meanwhile,      // the gate's pre-sync marked it on the way
};

class TodoTaskMarks {
 public:
  virtual ~TodoTaskMarks() = default;
  virtual bool mark_todo_task_completed(const QString& task, std::optional<int> index) = 0;
  virtual bool is_todo_task_already_completed(const QString& task, std::optional<int> index) = 0;
  // The mark with the reason a refusal had.
  virtual TaskMarkOutcome mark_task(const QString& task, std::optional<int> index) {
    return mark_todo_task_completed(task, index) ? TaskMarkOutcome::marked : TaskMarkOutcome::no_match;
  }
};

struct TodoCompletionDeps {
  tracking::TodoListModel* model = nullptr;
  turn::AgentState* state = nullptr;
  turn::AgentUiPort* ui = nullptr;
  // The engine's stop event; may be null.
  common::StopEvent* stop_event = nullptr;
  // Reads the files the gate checks for placeholders; may be null.
  workspace::FileManager* files = nullptr;
  // Null: NeutralCompletionChecks.
  CompletionChecks* checks = nullptr;
  // Null: a TodoTaskMarker over this list, gate and checks.
  TodoTaskMarks* marks = nullptr;
  // The task's file (the first file name of its text) for the marks'
  // blocker test; empty: no file, so no task is refused for blockers.
  std::function<QString(const QString& task_text)> extract_task_filename;
  // Whether a terminal result came back for a run task (see
  // run_result_came_back); empty: a run task's mark is not checked.
  std::function<bool(const QString& task_text)> run_result_seen;
  // Request file keys; null: the plain key.
  const turn::RequestKeys* keys = nullptr;
  // Counts a TASK_COMPLETED that matched nothing (the turn quality's
  // task_completions_ignored); may be empty.
  std::function<void()> count_ignored_completion;
  // The unblocked mode; empty reads the setting disable_orchestration_blocks.
  std::function<bool()> unblocked_mode;
};

class TodoCompletion {
 public:
  explicit TodoCompletion(TodoCompletionDeps deps);
  ~TodoCompletion();
  TodoCompletion(const TodoCompletion&) = delete;
  TodoCompletion& operator=(const TodoCompletion&) = delete;

  // --- reply steps (worker thread) ---
  // Each body: echoed as "[AI Görev Planı]:", parsed, installed.
  void _process_todo_lists_from_ai(const QStringList& bodies);
  // The reply's TASK_COMPLETED records, de-duplicated and in order. A run
  // task refused because its run had not reported back is remembered for
  // recheck_deferred_run_claims.
  void _process_task_completions_from_ai(const std::vector<protocol::TaskCompletionRecord>& records);
  // Marks the run tasks of this request whose claim was refused for a
  // missing run result, once that result has come back; forgets claims of
  // tasks done or gone and of earlier requests. Answers how many it marked.
  // The turn's worker thread under the turn lock (a follow-up's entry).
  int recheck_deferred_run_claims();
  // "🎉 **ALL TASKS COMPLETED!**" while every item is done and the gate
  // passes.
  void _announce_completed_todo_state();
  // An ALL_TASKS_COMPLETED signal (its message), or the tracker's callback
  // ("TaskTracker completion").
  tracking::FinalizeResult _finalize_all_tasks_completed_signal(const QString& message);

  // --- the gate ---
  CompletionGateResult _can_accept_completion_signal();
  // Not ok (no blockers) while the list is absent, empty or open after
  // the pre-sync; otherwise the gate's answer.
  CompletionGateResult _can_finalize_todo_completion();
  bool _has_all_todo_tasks_completed() const;
  // Lower-cased keys of the files the gate checks for placeholders.
  QStringList _get_completion_signal_candidate_files();
  // Open items the files already satisfy, marked done; answers how many.
  int _accept_supported_remaining_tasks_for_completion_signal(bool current_task_only = false);

  // --- the list ---
  void update_todo_list_from_ai(const QString& title, const std::vector<tracking::TodoTaskEntry>& tasks);
  bool mark_todo_task_completed(const QString& task, std::optional<int> index = std::nullopt);
  bool _is_todo_task_already_completed(const QString& task, std::optional<int> index = std::nullopt);
  bool _is_system_followup_active() const;
  bool _is_orchestration_blocking_disabled() const;

  // --- restore, replay, clear (UI thread) ---
  // Rebuilds the list from stored replies: TODO_LIST tag blocks, their
  // TASK_COMPLETED records and ALL_TASKS_COMPLETED.
  void _restore_todo_state_from_chat_messages(const std::vector<session::ChatMessage>& messages);
  // Saved `todo_data`: the list and the tracker (without callback); false
  // for data that is not a non-empty record, which clears both.
  bool _restore_todo_widget_state(const nlohmann::ordered_json& data, bool announce = true);
  void _sync_restored_todo_task_tracker(const std::optional<tracking::TodoList>& list);
  // The list and the process-wide tracker.
  void clear_todo_list();
  bool _has_completed_todo_list_state() const;
  // The session's `todo_data` (null without a list).
  nlohmann::ordered_json todo_data() const;

 private:
  // The tracker's all-completed callback: the gate, then the finalisation.
  void on_all_tasks_completed();
  void register_all_completed_callback();
  void chat(const QString& text, const QString& tag);
  // A list body read as the moment asks (the cap, a first list, a
  // follow-up).
  ParsedTodoList parse(const QString& body) const;
  CompletionChecks& checks();
  QStringList read_placeholders(const QStringList& files);
  QStringList open_item_texts() const;

  TodoCompletionDeps deps_;
  NeutralCompletionChecks neutral_checks_;
  // The marks when none were given.
  std::unique_ptr<TodoTaskMarks> own_marks_;
  // The tracker completed its list during a pre-sync; the callback runs
  // when the pre-sync ends.
  std::atomic<bool> all_completed_deferred_{false};
  // The tracker callback holds this weakly: once this object is gone, a
  // callback left on the process-wide tracker does nothing.
  std::shared_ptr<TodoCompletion*> self_;
  // Run tasks whose TASK_COMPLETED waits for the run's result.
  struct DeferredRunClaim {
    QString item_id;
    QString text;  // as the model announced it
    uint64_t generation = 0;  // the request it was made in
  };
  mutable std::mutex deferred_mutex_;  // leaf
  std::vector<DeferredRunClaim> deferred_run_claims_;
};

}  // namespace zelo::completion
