#pragma once
// Where the turn hands the tool calls of a reply: the WRITE_FILE calls that
// complete while the reply streams, and the whole reply once it has ended.
// AtomicReplyExecutor implements it; NullReplyExecutor runs nothing.
//
// Threads: both are called on the turn's worker thread, under the turn lock.
// Failures are the executor's to report; what escapes
// execute_atomic_file_operations ends the turn as an error.
#include <QString>

#include "core/protocol/streamed_tool_call.h"

namespace zelo::agent {

class ReplyExecutor {
 public:
  virtual ~ReplyExecutor() = default;
  // Before a reply streams: what the previous reply asked of the window
  // (the explorer refresh, the file to open) is forgotten.
  virtual void begin_reply() {}
  // A WRITE_FILE call whose closing tag has arrived while the reply streams
  // (from the reply as the model wrote it).
  virtual void execute_streaming_write_file(const protocol::StreamedToolCall& call) = 0;
  // The tool calls of a finished reply (thoughts included), as the model
  // wrote it: unmasked (ChatStreamChunk::text_for_project_files), so whatever the executor
  // shows or sends on of it, it masks; `truncated` when the reply was cut or
  // stopped.
  virtual void execute_atomic_file_operations(const QString& reply, bool truncated) = 0;
};

class NullReplyExecutor final : public ReplyExecutor {
 public:
  void execute_streaming_write_file(const protocol::StreamedToolCall&) override {}
  void execute_atomic_file_operations(const QString&, bool) override {}
};

}  // namespace zelo::agent
