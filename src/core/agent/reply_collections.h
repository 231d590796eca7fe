#pragma once
// What the reply executor collects from one finished model reply before it
// acts: the files to write, the search/replace operations, the terminal
// commands, the read requests, the todo list texts, the announced task
// completions, the tool calls the intent policy refused and the completion
// message. Filled by the tool intake and the plain-text forms, carried out
// by the executor; gone when the run ends. Plain records, one thread.
#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

#include "core/agent/write_file_batch.h"
#include "core/protocol/task_completion_record.h"
#include "core/protocol/tool_params.h"

namespace zelo::agent {

// One search/replace request: the values of the call (trimmed, CDATA
// wrapper off, Base64 decoded, aliases read).
struct SearchReplaceOp {
  QString file_path;
  QString search;
  QString replace;
  bool operator==(const SearchReplaceOp&) const = default;
};

// A tool call the intent policy refused: the upper-case tool name and the
// file path or the first 120 characters of the command.
struct IntentRefusal {
  QString tool;
  QString detail;
  bool operator==(const IntentRefusal&) const = default;
};

struct ReplyCollections {
  WriteFileBatch files;
  std::vector<SearchReplaceOp> ops;
  QStringList terminal_commands;
  // The READ_FILE calls' parameters, in reply order (the read tool turns
  // them into its requests).
  std::vector<protocol::ToolParams> read_requests;
  QStringList todo_lists;
  std::vector<protocol::TaskCompletionRecord> completions;
  std::vector<IntentRefusal> refusals;
  std::optional<QString> completion_message;

  // Whether anything runnable was collected (writes, edits, commands,
  // reads or todo lists).
  bool has_actions() const {
    return !files.empty() || !ops.empty() || !terminal_commands.isEmpty() || !read_requests.empty() ||
           !todo_lists.isEmpty();
  }
};

}  // namespace zelo::agent
