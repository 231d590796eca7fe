#pragma once
// The reply executor: carries out every tool call of a model reply.
//
// While the reply streams, each WRITE_FILE whose closing tag has arrived is
// written at once (files appear while the model still talks, and a reply
// that is cut later still leaves its finished files). When the reply has
// ended, one run executes its calls in a fixed order: response limits,
// sanitising, call preparation and intake (intent gate, guards), the todo,
// completion and plain-text forms (which may abort the run before anything
// is written), the writes, the search/replace operations, the explorer
// refresh, validation and todo processing, terminal commands, reads, the
// follow-up schedulers, and the opening of the last file changed.
//
// Nothing is ever written outside the project: every path goes through the
// file gateway's containment (links resolved, components compared), and a
// path it cannot place inside the root is refused with a notice. A file
// already written in the task is not written again unless the validation
// asks for it; every refusal, skip and miss is told in the chat, and those
// the model must know of reach it as tool output.
//
// A file written while the reply streams asks for the explorer refresh and
// becomes the file opened after the run, as the run's own writes do.
//
// Threads: both entry points run on the turn's worker thread under the turn
// lock. Chat lines, the explorer refresh and the file opening are posted
// through AgentUiPort; history entries are appended directly. An error
// that escapes a stage ends the run (the turn reports it); stages already
// done stay done.
#include <QString>

#include "core/agent/executor_services.h"
#include "core/turn/path_keys.h"
#include "core/agent/plain_text_tool_forms.h"
#include "core/agent/reply_executor.h"
#include "core/agent/search_replace_applier.h"
#include "core/agent/tool_intake.h"

namespace zelo::agent {

class AtomicReplyExecutor final : public ReplyExecutor {
 public:
  explicit AtomicReplyExecutor(ExecutorServices services, TruncatedPlaceholderSalvage salvage = {});

  void begin_reply() override;
  void execute_streaming_write_file(const protocol::StreamedToolCall& call) override;
  void execute_atomic_file_operations(const QString& reply, bool truncated) override;

  ToolIntake& intake() { return intake_; }
  SearchReplaceApplier& applier() { return applier_; }

 private:
  turn::WriteTarget write_target(const QString& path) const;
  QString absolute_in_project(const QString& path) const;
  // Whether `path` names an existing file (or anything) in the project.
  bool file_exists_in_project(const QString& path) const;
  // Notes that a write created `path` now.
  void record_created(const QString& path) const;
  void write_batch(const ReplyCollections& calls);
  void apply_search_replace(ReplyCollections& calls);
  void run_completion_stage(ReplyCollections& calls);
  void post(const QString& text, const QString& tag) const;

  ExecutorServices s_;
  ToolIntake intake_;
  PlainTextToolForms forms_;
  SearchReplaceApplier applier_;
  // Set by the writes of one reply, streamed or run; the run refreshes the
  // explorer and opens the file, then forgets both.
  QString last_modified_file_;
  bool refresh_explorer_ = false;
};

}  // namespace zelo::agent
