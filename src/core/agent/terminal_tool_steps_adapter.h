#pragma once
// The reply executor's terminal steps served by the terminal tool: the
// accepted commands, the files they write, and the follow-up of a reply
// that only ran commands (its counts taken from what the run collected).
#include "core/agent/terminal_tool_steps.h"

namespace zelo::agent {

class TerminalTool;

class TerminalToolStepsAdapter final : public TerminalToolSteps {
 public:
  // `tool` must outlive this.
  explicit TerminalToolStepsAdapter(TerminalTool& tool) : tool_(tool) {}

  void track_setcontent_files_from_command(const QString& command) override;
  void process_terminal_commands(const QStringList& commands) override;
  void handle_terminal_only_followup(const ReplyCollections& reply) override;

 private:
  TerminalTool& tool_;
};

}  // namespace zelo::agent
