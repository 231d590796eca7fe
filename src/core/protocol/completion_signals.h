#pragma once
// Completion signals of a model reply and the analysis of a reply that was
// cut off:
//  - task completions: <TASK_COMPLETED index="2">text</TASK_COMPLETED>, the
//    square-bracket twin [TASK_COMPLETED]...[/TASK_COMPLETED], and both
//    without a closer (the text then ends at the line end);
//  - the all-tasks signal <ALL_TASKS_COMPLETED> / [ALL_TASKS_COMPLETED], with
//    an optional message up to its closer;
//  - the last tool call that never closed;
//  - unfilled placeholder comments (/* X_PLACEHOLDER */, "# X_PLACEHOLDER"
//    lines, <!-- X_PLACEHOLDER --> / <!-- X_CONTENT -->) left in written files.
// Pure functions; file reads go through the caller's callback.
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "core/protocol/task_completion_record.h"
#include "core/protocol/tool_params.h"

namespace zelo::protocol {

// Reads a file by the name the caller gave; nothing when it cannot be read.
// An exception thrown by the callback skips that file.
using FileReader = std::function<std::optional<QString>(const QString&)>;

// The last unclosed call of a reply.
struct IncompleteToolCallInfo {
  QString tool_name;  // upper case
  ToolParams params;  // lenient form, trimmed, not decoded
  std::optional<QString> file_path;  // only when non-empty
  QStringList placeholder_names;     // from search, replace, content; may be empty
};

// Closed forms first (in reply order), then unclosed forms that lie inside no
// closed one; empty bodies are left out, repeats are kept.
std::vector<TaskCompletionRecord> extract_explicit_task_completion_records(const QString& full_response);
// The texts of the records above.
QStringList extract_explicit_task_completions(const QString& full_response);
// The index attribute read from a tag's attribute text: an integer >= 1, or
// nothing.
std::optional<int> _parse_task_completed_index(const QString& attrs_blob);

// Nothing when the reply holds no all-tasks signal; otherwise the message of
// the first one, trimmed (empty for the bare forms).
std::optional<QString> extract_all_tasks_completed_message(const QString& full_response);

// The last call opener that no closer follows, when openers outnumber
// closers; nothing otherwise.
std::optional<IncompleteToolCallInfo> extract_incomplete_tool_call(const QString& full_response);

// Entries "{filename}: {placeholder_name}" for every placeholder comment still
// standing in the given files, in the order of the files.
QStringList collect_unfilled_placeholders(const QStringList& written_files, const FileReader& read_file);

// True when the file holds more than placeholder comments: block
// placeholders are discounted in js, py, ts, css, jsx and tsx files, hash
// placeholder lines in py files. The extension may be given with or without
// its dot.
bool _has_substantive_non_placeholder_code_content(const QString& content, const QString& extension);

// (true, {}) when no placeholder is unfilled, else (false, entries).
std::pair<bool, QStringList> can_accept_completion_signal(const QStringList& written_files, const FileReader& read_file);

// Whether a placeholder continuation is due: never at the limit, never when
// the reply signals completion and nothing is unfilled; otherwise when any
// entry was found.
std::pair<bool, QStringList> should_schedule_placeholder_continuation(const QString& full_response,
                                                                      const QStringList& written_files,
                                                                      const FileReader& read_file,
                                                                      int continuation_count,
                                                                      int max_continuations = 12);

}  // namespace zelo::protocol
