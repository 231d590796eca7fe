/*
 * Forwards the executor's terminal steps to the terminal tool; two pass straight through, while
 * the third first reduces the collected reply to a small summary of counts and flags.
 */
#include "core/agent/terminal_tool_steps_adapter.h"

#include "core/agent/reply_collections.h"
#include "core/agent/terminal_tool.h"

namespace zelo::agent {

void TerminalToolStepsAdapter::track_setcontent_files_from_command(const QString& command) {
  tool_._track_setcontent_files_from_command(command);
}

void TerminalToolStepsAdapter::process_terminal_commands(const QStringList& commands) {
  tool_._process_terminal_commands(commands);
}

void TerminalToolStepsAdapter::handle_terminal_only_followup(const ReplyCollections& reply) {
  TerminalReplySummary summary;
  summary.terminal_commands = reply.terminal_commands;
  summary.write_files = static_cast<int>(reply.files.size());
  summary.search_replace_ops = static_cast<int>(reply.ops.size());
  summary.read_files = static_cast<int>(reply.read_requests.size());
  summary.has_todo_list = !reply.todo_lists.isEmpty();
  summary.has_completion_message = reply.completion_message.has_value();
  tool_._handle_terminal_only_followup(summary);
}

}  // namespace zelo::agent
