/*
 * Keeps one list of tasks and completes them by position, by free text or all at once. An
 * announcement is split into parts, each part is scored against the open tasks, and the best score
 * completes its task if it reaches 0.6. Each completion passes through complete_task_locked, which
 * keeps the task flags and completed_order_ in step. The marking methods fetch the callback while
 * holding mutex_ and hand it to run_callback after unlocking.
 */
#include "core/tracking/task_tracker.h"

#include <exception>

#include "core/common/masked_cut.h"
#include "core/common/regex_factory.h"
#include "core/common/sequence_matcher.h"
#include "core/common/text_utils.h"
#include "core/common/timestamps.h"
#include "core/logging/log.h"
#include "core/services/app_services.h"

namespace zelo::tracking {

using common::make_regex;
using common::RegexFlag;

namespace {

std::shared_ptr<spdlog::logger> tasks_log() { return logging::get_logger("task_tracker"); }

std::string preview(const QString& text) { return common::to_utf8(common::masked_left(text, 50)); }

int64_t epoch_ms(std::chrono::system_clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
}

// Gives -1 for a task that is out of the running, otherwise a score up to 1. Once the text names
// files, they alone decide: for "index.html and style.css", a task naming both scores 1.0, a task
// naming only index.html scores 0.98, and a task naming neither is skipped however similar its
// wording.
double score_task(const QString& norm_text, const QSet<QString>& text_files, const TodoItem& task) {
  if (!text_files.isEmpty()) {
    const QSet<QString> task_files = extract_task_filenames(task.content);
    if (task_files.isEmpty() || !task_files.intersects(text_files)) return -1.0;  // skipped
    return task_files == text_files ? 1.0 : 0.98;
  }
  const QString norm_task = normalize_task_text(task.content);
  if (norm_text == norm_task) return 1.0;
  // Containment counts in both directions, so extra words around a task do not hurt: "login page
  // done" contains "login page" and scores 0.9.
  if (norm_task.contains(norm_text) || norm_text.contains(norm_task)) return 0.9;
  return common::similarity_ratio(norm_text, norm_task);
}

}  // namespace

QSet<QString> extract_task_filenames(const QString& text) {
  // The text is lower-cased first because the pattern lists only a to z. A slash is not in the
  // class, so "src/App.js" gives "app.js". The closing \b makes "data.json" match as json,
  // although js comes earlier in the alternation.
  static const QRegularExpression re = make_regex(R"(\b[a-z0-9_.\-]+\.(?:html|css|js|py|json|md|txt)\b)");
  QSet<QString> names;
  for (const QString& match : common::re_findall(re, common::py_lower(text))) names.insert(match);
  return names;
}

// Both sides of a comparison go through these same steps, so changing one shifts the scores of
// score_task. For example, " Create the  Login-Page!" becomes "create the loginpage".
QString normalize_task_text(const QString& text) {
  static const QRegularExpression spaces = make_regex(R"(\s+)");
  static const QRegularExpression punctuation = make_regex(R"([^\w\s])");
  QString out = common::py_strip(common::py_lower(text));
  out = common::re_sub_literal(spaces, out, QStringLiteral(" "));
  return common::re_sub_literal(punctuation, out, QString());
}

// A batch needs both a separator (a comma, or "ve" or "and" between white space) and a cue (a
// colon or a completion word). "Completed: login page, footer and nav bar" gives "login page",
// "footer" and "nav bar", while "header and footer" has no cue and stays whole.
QStringList split_completion_batch(const QString& text) {
  static const QRegularExpression separator = make_regex(R"(,|\s(?:ve|and)\s)", RegexFlag::IgnoreCase);
  static const QRegularExpression cue =
      make_regex(R"(:|\b(?:tamamlandi|tamamlandı|completed|done|finished|bitirildi)\b)", RegexFlag::IgnoreCase);
  static const QRegularExpression splitter = make_regex(R"(,|\s+(?:ve|and)\s+)", RegexFlag::IgnoreCase);

  if (text.isEmpty()) return {};
  if (!common::re_search(separator, text).hasMatch() || !common::re_search(cue, text).hasMatch()) {
    const QString trimmed = common::py_strip(text);
    return trimmed.isEmpty() ? QStringList{} : QStringList{trimmed};
  }
  // Only the text after the first colon is split. Without a colon the cue word stays in its part:
  // "login page and footer done" gives "login page" and "footer done", which still matches by
  // containment.
  const qsizetype colon = text.indexOf(QLatin1Char(':'));
  const QString payload = colon >= 0 ? text.mid(colon + 1) : text;

  QStringList parts;
  QStringList seen_lower;
  for (const QString& raw : payload.split(splitter)) {
    // The second strip removes white space that stood before a full stop, so "footer ." ends as
    // "footer".
    const QString piece = common::py_strip(common::py_strip_chars(common::py_strip(raw), QStringLiteral(".")));
    // Parts shorter than four characters are dropped, so the result can be empty or hold one part
    // even for a batch; mark_completed then matches the whole text instead.
    if (piece.isEmpty() || common::cp_length(piece) < 4) continue;
    const QString lowered = common::py_lower(piece);
    // A repeated part must go, because its first copy may already have completed the task and the
    // second would then be matched against the tasks still open.
    if (seen_lower.contains(lowered)) continue;
    seen_lower.append(lowered);
    parts.append(piece);
  }
  return parts;
}

TaskTracker::TaskTracker(const common::Clock& clock) : clock_(clock) {}

void TaskTracker::set_tasks(const QStringList& tasks, const QString& title, const std::optional<QString>& list_id) {
  std::lock_guard lock(mutex_);
  // One clock reading serves the generated id, the creation stamps and created_at_, so they agree.
  const auto now = clock_.system_now();
  const QString created = QString::fromStdString(common::iso_timestamp(now));
  todo_list_id_ = list_id ? *list_id : QStringLiteral("list_%1").arg(epoch_ms(now));
  todo_list_title_ = title;
  active_tasks_.clear();
  active_tasks_.reserve(static_cast<size_t>(tasks.size()));
  for (qsizetype i = 0; i < tasks.size(); ++i) {
    // Ids count from 0 while mark_completed_by_index counts from 1, so index 1 addresses "task_0".
    active_tasks_.push_back(TodoItem{QStringLiteral("task_%1").arg(i), tasks[i], false, created, std::nullopt});
  }
  // These positions refer to the replaced vector; if they were kept, completed_tasks() could read
  // past the end of the new one.
  completed_order_.clear();
  created_at_ = now;
  is_active_ = true;
  tasks_log()->info("TaskTracker: {} tasks set for '{}'", tasks.size(), common::to_utf8(title));
}

bool TaskTracker::mark_completed(const QString& completion_text) {
  if (completion_text.isEmpty()) return false;
  const QStringList parts = split_completion_batch(completion_text);
  // Holds a copy of the callback, so another thread may register a new one while this one runs.
  Callback due;
  bool marked = false;
  {
    std::lock_guard lock(mutex_);
    if (parts.size() > 1) {
      // The call stands left of || so that every part is matched; the other way round, matching
      // would stop after the first success.
      for (const QString& part : parts) marked = match_single_locked(part) || marked;
      if (!marked) marked = match_single_locked(completion_text);
    } else {
      marked = match_single_locked(completion_text);
    }
    if (marked) {
      due = all_completed_check_locked();
    } else {
      tasks_log()->info("Task completion target not found: {}...", preview(completion_text));
    }
  }
  run_callback(due);
  return marked;
}

// Completes at most one task, the open one with the best score. File name matches score at least
// 0.98 and so pass the threshold, which in practice filters the similarity scores.
bool TaskTracker::match_single_locked(const QString& text) {
  const QString norm_text = normalize_task_text(text);
  const QSet<QString> text_files = extract_task_filenames(text);
  std::optional<size_t> best;
  double best_score = 0.0;
  for (size_t i = 0; i < active_tasks_.size(); ++i) {
    if (active_tasks_[i].completed) continue;
    const double score = score_task(norm_text, text_files, active_tasks_[i]);
    if (score < 0.0) continue;
    // The strict comparison keeps the earliest task when scores are equal.
    if (!best || score > best_score) {
      best = i;
      best_score = score;
    }
  }
  if (!best || best_score < 0.6) return false;
  complete_task_locked(*best);
  tasks_log()->info("Task completed: {}...", preview(active_tasks_[*best].content));
  return true;
}

// The index must be in range and its task still open: a second call for the same task would list
// it twice in completed_order_ and push the completion percentage too high.
void TaskTracker::complete_task_locked(size_t index) {
  TodoItem& task = active_tasks_[index];
  task.completed = true;
  task.completed_at = QString::fromStdString(common::iso_timestamp(clock_.system_now()));
  completed_order_.push_back(index);
}

bool TaskTracker::mark_completed_by_index(int index) {
  Callback due;
  {
    std::lock_guard lock(mutex_);
    // The lower bound is tested first, so the cast to size_t never sees a negative number. With
    // three tasks, 1 to 3 are accepted.
    if (index < 1 || static_cast<size_t>(index) > active_tasks_.size()) return false;
    const size_t position = static_cast<size_t>(index - 1);
    if (active_tasks_[position].completed) return false;
    complete_task_locked(position);
    tasks_log()->info("Task completed (index={}): {}...", index, preview(active_tasks_[position].content));
    due = all_completed_check_locked();
  }
  run_callback(due);
  return true;
}

bool TaskTracker::mark_completed_by_index(const QString& index) {
  bool ok = false;
  const int value = common::py_strip(index).toInt(&ok);
  // Text such as "two" or "1.5" leaves ok false, and the int overload is then not called.
  return ok && mark_completed_by_index(value);
}

// Gives an empty callback while a task is open, for an empty list, or when none is registered;
// run_callback accepts all three. Finding every task done also ends the active state.
TaskTracker::Callback TaskTracker::all_completed_check_locked() {
  if (active_tasks_.empty()) return {};
  for (const TodoItem& task : active_tasks_) {
    if (!task.completed) return {};
  }
  is_active_ = false;
  tasks_log()->info("All tasks completed - triggering stop callback");
  return all_completed_callback_;
}

// Call it without holding mutex_, which is not recursive: a callback that reads the tracker would
// otherwise block itself. Exceptions stop here, so the marking call still returns its result.
void TaskTracker::run_callback(const Callback& callback) {
  if (!callback) return;
  try {
    callback();
  } catch (const std::exception& e) {
    tasks_log()->error("Error in all_completed_callback: {}", e.what());
  } catch (...) {
    tasks_log()->error("Error in all_completed_callback: unknown error");
  }
}

int TaskTracker::remaining_locked() const {
  int open = 0;
  for (const TodoItem& task : active_tasks_) open += task.completed ? 0 : 1;
  return open;
}

bool TaskTracker::has_active_tasks() const {
  std::lock_guard lock(mutex_);
  // Uses remaining_locked because get_remaining_count would lock mutex_ a second time.
  return is_active_ && !active_tasks_.empty() && remaining_locked() > 0;
}

int TaskTracker::get_remaining_count() const {
  std::lock_guard lock(mutex_);
  return remaining_locked();
}

// A fraction rather than a percent: one of four tasks gives 0.25. The empty check avoids dividing
// zero by zero.
double TaskTracker::get_completion_percentage() const {
  std::lock_guard lock(mutex_);
  if (active_tasks_.empty()) return 0.0;
  return static_cast<double>(completed_order_.size()) / static_cast<double>(active_tasks_.size());
}

void TaskTracker::on_all_completed(Callback callback) {
  std::lock_guard lock(mutex_);
  all_completed_callback_ = std::move(callback);
}

std::optional<TodoItem> TaskTracker::get_current_task() const {
  std::lock_guard lock(mutex_);
  for (const TodoItem& task : active_tasks_) {
    if (!task.completed) return task;
  }
  return std::nullopt;
}

// Fills the whole record under one lock, so its counts and current task belong to the same moment;
// separate getter calls could straddle a change.
TaskStatusRecord TaskTracker::get_task_status() const {
  std::lock_guard lock(mutex_);
  TaskStatusRecord status;
  status.list_id = todo_list_id_;
  status.title = todo_list_title_;
  status.is_active = is_active_;
  status.total_tasks = static_cast<int>(active_tasks_.size());
  status.completed_tasks = static_cast<int>(completed_order_.size());
  status.remaining_tasks = remaining_locked();
  status.completion_percentage =
      active_tasks_.empty() ? 0.0 : static_cast<double>(status.completed_tasks) / status.total_tasks;
  for (const TodoItem& task : active_tasks_) {
    if (!task.completed) {
      status.current_task = task;
      break;
    }
  }
  status.all_completed = status.remaining_tasks == 0 && status.total_tasks > 0;
  return status;
}

void TaskTracker::reset() {
  std::lock_guard lock(mutex_);
  active_tasks_.clear();
  completed_order_.clear();
  todo_list_id_.reset();
  todo_list_title_.clear();
  created_at_.reset();
  is_active_ = false;
  tasks_log()->info("TaskTracker reset");
}

void TaskTracker::mark_all_completed() {
  Callback callback;
  {
    std::lock_guard lock(mutex_);
    for (size_t i = 0; i < active_tasks_.size(); ++i) {
      if (!active_tasks_[i].completed) complete_task_locked(i);
    }
    is_active_ = false;
    tasks_log()->info("🛑 All tasks force-completed");
    // Taken without all_completed_check_locked, so the callback also runs when the list is empty
    // or was already finished.
    callback = all_completed_callback_;
  }
  run_callback(callback);
}

std::vector<TodoItem> TaskTracker::active_tasks() const {
  std::lock_guard lock(mutex_);
  return active_tasks_;
}

std::vector<TodoItem> TaskTracker::completed_tasks() const {
  std::lock_guard lock(mutex_);
  std::vector<TodoItem> out;
  out.reserve(completed_order_.size());
  // The positions stay valid because set_tasks and reset clear both vectors together.
  for (size_t index : completed_order_) out.push_back(active_tasks_[index]);
  return out;
}

bool TaskTracker::is_active() const {
  std::lock_guard lock(mutex_);
  return is_active_;
}

std::optional<QString> TaskTracker::todo_list_id() const {
  std::lock_guard lock(mutex_);
  return todo_list_id_;
}

QString TaskTracker::todo_list_title() const {
  std::lock_guard lock(mutex_);
  return todo_list_title_;
}

std::optional<std::chrono::system_clock::time_point> TaskTracker::created_at() const {
  std::lock_guard lock(mutex_);
  return created_at_;
}

constinit const services::SlotKey<TaskTracker> kTaskTrackerSlot{"the task tracker"};

std::shared_ptr<TaskTracker> get_task_tracker() {
  return services::current().get(kTaskTrackerSlot, [] { return std::make_shared<TaskTracker>(); });
}

void reset_task_tracker() {
  // The slot is emptied before the reset, and code still holding the old pointer keeps a valid
  // tracker with no tasks.
  if (const std::shared_ptr<TaskTracker> old = services::current().take(kTaskTrackerSlot)) old->reset();
}

}  // namespace zelo::tracking
