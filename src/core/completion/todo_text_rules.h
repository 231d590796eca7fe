#pragma once
// The text rules of the model's todo lists: the done and open markers of a
// task line, the parse of a TODO_LIST body into a title and tasks, the task
// key, and the merge that keeps the done marks of the list a new one
// replaces. Pure functions, any thread.
#include <QString>
#include <QStringList>
#include <utility>
#include <vector>

#include "core/tracking/todo_item.h"
#include "core/tracking/todo_list.h"

namespace zelo::completion {

using tracking::TodoTaskEntry;

// At most this many tasks per list (outside the unblocked mode).
inline constexpr int kMaxTodoTasks = 15;
// The title of a list that names none.
inline const QString kDefaultTodoTitle = QStringLiteral("Görev Listesi");

// (clean text, done): leading done, open or symbol-bracket markers and a
// trailing run of done markers removed, the text trimmed. Only the exact
// spellings count ("[Done]" is text).
std::pair<QString, bool> _strip_completion_marker(const QString& text);

// What the parse needs to know of the moment.
struct TodoParseContext {
  bool unblocked_mode = false;  // no task cap
  bool current_list_has_items = false;
  bool system_followup_active = false;
};

struct ParsedTodoList {
  QString title = kDefaultTodoTitle;
  std::vector<TodoTaskEntry> tasks;
  // How many tasks the body held before the cap; set only when it was over.
  int capped_from = 0;
  // A first list that arrived with every task done was made open.
  bool downgraded = false;
  bool any_done() const;
};

ParsedTodoList _parse_todo_content_to_title_and_tasks(const QString& content, const TodoParseContext& context = {});

// The chat warning of a capped list.
QString todo_task_cap_warning(int task_count);

// The chat's preview of several tasks: the first three texts joined by
// ", ", then ", ..." when there are more.
QString todo_tasks_preview(const QStringList& texts);

// Trimmed, white space runs made one blank, fully case-folded.
QString _normalize_todo_task_key(const QString& text);

// The incoming tasks with the done marks of `existing` kept where the two
// lists overlap enough (or a system follow-up runs): an open task whose key
// still has an unused done item of the old list becomes done. Entries with
// empty trimmed text are dropped; order and texts are the incoming ones.
std::vector<TodoTaskEntry> _merge_preserved_todo_completion_state(const std::vector<TodoTaskEntry>& tasks,
                                                                  const std::vector<tracking::TodoItem>& existing,
                                                                  bool system_followup_active);

}  // namespace zelo::completion
