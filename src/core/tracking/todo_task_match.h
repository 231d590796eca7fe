#pragma once
// Matching a model's completion announcement to an item of the todo list,
// in two directions: the open item it completes, and the completed item it
// merely repeats. A valid index decides first, then the file names the text
// mentions; only a text without file names is matched by wording.
#include <QSet>
#include <QString>
#include <optional>
#include <vector>

#include "core/tracking/todo_item.h"

namespace zelo::tracking {

// File names (with folder prefixes and as base names) mentioned in the text,
// lower-cased; empty for empty text.
QSet<QString> extract_todo_task_filenames(const QString& text);

// The 1-based index of a completion tag as written; text that is not a whole
// number counts as 0 (no index).
int parse_todo_index(const QString& index_text);

// The open item the announcement completes, or null. The result points into
// `items`.
const TodoItem* find_incomplete_todo_task_match(const std::vector<TodoItem>& items, const QString& text,
                                                std::optional<int> index = std::nullopt);
// The completed item the announcement repeats, or null. Never decided by
// similarity.
const TodoItem* find_completed_todo_task_match(const std::vector<TodoItem>& items, const QString& text,
                                               std::optional<int> index = std::nullopt);

}  // namespace zelo::tracking
