// The sync of tasks already done on disk, the next open task and the
// progress blocks of the follow-up prompts.
#include <exception>

#include "core/turn/agent_state.h"
#include "core/turn/agent_ui_port.h"
#include "core/turn/placeholder_progress.h"
#include "core/common/text_utils.h"
#include "core/turn/original_request_context.h"
#include "core/completion/task_inference.h"
#include "core/completion/task_inference_pass.h"
#include "core/completion/todo_text_rules.h"
#include "core/logging/log.h"
#include "core/logging/qstring_format.h"
#include "core/tracking/task_tracker.h"
#include "core/tracking/todo_list_model.h"
#include "core/workspace/file_manager.h"

namespace zelo::completion {

using common::py_strip;
using tracking::TodoItem;

namespace {

constexpr int kMaxListedBlockers = 12;

}  // namespace

// Returns how many tasks this call newly marked, and 0 when there is no model or no list. Already
// completed items are passed over, so they add nothing to the count or the chat message.
int TaskInference::_sync_effectively_ready_todo_tasks() {
  if (!deps_.model) return 0;
  // The loop walks its own copy of the list, so marking a task in the model cannot disturb the
  // iteration.
  const std::optional<std::vector<TodoItem>> items = deps_.model->items();
  if (!items) return 0;
  const auto scope = evaluation_scope();
  auto p = pass();
  QStringList marked;
  for (const TodoItem& item : *items) {
    if (item.completed) continue;
    // Only a task that points somewhere is judged from the disk.
    const QString& text = item.content;
    // A conditional task such as "varsa" wording gets through even when it names no file or
    // folder.
    if (_extract_task_filenames(text).isEmpty() && _extract_task_directory_names(text).isEmpty() &&
        !_is_optional_conditional_task(text)) {
      continue;
    }
    if (!effectively_ready(*p, text)) continue;
    // Marked in the model at once, so the later steps of this reply see it
    // done; the widget redraws through the model's listener.
    if (!deps_.model->mark_task_completed(item.id)) continue;
    // The model already holds the mark here, so a tracker that throws costs only a debug log line:
    // the task still counts as synced and the loop goes on.
    try {
      if (const auto tracker_now = tracker()) tracker_now->mark_completed(text);
    } catch (const std::exception& e) {
      spdlog::debug("Tracker mark of a synced task failed: {}", e.what());
    }
    marked << py_strip(text);
  }
  if (!marked.isEmpty()) {
    const QString preview = todo_tasks_preview(marked);
    spdlog::info("✅ Auto-synced {} effectively ready task(s): {}", marked.size(), preview);
    if (deps_.ui) {
      deps_.ui->update_chat(QStringLiteral("ℹ️ %1 görev doğrulanmış dosya durumundan otomatik tamamlandı: %2\n")
                                .arg(marked.size())
                                .arg(preview),
                            QStringLiteral("system"));
    }
  }
  return static_cast<int>(marked.size());
}

// Done on disk or deferred; a task whose check fails is not skipped.
bool TaskInference::skippable(Pass& pass, const QString& task) const {
  try {
    return effectively_ready(pass, task) || defer_shared_js(pass, task);
  } catch (const std::exception& e) {
    spdlog::error("Task readiness check failed: {}", e.what());
    return false;
  }
}

// Gives the first open task in list order, or nullopt when there is no list or nothing is open.
std::optional<turn::NextTaskInfo> TaskInference::next_task(Pass& pass, bool skip) const {
  const std::optional<std::vector<TodoItem>> items = deps_.model ? deps_.model->items() : std::nullopt;
  if (!items) return std::nullopt;
  // With skip set, a second round without skipping follows if the first finds nothing. If tasks 2
  // and 3 are open but both skippable, the first round passes over them and the second returns
  // task 2, so open work is never reported as none.
  for (bool skipping : {skip, false}) {
    for (size_t i = 0; i < items->size(); ++i) {
      const TodoItem& item = (*items)[i];
      if (item.completed) continue;
      if (skipping && skippable(pass, item.content)) continue;
      turn::NextTaskInfo info;
      // The position is 1-based and counts completed items too: with task 1 done, the second item
      // gets index 2.
      info.index = static_cast<int>(i) + 1;
      info.content = item.content;
      info.file_path = _extract_task_filename(item.content);
      info.exists = !info.file_path.isEmpty() && readable(pass, info.file_path);
      return info;
    }
    // When skip is false both rounds would be identical, so the first is enough.
    if (!skipping) break;
  }
  return std::nullopt;
}

std::optional<turn::NextTaskInfo> TaskInference::_get_next_incomplete_task_info(bool skip_effectively_ready) const {
  try {
    auto p = pass();
    return next_task(*p, skip_effectively_ready);
  } catch (const std::exception& e) {
    spdlog::error("Error getting next incomplete task: {}", e.what());
    return std::nullopt;
  }
}

QString TaskInference::_get_validation_progress_info(bool single_file) const {
  QStringList issues;
  // Empty issue texts are dropped first, so they neither raise the blocker count nor produce a
  // block on their own.
  for (const QString& issue : pending_validation_issues()) {
    if (!issue.isEmpty()) issues << issue;
  }
  if (issues.isEmpty()) return {};
  QStringList lines{
      QStringLiteral("\n\n📋 VALIDATION PROGRESS (%1):")
          .arg(single_file ? QStringLiteral("single-file execution mode") : QStringLiteral("repair mode")),
      single_file ? QStringLiteral("  1. [✅ DONE] Tüm placeholder'lar")
                  : QStringLiteral("  1. [⛔ HOLD] Yeni TODO görevlerine geçme"),
      QStringLiteral("  2. [⏳ TODO] Aşağıdaki validation blocker'larını düzelt"),
      QStringLiteral("\nRemaining blockers: %1").arg(issues.size()),
  };
  // The count above covers every issue, but the list stops at the cap: 15 issues give "Remaining
  // blockers: 15" and 12 bullet lines.
  for (qsizetype i = 0; i < std::min<qsizetype>(issues.size(), kMaxListedBlockers); ++i) {
    lines << QStringLiteral("  - ") + issues[i];
  }
  lines << QStringLiteral("Ignore stale TODO items and fix only the blocker list.");
  return lines.join(u'\n');
}

// The first block with text wins: placeholder progress, then repair blockers, then single-file
// blockers, then the task list. An empty block means that stage has nothing to say and the next is
// tried.
QString TaskInference::_get_task_progress_info() const {
  if (unblocked_mode()) return {};
  try {
    const QString request = deps_.state ? deps_.state->original_user_request() : QString();
    const bool single_file = turn::_is_single_file_placeholder_request(request);
    if (single_file) {
      auto p = pass();
      turn::PlaceholderProgressSnapshot snapshot;
      snapshot.single_file_placeholder_request = true;
      snapshot.unfilled_entries = placeholder_entries(*p);
      if (QString block = turn::get_placeholder_progress_info(snapshot); !block.isEmpty()) return block;
    }
    if (validation_repair_followup_active()) {
      if (QString block = _get_validation_progress_info(false); !block.isEmpty()) return block;
    }
    if (single_file) {
      if (QString block = _get_validation_progress_info(true); !block.isEmpty()) return block;
    }
    const std::shared_ptr<tracking::TaskTracker> tasks = tracker();
    if (!tasks || !tasks->is_active()) return {};
    const std::vector<TodoItem> all = tasks->active_tasks();
    if (all.empty()) return {};
    QStringList lines{QStringLiteral("\n\n📋 TASK PROGRESS (from your TODO_LIST):")};
    int done = 0;
    std::optional<std::pair<int, QString>> next;
    for (size_t i = 0; i < all.size(); ++i) {
      const TodoItem& task = all[i];
      lines << QStringLiteral("  %1. [%2] %3")
                   .arg(i + 1)
                   .arg(task.completed ? QStringLiteral("✅ DONE") : QStringLiteral("⏳ TODO"), task.content);
      if (task.completed) {
        ++done;
      } else if (!next) {
        // Only the first open task is kept. With tasks 1 and 3 done out of four, the text says 2/4
        // completed and names task 2.
        next = std::make_pair(static_cast<int>(i) + 1, task.content);
      }
    }
    lines << QStringLiteral("\nProgress: %1/%2 completed.").arg(done).arg(all.size());
    if (next) {
      // The task text is filled in last, so a "%2" inside it is not taken for a placeholder.
      lines << QStringLiteral("👉 NEXT: Task #%1 — %2").arg(next->first).arg(next->second)
            << QStringLiteral(
                   "Focus on this task first. If a newly discovered required file/blocker is needed, handle it as "
                   "part of this task. Do NOT redo completed tasks.");
    } else {
      lines << QStringLiteral("🎉 ALL TASKS DONE! If blockers are clear, reply with <ALL_TASKS_COMPLETED>");
    }
    return lines.join(u'\n');
  } catch (const std::exception& e) {
    spdlog::error("Error getting task progress: {}", e.what());
    return {};
  }
}

}  // namespace zelo::completion
