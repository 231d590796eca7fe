#pragma once
// Making the best of a reply that ended inside a tool call (the model's
// output limit, or the smart cut-off): the tail its continuation quotes,
// the hint that closes the continuation prompt, the partial save of a cut
// WRITE_FILE of a new file, the salvage of a cut placeholder fill, whether
// the continuation should rather go to the next task, and the notice when
// the continuation limit is reached.
//
// The partial save writes only through the file gateway (confined to the
// project, atomic, links refused), never replaces a file that exists (also
// when it exists under another letter case), and never saves PHP. A cut
// that names a path outside the project saves nothing.
//
// Threads: the tail, the hint and the partial save run on the turn's worker
// thread while the stream is cut; the salvage inside the reply executor on
// the same thread; the remaining-task preference on a continuation thread.
// State lives in AgentState (attempt counts, recovered files, written
// files); nothing here is kept between calls. Nothing throws.
#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

#include "core/agent/cutoff_ports.h"
#include "core/agent/executor_services.h"
#include "core/agent/reply_collections.h"
#include "core/protocol/tool_call_format.h"

namespace zelo::agent {

class TruncationRecovery {
 public:
  // `services.files` may be null (nothing is saved, nothing exists).
  TruncationRecovery(ExecutorServices services, CutoffPorts ports);

  // The text the continuation prompt quotes between its tail markers.
  static QString _build_truncation_response_tail(const QString& full_response);
  // The hint appended last to the continuation prompt (may be empty); may
  // save the cut file, from `written` (the reply as the model wrote it,
  // before the engine's mask) when given, else from `full_response`.
  QString _build_truncation_next_hint(const QString& full_response,
                                      const std::optional<QString>& written = std::nullopt);
  // The saved path, or nothing.
  std::optional<QString> _handle_truncated_write_file(const QString& full_response);
  // The placeholder fills of cut SEARCH_REPLACE calls, completed so that
  // they can be applied first among the reply's edits.
  std::vector<SearchReplaceOp> _salvage_truncated_placeholder(const QString& full_response,
                                                              const std::vector<protocol::RawToolCall>& complete_calls);
  // True when the continuation should send the model to the next task
  // instead of quoting its cut output.
  bool _should_prefer_remaining_task_followup_after_truncation(const QStringList& completed_files,
                                                               const std::optional<QString>& incomplete_file) const;
  void _handle_max_continuation_stop();

  // The file_path of every complete WRITE_FILE call (strict parameter),
  // trimmed, in reply order.
  static QStringList completed_write_file_paths(const QString& full_response);
  // Completes a cut CSS or script text: cut after its last "}" or ";" when
  // that lies beyond the middle, then open braces closed.
  static QString complete_cut_code(const QString& text);

 private:
  // Whether the path names a file: written in this request, or on disk
  // (without regard to letter case).
  bool file_exists(const QString& path) const;
  std::optional<QString> existing_path(const QString& path) const;
  QString next_tool(const turn::NextTaskInfo& task) const;
  void post(const QString& text, const QString& tag) const;

  ExecutorServices s_;
  CutoffPorts ports_;
};

}  // namespace zelo::agent
