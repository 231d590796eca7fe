#pragma once
// The non-visual mirror of the model's todo list: which tasks are open, which
// one is current, how far the list has come, and the moment every task is
// done. Completion announcements are free text written by the model and are
// matched to tasks by the file names they mention, by normalised wording, or
// by similarity.
//
// The tracker is used from the turn's worker thread and from the UI thread,
// so every operation runs under one lock. The all-completed callback is
// called after that lock is released: it runs the completion gate, which
// reads the tracker again.
#include <QSet>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "core/common/clock.h"
#include "core/tracking/todo_item.h"
#include "core/services/slot_key.h"

namespace zelo::tracking {

struct TaskStatusRecord {
  std::optional<QString> list_id;
  QString title;
  bool is_active = false;
  int total_tasks = 0;
  int completed_tasks = 0;
  int remaining_tasks = 0;
  double completion_percentage = 0.0;  // 0.0 to 1.0
  std::optional<TodoItem> current_task;
  bool all_completed = false;
};

class TaskTracker {
 public:
  using Callback = std::function<void()>;

  explicit TaskTracker(const common::Clock& clock = common::system_clock());

  // Starts a new list; the texts are taken unchanged (callers drop empty
  // ones). The registered callback is kept.
  void set_tasks(const QStringList& tasks, const QString& title = QStringLiteral("Görev Listesi"),
                 const std::optional<QString>& list_id = std::nullopt);
  // True when at least one task was marked by the announcement.
  bool mark_completed(const QString& completion_text);
  // 1-based index; anything that is not a whole number in range, or a task
  // already done, answers false.
  bool mark_completed_by_index(int index);
  bool mark_completed_by_index(const QString& index);
  bool has_active_tasks() const;
  int get_remaining_count() const;
  double get_completion_percentage() const;
  // Registers the one callback, replacing any earlier one.
  void on_all_completed(Callback callback);
  std::optional<TodoItem> get_current_task() const;
  TaskStatusRecord get_task_status() const;
  // Empties the list; the callback stays registered.
  void reset();
  void mark_all_completed();

  // Snapshots of the fields the turn engine and completion logic read.
  std::vector<TodoItem> active_tasks() const;
  std::vector<TodoItem> completed_tasks() const;  // in completion order
  bool is_active() const;
  std::optional<QString> todo_list_id() const;
  QString todo_list_title() const;
  std::optional<std::chrono::system_clock::time_point> created_at() const;

 private:
  // All private helpers expect mutex_ to be held.
  bool match_single_locked(const QString& text);
  void complete_task_locked(size_t index);
  // Runs the all-completed bookkeeping; returns the callback to call after
  // the lock is released (empty when none is due).
  Callback all_completed_check_locked();
  int remaining_locked() const;
  static void run_callback(const Callback& callback);

  const common::Clock& clock_;
  mutable std::mutex mutex_;
  std::vector<TodoItem> active_tasks_;
  std::vector<size_t> completed_order_;  // positions in active_tasks_
  Callback all_completed_callback_;
  std::optional<QString> todo_list_id_;
  QString todo_list_title_;
  std::optional<std::chrono::system_clock::time_point> created_at_;
  bool is_active_ = false;
};

// The slot of the process-wide task tracker in the application services.
extern const services::SlotKey<TaskTracker> kTaskTrackerSlot;

// The process-wide tracker, created on first use.
std::shared_ptr<TaskTracker> get_task_tracker();
// Resets the current tracker (if any) and drops it; the next
// get_task_tracker() creates a fresh one without a callback.
void reset_task_tracker();

// Matching rules of the tracker, exposed for their own tests.
// File names (html, css, js, py, json, md, txt) mentioned in the text,
// lower-cased, without folder parts.
QSet<QString> extract_task_filenames(const QString& text);
// Lower-cased, trimmed, white space collapsed, punctuation removed.
QString normalize_task_text(const QString& text);
// Splits an announcement that sums up several tasks into its parts; a text
// that is not such a batch gives itself, trimmed (nothing when empty).
QStringList split_completion_batch(const QString& text);

}  // namespace zelo::tracking
