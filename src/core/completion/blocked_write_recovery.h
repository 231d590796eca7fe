#pragma once
// What follows a refused write. The writer (the reply executor) raises the
// blocked-progress count, shows "⛔ WRITE_FILE engellendi: …" and appends the
// "[SYSTEM TOOL FAILURE]" entry the model reads; this class keeps the rest:
//
// - the last refused WRITE_FILE of the request (BlockedWriteRecord), stored
//   before the history entry is written so that its "Required correction:"
//   section names this refusal, and the "BLOCKED WRITE RECOVERY:" section
//   every later follow-up prompt of the request carries (built from the
//   record, the repair working set and the file views; the validation
//   repair's prompts read it, never the other way round);
// - the feeding of the reason to the intent violation tracker;
// - the single-file rewrite of the active rewrite target during a
//   validation repair (through the repair ports);
// - the required-file retry: a refused page, stylesheet or script of a
//   multi-page request that is still missing gets a follow-up "Continue."
//   turn after 1000 ms through the turn's follow-up slot, at most twice per
//   file and reason for the life of the agent (across requests too); the
//   PHP reasons that need a rewrite of the file itself are skipped with a
//   chat line;
// - the SEARCH_REPLACE miss counts during a validation repair (the second
//   miss on a file makes it the rewrite target; a successful write clears
//   both);
// - the fixed "FILE TARGETING DISCIPLINE:" section.
//
// Threads: the turn's worker thread (executing or streaming a reply) and
// the follow-up's thread; the record and the retry counts are under one
// lock, chat lines go through AgentUiPort in order. Nothing here throws:
// failures of the rewrite and retry scheduling are logged.
#include <QString>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>

namespace zelo::turn {
class AgentState;
class AgentUiPort;
class FollowupPort;
}
namespace zelo::common {
class StopEvent;
}
namespace zelo::workspace {
class FileManager;
}

namespace zelo::completion {

class RepairFileViews;
class RequestValidation;

// The last refused WRITE_FILE of the current request.
struct BlockedWriteRecord {
  QString file;    // trimmed; "?" when the writer gave none
  QString reason;  // trimmed; "WRITE_FILE blocked." when none; empty: no refusal yet
  bool operator==(const BlockedWriteRecord&) const = default;
};

struct BlockedWriteRecoveryDeps {
  turn::AgentState* state = nullptr;
  workspace::FileManager* files = nullptr;  // may be null: every file missing
  turn::AgentUiPort* ui = nullptr;          // may be null: no chat lines
  turn::FollowupPort* followups = nullptr;  // may be null: no retry
  RequestValidation* validation = nullptr;
  // The engine's stop event, cleared before a retry turn; may be null.
  common::StopEvent* engine_stop = nullptr;
  // The unblocked mode; empty reads the setting.
  std::function<bool()> unblocked_mode;
  // Whether a validation-repair follow-up runs.
  std::function<bool()> validation_repair_followup_active;
  // The validation repair's answers (empty: none): whether a file is the
  // active rewrite target, and the single-file rewrite.
  std::function<bool(const QString& path)> is_active_validation_rewrite_target;
  std::function<void(const QString& path, const QString& trigger)> schedule_validation_single_file_rewrite;
};

class BlockedWriteRecovery {
 public:
  explicit BlockedWriteRecovery(BlockedWriteRecoveryDeps deps);
  // The turn's follow-ups, when they are built after this: the retry's
  // prompt is the task follow-up prompt, whose sections come from the gates
  // that hold this recovery (its own section among them).
  void attach_followups(turn::FollowupPort* followups) { deps_.followups = followups; }
  // The files as the repair sections show them (null: the recovery section
  // has no structured repair context). The views read the shared state
  // only, never the validation repair, which reads this section in turn.
  void attach_repair_views(const RepairFileViews* views) { repair_views_ = views; }

  // --- recording ---
  // Step one of a refused WRITE_FILE: the record (before the history entry).
  void remember_blocked_write(const QString& path, const QString& reason);
  // The steps after the history entry: the violation tracker, the
  // single-file rewrite, the required-file retry.
  void after_blocked_write_request(const QString& path, const QString& reason);
  // A refused SEARCH_REPLACE: the violation tracker only.
  void after_blocked_search_replace_request(const QString& path, const QString& reason);
  BlockedWriteRecord last_blocked_write() const;

  // --- sections ---
  QString _build_blocked_write_recovery_hint(bool include_header = true) const;
  static QString _build_exact_relative_path_guidance();

  // --- required-file retry ---
  static QString _normalize_retry_block_reason(const QString& reason);
  static bool _should_skip_required_retry_for_reason(const QString& reason);
  bool _should_retry_blocked_required_file(const QString& path, const QString& reason = QString()) const;
  QString _build_blocked_required_file_retry_prompt(const QString& path, const QString& reason) const;
  bool _schedule_blocked_required_file_retry(const QString& path, const QString& reason);
  // Retries scheduled for request key + "|" + normalised reason.
  int retry_attempts(const QString& path, const QString& reason) const;

  // --- search/replace misses during a validation repair ---
  int _record_validation_search_replace_failure(const QString& path);
  void _clear_validation_search_replace_failure(const QString& path);

 private:
  bool unblocked() const;
  bool repair_followup_active() const;
  QString retry_key(const QString& path, const QString& reason) const;
  void chat(const QString& text, const QString& tag) const;

  BlockedWriteRecoveryDeps deps_;
  const RepairFileViews* repair_views_ = nullptr;
  mutable std::mutex mutex_;
  uint64_t record_generation_ = 0;  // the request the record belongs to
  BlockedWriteRecord record_;
  // Lives as long as the agent: never emptied by a new request.
  std::map<QString, int> retry_attempts_;
};

}  // namespace zelo::completion
