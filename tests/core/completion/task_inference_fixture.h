#pragma once
// A temporary project with the request records, the todo list, a task
// tracker of its own and the validation answers a test sets, around one
// TaskInference.
#include <QDir>
#include <QMap>
#include <stdexcept>

#include "core/turn/agent_state.h"
#include "core/turn/path_keys.h"
#include "core/agent/recording_agent_ui.h"
#include "core/completion/task_inference.h"
#include "core/tracking/task_tracker.h"
#include "core/tracking/todo_list_model.h"
#include "core/workspace/file_manager.h"
#include "support/qt_text.h"
#include "support/temp_dir.h"

namespace zelo::completion {

using tracking::TodoItem;

// The inference holds raw pointers to state, model, ui, files and keys. Those members are declared
// before it and so destroyed after it; keep that order.
class TaskInferenceTest : public test::TempProjectTest {
 protected:
  TaskInferenceTest() {
    // Created first, because both the path keys and the inference take its raw pointer.
    files = std::make_unique<workspace::FileManager>(project.path());
    keys = std::make_unique<turn::PathKeys>(
        turn::PathKeysDeps{&state, files.get(), nullptr, [this] { return state.original_user_request(); }});
    TaskInferenceDeps deps;
    deps.state = &state;
    deps.model = &model;
    deps.files = files.get();
    deps.keys = keys.get();
    deps.ui = &ui;
    deps.tracker = [this] { return tracker; };
    deps.validation_repair_followup_active = [this] { return repair_active; };
    // The lookup uses the exact path string, and value() gives an empty list for an unknown file,
    // meaning no blockers. Unlike the next two callbacks, it does not obey ports_throw.
    deps.validation.blocking_request_validation_issues_for_file = [this](const QString& file) {
      return spec_blockers.value(file);
    };
    deps.validation.blocking_validation_issues_for_file = [this](const QString& file) {
      // Lets a test see how the inference copes when a validation answer fails with an exception.
      if (ports_throw) throw std::runtime_error("validator broke");
      return file_blockers.value(file);
    };
    deps.validation.pending_validation_issues = [this] {
      if (ports_throw) throw std::runtime_error("validator broke");
      return pending;
    };
    deps.validation.unblocked_mode = [this] { return unblocked; };
    inference = std::make_unique<TaskInference>(std::move(deps));
  }

  void written(const QString& path) {
    state.update_request([&](turn::RequestScope& r) { r.task_written_files.insert(path); });
  }
  void read_backed(const QString& path) {
    state.read_memory().add_read_backed_search_replace_file(path);
  }
  void duplicate(const QString& path) {
    state.update_turn([&](turn::TurnScope& t) { t.duplicate_write_skips_this_turn.insert(path); });
  }
  void no_op(const QString& path) {
    state.update_turn([&](turn::TurnScope& t) { t.no_op_skip_files_this_turn.insert(path); });
  }
  void read_now(const QString& path) { state.read_memory().add_read_file(path); }
  void missed(const QString& path) {
    state.update_turn([&](turn::TurnScope& t) { t.search_replace_miss_files_this_turn.insert(path); });
  }
  void partial(const QString& path) {
    state.update_window([&](turn::WindowScope& w) { w.truncation_recovered_files.insert(path); });
  }
  void request(const QString& text) {
    state.update_request([&](turn::RequestScope& r) { r.original_user_request = text; });
  }

  double score(const QString& task, const QString& path) const {
    // Keeps only the number; the second part of the returned pair is dropped.
    return inference->_score_inferred_task_candidate_file(task, path).first;
  }
  bool ready(const QString& task) const { return inference->_is_task_effectively_ready(TodoItem{"id", task}); }

  turn::AgentState state;
  tracking::TodoListModel model;
  test::RecordingAgentUi ui;
  std::shared_ptr<tracking::TaskTracker> tracker = std::make_shared<tracking::TaskTracker>();
  std::unique_ptr<workspace::FileManager> files;
  std::unique_ptr<turn::PathKeys> keys;
  std::unique_ptr<TaskInference> inference;
  QMap<QString, QStringList> spec_blockers;
  QMap<QString, QStringList> file_blockers;
  QStringList pending;
  bool repair_active = false;
  bool ports_throw = false;
  bool unblocked = false;
};

}  // namespace zelo::completion
