#pragma once
// The model's READ_FILE tool and the follow-ups after reading.
//
// A reply's READ_FILE calls become requests (a path and an optional line
// range). During a validation repair the repair read gate refuses reads
// that do not help the repair (and, when every read of a reply that did
// nothing else was refused, starts a recovery follow-up or stops). Each
// request that is left is then refused, skipped or read:
// - refused (the model is told, through a "[SYSTEM TOOL FAILURE]" entry):
//   a system-location fragment in the path, no open project, a path that
//   leads outside the project (by real path: links are followed), a name
//   two project files share without regard to case, a bare name several
//   files have, and an existing path that cannot be read (a folder, a file
//   over the size limit, no permission) with the gateway's reason;
// - skipped: a file already found missing in this request;
// - missing (only a path that does not exist): a notice and a
//   FILE_NOT_FOUND result, and the path is remembered as missing;
// - read: the whole file or the lines asked for (counted as Python's
//   str.splitlines counts them), cut in the middle to the cap of the
//   selected model's context.
// The results go into the history as "[READ_FILE_RESULT]" entries, the
// read memory (ReadMemory, in AgentState) learns what was read, six
// identical reading replies in a row are a read loop (a discovery
// follow-up during system follow-ups, else the chain stops), and otherwise
// the post-read follow-up starts at once with the reads carried into it.
//
// After the reads: the repair progress credit, the verification-driven
// step (a failed test-and-fix run starts the verification repair, a passed
// one ends the chain for the reply) and the final schedulers (validation
// repair, then remaining tasks), each only while the follow-up slot is
// free.
//
// Paths: the path as the model wrote it when it exists, else its request
// key through the gateway's case-insensitive resolver; every read goes
// through FileManager with the agent's origin.
//
// Threads: the turn's worker thread under the turn lock, except the body
// of the delayed discovery follow-up, which runs on its own continuation
// thread. State lives in AgentState (read memory, turn records); the tool
// keeps none of its own.
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "core/agent/followup_controller.h"
#include "core/turn/read_followup_ports.h"
#include "core/turn/read_memory.h"
#include "core/agent/read_requests.h"
#include "core/agent/read_tool_steps.h"
#include "core/common/result.h"
#include "core/config/host_platform.h"
#include "core/workspace/file_manager.h"

namespace zelo::session {
class ChatHistory;
}
namespace zelo::workspace {
class TurnFileBaseline;
}

namespace zelo::turn {
class AgentState;
class AgentUiPort;
class CompletionServices;
class GuardedPathSet;
class PathKeys;
}

namespace zelo::agent {

class FollowupController;
class TurnQuality;

// Where the reads' bytes come from: the gateway (FileManager, agent
// origin); a test may put faults in front of it.
class ReadSource {
 public:
  virtual ~ReadSource() = default;
  virtual common::Result<QString> read_text(const QString& absolute_path) = 0;
  virtual common::Result<workspace::FileLines> read_lines(const QString& absolute_path, int64_t first,
                                                          int64_t last) = 0;
};

struct ReadToolDeps {
  turn::AgentState* state = nullptr;         // required
  session::ChatHistory* history = nullptr;   // required
  turn::AgentUiPort* ui = nullptr;           // required
  workspace::FileManager* files = nullptr;   // null: no project, every read refused
  turn::CompletionServices* completion = nullptr;  // required
  TurnQuality* quality = nullptr;            // may be null
  FollowupController* followups = nullptr;   // required
  turn::PathKeys* keys = nullptr;            // required
  // The engine's set of paths known to be missing (emptied per request).
  turn::GuardedPathSet* failed_reads = nullptr;  // required
  // The selected model's context length in tokens (from the turn's model
  // mirror); none: the setting ai_context_length.
  std::function<int64_t()> context_tokens;
  turn::ValidationReadRepair* repair = nullptr;       // null: neutral
  turn::RemainingTaskFollowups* remaining = nullptr;  // null: neutral
  ReadSource* source = nullptr;                       // null: FileManager
  // Told of each file the model reads (null: nothing told).
  workspace::TurnFileBaseline* baseline = nullptr;
  config::HostPlatform platform = config::current_host_platform();
};

class ReadTool final : public ReadToolSteps {
 public:
  explicit ReadTool(ReadToolDeps deps);
  ~ReadTool() override;
  ReadTool(const ReadTool&) = delete;
  ReadTool& operator=(const ReadTool&) = delete;

  // --- ReadToolSteps ---
  bool should_ignore_followup_todo_lists() override;
  void run_read_stage(const ReplyCollections& reply) override;
  void handle_verification_driven_followup(const QString& reply_text) override;
  void run_post_operation_followup_schedulers(const QString& reply_text) override;
  void note_read_backed_search_replace_support(const QString& path, const QString& strategy) override;

  // --- the steps, in the executor's order ---
  struct GatedReads {
    std::vector<ReadRequest> requests;  // the reads left
    bool validation_followup_active = false;
    int requested = 0;  // reads asked for
  };
  GatedReads _prepare_validation_followup_read_requests(const std::vector<ReadRequest>& requests);
  // (normalised request, allowed)
  std::pair<ReadRequest, bool> _prepare_followup_read_request(const ReadRequest& request);
  struct ReplyActions {
    bool validation_followup_active = false;
    int requested_read_count = 0;
    int read_files = 0;  // reads left after the gate
    int all_files = 0;
    int search_replace_ops = 0;
    int terminal_commands = 0;
  };
  void _handle_validation_blocked_read_followup(const ReplyActions& reply);
  std::vector<ReadResult> _execute_read_requests(const std::vector<ReadRequest>& requests);
  void _integrate_read_results(const std::vector<ReadResult>& results, bool validation_followup_active);
  void _reset_validation_read_followup_progress(bool validation_followup_active);

  // --- prompts ---
  QString _build_post_read_followup_prompt(const std::vector<ReadResult>& results);
  QString _build_validation_read_block_recovery_prompt(const QString& reason) const;
  QString _build_read_loop_file_discovery_prompt(const QStringList& labels) const;
  bool _schedule_read_loop_file_discovery_followup(const QStringList& labels);

  // --- single rules ---
  void _record_blocked_read_request(const QString& path, const QString& reason);
  bool _is_validation_read_restricted_followup() const;
  // The cap of one read for the selected model.
  int64_t read_cap() const;
  // Sets the follow-up state's carried reads (keys sorted without
  // duplicates; entries normalised, duplicates dropped, order kept).
  void _set_followup_carried_read_files(const QStringList& paths);
  void _set_followup_carried_read_ranges(const std::vector<turn::ReadRangeEntry>& entries);

 private:
  // Where the file of `request` lies: (absolute path, refusal); both
  // empty when it does not exist.
  std::pair<QString, QString> locate(const ReadRequest& request) const;
  void post(const QString& text, const QString& tag) const;
  void append_tool_output(bool from_assistant, const QString& content) const;
  bool unblocked_mode() const;
  turn::ValidationReadRepair& repair() const;
  bool start_followup(const QString& prompt, turn::ContinuationSource source) const;

  ReadToolDeps deps_;
  std::unique_ptr<ReadSource> own_source_;
  std::unique_ptr<turn::ValidationReadRepair> own_repair_;
  std::unique_ptr<turn::RemainingTaskFollowups> own_remaining_;
};

}  // namespace zelo::agent
