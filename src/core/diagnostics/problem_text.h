#pragma once
// The texts made from Problems rows: the two lines a row is drawn with, the
// list as the model's turn reads it, and the request that "Send" puts into
// the chat input. Pure functions.
#include <QString>
#include <optional>

#include "core/diagnostics/problem_entry.h"

namespace zelo::diagnostics {

// The severity trimmed, "ERROR" when empty.
QString effective_severity(const ProblemEntry& entry);
// "{severity}: {message}", both trimmed.
QString problem_head_text(const ProblemEntry& entry);
// "  File: {file}:{line}" ("  File: {file}" for line 0); empty without a file.
QString problem_file_text(const ProblemEntry& entry);
// Rows with a file get a "Send" button unless they are INFO.
bool problem_has_send_button(const ProblemEntry& entry);

// The list for the model: one line per row, at most `max_items` (at least
// 1), "- {head} — {message}" where the head is the severity, "[source]" and
// the place; a last line "- ... and {n} more" for rows left out. "" for no
// rows.
QString problems_text_for_ai(const ProblemList& rows, int max_items = 20);

// The request "Send" puts into the chat input for `entry`. `file_text` is
// the file as stored on disk (none when it could not be read): two lines
// either side of the row's line go into a fenced context block. A file
// inside `project_root` is named relative to it, as the model names project
// files; a file outside keeps its full path.
QString problem_chat_payload(const ProblemEntry& entry, const std::optional<QString>& file_text,
                             const std::optional<QString>& project_root = std::nullopt);

}  // namespace zelo::diagnostics
