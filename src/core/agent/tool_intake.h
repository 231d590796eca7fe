#pragma once
// The first half of the reply executor: reads one finished model reply,
// finds its tool calls, decides call by call whether each may run under the
// intent policy of the request and under its own guards, and sorts what
// passes into the run's collections. Nothing is written, run or read here;
// the side effects are chat notices, quality counters and, for repeatedly
// refused terminal calls, one warning entry in the history.
//
// The intent question of each call goes to an `IntentToolGate` over the
// executor's turn state; it holds no state, so it answers as the gate the
// terminal tool asks for an approved command.
//
// Threads: the turn's worker thread, inside the executor run.
#include <QString>
#include <functional>
#include <vector>

#include "core/agent/executor_services.h"
#include "core/agent/intent_tool_gate.h"
#include "core/agent/reply_collections.h"
#include "core/intent/intent_policy.h"
#include "core/protocol/tool_call_format.h"

namespace zelo::agent {

// The calls of a reply, prepared: the reply (with close tags added when it
// was not cut), its complete calls, the number of missing close tags and the
// operations salvaged from a cut call.
struct PreparedCalls {
  QString reply;
  std::vector<protocol::RawToolCall> calls;
  int missing = 0;
  std::vector<SearchReplaceOp> salvaged;
};

// Salvages the replacement of a placeholder fill cut by the length limit.
using TruncatedPlaceholderSalvage =
    std::function<std::vector<SearchReplaceOp>(const QString& reply, const std::vector<protocol::RawToolCall>& calls)>;

class ToolIntake {
 public:
  explicit ToolIntake(ExecutorServices services, TruncatedPlaceholderSalvage salvage = {});

  // Warnings only: a long reply without tool calls, several TODO_LIST tags,
  // too many operations.
  void _check_response_limits(const QString& reply);
  PreparedCalls _prepare_atomic_xml_calls(const QString& reply, bool truncated);
  intent::IntentPolicy _get_current_intent_policy() const;
  // True when the policy refuses the tool (reported); `command` is the
  // whole command of a terminal call (the exemption judges all of it).
  // Both answered by the intent gate.
  bool _block_tool_by_intent(const intent::IntentPolicy& policy, const QString& tool, const QString& detail,
                             const QString& command = QString());
  // The per-call pass over the prepared calls.
  void take_calls(const PreparedCalls& prepared, const intent::IntentPolicy& policy, ReplyCollections& out);
  // Stand-alone <TODO_LIST> blocks, task completion records, and the
  // completion message (none for a cut reply).
  void take_standalone_todo_lists(const QString& reply, ReplyCollections& out);
  static void take_task_completions(const QString& reply, ReplyCollections& out);
  static void take_completion_message(const QString& reply, bool truncated, ReplyCollections& out);

  // An ".html" or ".htm" page that opens <html> and closes neither it nor
  // <body>: a cut page that must not replace a file.
  static bool is_truncated_html_page(const QString& path, const QString& content);

 private:
  bool todo_list_allowed();
  void post(const QString& text, const QString& tag) const;

  ExecutorServices s_;
  TruncatedPlaceholderSalvage salvage_;
  IntentToolGate gate_;
};

}  // namespace zelo::agent
