#pragma once
// The per-turn bookkeeping of the agent loop and its owner.
//
// The main window owns one TurnStateHost. It holds the three turn records
// (TurnRuntimeState, FollowupState, ValidationRepairState) and the shared
// CompletionTurnState, and offers the plain attributes that the window,
// the turn engine and the repair logic read, under their fixed names. Those
// attributes are read from the records themselves, so each always equals its
// field; the map and the set are handed out as copies.
//
// The records are written from the UI thread (the send road, verification
// status from terminal output) and from the running turn's worker thread, so
// the host guards them with one lock. Every function below is one locked
// read-modify-write; the records are only changed through them.
#include <QSet>
#include <QString>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "core/tracking/completion_turn_state.h"
#include "core/tracking/followup_state.h"
#include "core/tracking/turn_runtime_state.h"
#include "core/tracking/validation_repair_state.h"

namespace zelo::tracking {

class TurnStateHost {
 public:
  TurnStateHost() = default;
  TurnStateHost(const TurnStateHost&) = delete;
  TurnStateHost& operator=(const TurnStateHost&) = delete;

  // The records, as copies; no value until the first ensure or sync.
  std::optional<TurnRuntimeState> _turn_runtime_state() const;
  std::optional<FollowupState> _followup_state() const;
  std::optional<ValidationRepairState> _validation_repair_state() const;

  // The shared completion record; a cleared one is created when none is set.
  std::shared_ptr<CompletionTurnState> _completion_turn_state() const;
  // Replaces the completion record; the turn record adopts it at once, so the
  // two stay one object. A null pointer installs a new cleared record.
  void set_completion_turn_state(std::shared_ptr<CompletionTurnState> state);

  // Mirrors of TurnRuntimeState.
  int64_t _last_verification_generation() const;
  QString _last_verification_status() const;
  QString _last_verification_command() const;
  int _accepted_no_change_task_completions() const;
  bool _completion_signal_presync_active() const;

  // Mirrors of FollowupState.
  bool _current_is_system_followup() const;
  std::optional<QString> _current_followup_type() const;
  QString _followup_locked_target_file() const;

  // Mirrors of ValidationRepairState.
  int _validation_repair_attempts() const;
  QString _last_validation_issue_signature() const;
  int _last_validation_blocker_count() const;
  int64_t _last_validation_completed_generation() const;
  std::map<QString, int> _validation_sr_failure_counts() const;  // a copy
  QString _last_validation_rewrite_target() const;
  QString _last_validation_repair_combo() const;
  int _validation_repair_combo_repeats() const;
  int _validation_read_only_turns() const;
  QSet<QString> _validation_read_files_seen() const;  // a copy
  QString _last_validation_read_block_reason() const;
  int _validation_read_block_recovery_attempts() const;

  // The window's file-change counter: raised by at least 1 for every file
  // change the agent makes; the verification and validation generations are
  // values of it.
  int64_t _file_change_generation() const;
  int64_t raise_file_change_generation(int64_t by = 1);
  void reset_file_change_generation();

 private:
  friend struct TurnStateAccess;

  mutable std::mutex mutex_;
  std::optional<TurnRuntimeState> turn_runtime_state_;
  mutable std::shared_ptr<CompletionTurnState> completion_turn_state_;
  std::optional<FollowupState> followup_state_;
  std::optional<ValidationRepairState> validation_repair_state_;
  int64_t file_change_generation_ = 0;
};

// The records in place are returned as they are; a missing one is built with
// its defaults and stored. Each result is a copy of the stored record.
TurnRuntimeState ensure_turn_runtime_state(TurnStateHost& host);
FollowupState ensure_followup_state(TurnStateHost& host);
ValidationRepairState ensure_validation_repair_state(TurnStateHost& host);

// Stores the given record (or the ensured one) on the host and answers it.
// The turn record's completion_state becomes the host's completion record.
TurnRuntimeState sync_turn_runtime_state(TurnStateHost& host, std::optional<TurnRuntimeState> record = std::nullopt);
FollowupState sync_followup_state(TurnStateHost& host, std::optional<FollowupState> record = std::nullopt);
ValidationRepairState sync_validation_repair_state(TurnStateHost& host,
                                                   std::optional<ValidationRepairState> record = std::nullopt);

// Changes fields of a record by hand in one locked step, then stores it. The
// function must not call back into the host.
FollowupState update_followup_state(TurnStateHost& host, const std::function<void(FollowupState&)>& change);
ValidationRepairState update_validation_repair_state(TurnStateHost& host,
                                                     const std::function<void(ValidationRepairState&)>& change);

TurnRuntimeState reset_turn_runtime_state(TurnStateHost& host, bool reset_completion = false);
TurnRuntimeState reset_turn_completion_tracking(TurnStateHost& host);
// The count becomes max(0, count + amount); answers the new count.
int add_accepted_no_change_task_completions(TurnStateHost& host, int amount);
bool set_completion_signal_presync_active(TurnStateHost& host, bool active);

// No status stores empty text; the command and the generation are kept when
// not given.
TurnRuntimeState set_verification_state(TurnStateHost& host, const std::optional<QString>& status,
                                        const std::optional<QString>& command = std::nullopt,
                                        std::optional<int64_t> generation = std::nullopt);

ValidationRepairState reset_validation_repair_state(TurnStateHost& host, int64_t completed_generation = 0);

ValidationRepairState reset_validation_read_state(TurnStateHost& host, const QString& block_reason = QString(),
                                                  bool keep_recovery_attempts = false);
QString set_validation_read_block_reason(TurnStateHost& host, const QString& reason);
int increment_validation_read_only_turns(TurnStateHost& host);
int increment_validation_read_block_recovery_attempts(TurnStateHost& host);
// Stores the path trimmed and lower-cased, and answers it.
QString set_validation_rewrite_target(TurnStateHost& host, const QString& file_path);

}  // namespace zelo::tracking
