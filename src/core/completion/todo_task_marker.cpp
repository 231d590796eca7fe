#include "core/completion/todo_task_marker.h"

#include <spdlog/spdlog.h>

#include <algorithm>

#include "core/turn/agent_ui_port.h"
#include "core/common/masked_cut.h"
#include "core/common/text_utils.h"
#include "core/completion/task_text_analysis.h"
#include "core/logging/qstring_format.h"
#include "core/tracking/task_tracker.h"
#include "core/tracking/todo_list_model.h"
#include "core/tracking/todo_task_match.h"

namespace zelo::completion {

namespace {

// %1 the task's file.
constexpr QStringView kMarkBlockers =
    u"⚠️ %1 için validation blocker'ları duruyor; görev henüz tamamlanmış sayılmadı.\n";
constexpr QStringView kMarkLastRefused = u"⚠️ Son görev tamamlanmadı sayıldı; placeholder'lar hâlâ duruyor.\n";

}  // namespace

TodoTaskMarker::TodoTaskMarker(TodoTaskMarkerDeps deps) : deps_(std::move(deps)) {}

void TodoTaskMarker::warn(const QString& text) const {
  if (deps_.ui) deps_.ui->update_chat(text, QStringLiteral("warning"));
}

bool TodoTaskMarker::mark_todo_task_completed(const QString& task, std::optional<int> index) {
  return mark_task(task, index) == TaskMarkOutcome::marked;
}

// An exception is logged and reported as no_match, so that outcome covers failures as well as an
// announcement that fits no open item.
TaskMarkOutcome TodoTaskMarker::mark_task(const QString& task, std::optional<int> index) {
  try {
    return mark(task, index);
  } catch (const std::exception& e) {
    spdlog::error("Error marking task as completed: {}", e.what());
  } catch (...) {
    spdlog::error("Error marking task as completed: unknown error");
  }
  return TaskMarkOutcome::no_match;
}

TaskMarkOutcome TodoTaskMarker::mark(const QString& task, std::optional<int> index) {
  if (!deps_.model) return TaskMarkOutcome::no_match;
  const std::optional<std::vector<tracking::TodoItem>> items = deps_.model->items();
  if (!items) return TaskMarkOutcome::no_match;
  const tracking::TodoItem* found = tracking::find_incomplete_todo_task_match(*items, task, index);
  // The mark is made by id, so an item without one cannot be marked and counts as not found.
  if (!found || found->id.isEmpty()) return TaskMarkOutcome::no_match;
  const tracking::TodoItem item = *found;
  if (index) spdlog::info("TASK_COMPLETED index {} resolved to: {}", *index, common::masked_left(item.content, 60));

  const QString file = deps_.extract_task_filename ? deps_.extract_task_filename(item.content) : QString();
  // An empty file name skips this check, so a task that names no file is not held back by file
  // blockers.
  if (!file.isEmpty() && deps_.blocking_issues_for_file && !deps_.blocking_issues_for_file(file).isEmpty()) {
    warn(kMarkBlockers.toString().arg(file));
    return TaskMarkOutcome::validation_blockers;
  }
  if (deps_.run_result_seen && _is_run_task(item.content) && !deps_.run_result_seen(item.content)) {
    warn(QStringLiteral("⚠️ Görev henüz tamamlanmış sayılmadı: çalıştırmanın sonucu gelmedi (%1)")
             .arg(common::masked_left(item.content, 80)));
    return TaskMarkOutcome::run_result_missing;
  }
  // Counted from the list as it was before the gate is asked. The gate is asked for every mark
  // that gets this far, but its answer matters only when one item is open: with two open, a
  // failing gate still lets this one through.
  const auto open = std::count_if(items->begin(), items->end(), [](const tracking::TodoItem& i) { return !i.completed; });
  const bool gate_passes = deps_.completion_gate_passes ? deps_.completion_gate_passes() : true;
  if (open <= 1 && !gate_passes) {
    warn(kMarkLastRefused.toString());
    return TaskMarkOutcome::last_task_gate_refused;
  }
  // The gate's pre-sync may have marked this item meanwhile; then its own
  // line told the user and this announcement changes nothing.
  if (!deps_.model->mark_task_completed(item.id)) return TaskMarkOutcome::marked_meanwhile;
  // The list already holds the mark, so a tracker failure is only logged and the outcome stays
  // marked.
  try {
    tracking::get_task_tracker()->mark_completed(item.content);
  } catch (const std::exception& e) {
    spdlog::debug("Task tracker mark failed: {}", e.what());
  }
  spdlog::info("Todo task marked completed: {}", common::masked_left(item.content, 80));
  return TaskMarkOutcome::marked;
}

bool TodoTaskMarker::is_todo_task_already_completed(const QString& task, std::optional<int> index) {
  try {
    if (!deps_.model) return false;
    const std::optional<std::vector<tracking::TodoItem>> items = deps_.model->items();
    if (!items || items->empty()) return false;
    // Positions count from 1. In a list of five, index 3 reads element 2 and its flag decides
    // whatever the text says; index 0 or 7 falls through to the text match.
    if (index && *index >= 1 && static_cast<size_t>(*index) <= items->size()) {
      return (*items)[static_cast<size_t>(*index - 1)].completed;
    }
    return tracking::find_completed_todo_task_match(*items, task, index) != nullptr;
  } catch (...) {
    spdlog::debug("Already-completed test failed");
  }
  return false;
}

}  // namespace zelo::completion
