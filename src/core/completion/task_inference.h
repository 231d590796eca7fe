#pragma once
// Tasks judged done from the files on disk.
//
// The model often does a task's work without announcing it, or finds it
// already done. From the request's records (files written, edited, read,
// skipped, missed or cut off in this request or turn), the project's files
// and the validation findings, this class decides which files a todo task
// is about, whether it is done on disk, whether it may count as done
// although nothing changed in this turn, and whether the folders it asks
// for exist. On that it builds what the turn asks after every reply and for
// every follow-up: the sync that ticks the open tasks already done, the
// next open task, and the progress blocks of the follow-up prompts.
//
// One evaluation pass (a sync, the completion gate's pre-sync, a next-task
// choice, a progress block) reads the request records once and lists the
// project once, shared by all its tasks; nothing is kept from one pass to
// the next. A caller that asks several questions in a row holds an
// `evaluation_scope()` for that time.
//
// Safety: task texts come from the model. A folder a task names is tested
// only through the file gateway's get_full_path, so "..", an absolute path
// or a link out of the project counts as missing; files are read only
// through the gateway (lower-cased keys through its case-insensitive
// resolver). Nothing here writes a file.
//
// Threads: the turn's worker thread under the turn lock; the progress
// blocks may also be asked on the UI thread (terminal follow-ups). An
// evaluation scope belongs to the thread that opened it; another thread's
// questions take a pass of their own. The sync marks the todo model and
// the task tracker at once and posts its chat line through AgentUiPort; no
// lock of this class is held while either is called. The questions and
// the progress blocks never throw: a failure is logged and answers "not
// done" or an empty text; the sync lets a failure reach the reply
// executor, which logs it and goes on.
#include <QString>
#include <QStringList>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <utility>

#include "core/turn/completion_services.h"
#include "core/completion/task_text_analysis.h"
#include "core/tracking/todo_item.h"

namespace zelo::turn {
class AgentState;
class AgentUiPort;
class PathKeys;
}
namespace zelo::tracking {
class TaskTracker;
class TodoListModel;
}
namespace zelo::workspace {
class FileManager;
}

namespace zelo::completion {

struct WorkspaceKeys;

// --- ports answered by the parts built beside this one ---
// Each empty function has a stand-in, named at the field.

// The read memory of the read tool.
struct TaskReadMemoryPort {
  // Files read this turn. Empty: the turn's set in AgentState.
  std::function<std::set<QString>()> read_files_this_turn;
  // File -> number of the turn of its last read. Empty: the request's map
  // in AgentState.
  std::function<std::map<QString, int>()> last_read_turn_by_file;
};

// The cut-off continuations' record of partly saved files.
struct TaskCutoffPort {
  // Files saved from a cut-off reply and not written whole since. Empty:
  // the window's set in AgentState.
  std::function<std::set<QString>()> truncation_recovered_files;
};

// The validation gates.
struct TaskValidationPort {
  // Blocking request-spec findings of one file whose stage is not final.
  // Empty: none.
  std::function<QStringList(const QString& file)> blocking_request_validation_issues_for_file;
  // The blocker strings of one file. Empty: none.
  std::function<QStringList(const QString& file)> blocking_validation_issues_for_file;
  // The pending page-check findings. Empty: none.
  std::function<QStringList()> pending_validation_issues;
  // "{file}: {NAME}" for every placeholder left in the request's written
  // files. Empty: the protocol's placeholder scan over those files.
  std::function<QStringList()> collect_unfilled_placeholders;
  // The experimental unblocked mode. Empty: the setting
  // disable_orchestration_blocks.
  std::function<bool()> unblocked_mode;
};

struct TaskInferenceDeps {
  turn::AgentState* state = nullptr;
  tracking::TodoListModel* model = nullptr;
  workspace::FileManager* files = nullptr;  // null: an empty project
  // Request file keys, backup-like paths and what the request names; null:
  // the plain key, nothing backup-like.
  const turn::PathKeys* keys = nullptr;
  turn::AgentUiPort* ui = nullptr;  // null: no chat line
  // The task tracker; empty: the process-wide one.
  std::function<std::shared_ptr<tracking::TaskTracker>()> tracker;
  // The user's request as prompts quote it; empty: the request trimmed.
  std::function<QString()> original_request_context;
  // A validation-repair follow-up is running; empty: never.
  std::function<bool()> validation_repair_followup_active;
  TaskReadMemoryPort read_memory;
  TaskCutoffPort cutoff;
  TaskValidationPort validation;
};

class TaskInference {
 public:
  explicit TaskInference(TaskInferenceDeps deps);
  ~TaskInference();
  TaskInference(const TaskInference&) = delete;
  TaskInference& operator=(const TaskInference&) = delete;

  // While the returned token lives, this thread's questions share one pass.
  [[nodiscard]] std::shared_ptr<void> evaluation_scope() const;
  // What a pass holds (task_inference_pass.h); opaque to callers.
  struct Pass;

  // --- files of a task ---
  // Recorded files of the request that fit the surfaces of a task naming
  // no file, as recorded, in source order.
  QStringList _infer_task_candidate_files(const QString& task) const;
  // Request file keys of the task's files (named, else inferred), completed
  // against the project's files.
  QStringList _get_task_completion_candidate_files(const QString& task) const;
  // (score, lower-cased path); minus infinity and "" for an empty path.
  std::pair<double, QString> _score_inferred_task_candidate_file(
      const QString& task, const QString& path, const std::optional<TaskInferenceProfile>& profile = std::nullopt) const;
  QStringList _get_preferred_inferred_task_candidate_files(
      const QString& task, const QStringList& candidates,
      const std::optional<TaskInferenceProfile>& profile = std::nullopt) const;

  // --- judgements ---
  bool _can_accept_no_change_task_completion(const QString& task) const;
  bool _file_has_unfilled_placeholders(const QString& path) const;
  bool _is_task_directory_structure_ready(const QString& task) const;
  bool _is_task_effectively_ready(const tracking::TodoItem& item) const;
  bool _should_defer_shared_js_task(const tracking::TodoItem& item) const;

  // --- the sync, the next task and the progress blocks ---
  // Marks the open items already done on disk; answers how many.
  int _sync_effectively_ready_todo_tasks();
  // The next open item, or nothing without a list or an open item.
  std::optional<turn::NextTaskInfo> _get_next_incomplete_task_info(bool skip_effectively_ready = false) const;
  QString _get_task_progress_info() const;
  QString _get_validation_progress_info(bool single_file = false) const;

 private:
  std::shared_ptr<Pass> pass() const;
  void end_pass() const;

  // The workings of the public operations, inside one pass.
  QStringList infer_candidates(Pass& pass, const QString& task, const TaskInferenceProfile& profile) const;
  QStringList candidate_files(Pass& pass, const QString& task, const TaskInferenceProfile& profile) const;
  std::pair<double, QString> score(Pass& pass, const QString& task, const QString& path,
                                   const TaskInferenceProfile& profile) const;
  QStringList preferred(Pass& pass, const QString& task, const QStringList& candidates,
                        const TaskInferenceProfile& profile) const;
  bool accept_no_change(Pass& pass, const QString& task, const TaskInferenceProfile& profile) const;
  bool has_placeholders(Pass& pass, const QString& path) const;
  bool directories_ready(Pass& pass, const QStringList& folders) const;
  bool effectively_ready(Pass& pass, const QString& task) const;
  bool defer_shared_js(Pass& pass, const QString& task) const;
  bool skippable(Pass& pass, const QString& task) const;
  std::optional<turn::NextTaskInfo> next_task(Pass& pass, bool skip) const;

  // What a pass reads on first need.
  bool excluded(Pass& pass, const QString& key) const;
  const WorkspaceKeys& workspace(Pass& pass) const;
  QString request_context(Pass& pass) const;
  QString key_of(Pass& pass, const QString& path) const;
  std::optional<QString> content(Pass& pass, const QString& path) const;
  bool readable(Pass& pass, const QString& path) const { return content(pass, path).has_value(); }
  const QStringList& placeholder_entries(Pass& pass) const;

  // Gateway reads; nothing when the file cannot be read.
  std::optional<QString> read_project_file(const QString& path) const;
  bool folder_exists(const QString& relative) const;
  bool unblocked_mode() const;
  bool validation_repair_followup_active() const;
  QStringList pending_validation_issues() const;
  std::shared_ptr<tracking::TaskTracker> tracker() const;

  TaskInferenceDeps deps_;
  // The pass of the thread that opened an evaluation scope.
  mutable std::mutex pass_mutex_;
  mutable std::shared_ptr<Pass> pass_;
  mutable std::thread::id pass_thread_;
};

}  // namespace zelo::completion
