/*
 * Keeps the turn, follow-up and validation records of a host consistent under one mutex. The free
 * functions lock through TurnStateAccess, let an ensure helper create the record if it is missing,
 * change it in place and return a copy or the new value. The getters only read: a missing record
 * shows as its default field and is not created. The completion record is the exception to plain
 * copying, because the host and the turn record hold the same object by pointer, and each path
 * that replaces one pointer also sets the other.
 */
#include "core/tracking/turn_state_host.h"

#include <algorithm>

#include "core/common/text_utils.h"

namespace zelo::tracking {

namespace {
// Gives differently typed spellings of a path one form: " Src/App.PY " becomes "src/app.py".
// Separators are left as they are.
QString normalised_path(const QString& path) { return common::py_lower(common::py_strip(path)); }
}  // namespace

// The locked operations on the host's records. Every helper expects the
// host's lock to be held.
struct TurnStateAccess {
  // The returned lock must be kept in a named variable. As a discarded temporary it would unlock
  // at the end of the statement, before the record is touched.
  static std::unique_lock<std::mutex> lock(const TurnStateHost& host) { return std::unique_lock(host.mutex_); }

  // Creates the completion record on first use. It can do so on a const host because the pointer
  // is a mutable member, which lets the const getter share this path.
  static const std::shared_ptr<CompletionTurnState>& completion(const TurnStateHost& host) {
    if (!host.completion_turn_state_) host.completion_turn_state_ = std::make_shared<CompletionTurnState>();
    return host.completion_turn_state_;
  }

  // Replaces the whole turn record and makes its completion record the host's one. A record that
  // comes without one gets a new one, which then also replaces the record the host held before.
  static TurnRuntimeState& store_turn(TurnStateHost& host, TurnRuntimeState record) {
    if (!record.completion_state) record.completion_state = std::make_shared<CompletionTurnState>();
    host.turn_runtime_state_ = std::move(record);
    // Taken from the stored record, because the argument was moved from on the line above and its
    // pointer is now null.
    host.completion_turn_state_ = host.turn_runtime_state_->completion_state;
    return *host.turn_runtime_state_;
  }

  // Returns the stored turn record, built around the host's completion record if it did not exist.
  // The reference points into the host, so it may be used only while the lock is held.
  static TurnRuntimeState& ensure_turn(TurnStateHost& host) {
    const std::shared_ptr<CompletionTurnState> state = completion(host);
    if (host.turn_runtime_state_) {
      // A replaced completion record is adopted by the turn record.
      if (host.turn_runtime_state_->completion_state != state) host.turn_runtime_state_->completion_state = state;
      return *host.turn_runtime_state_;
    }
    TurnRuntimeState record;
    record.completion_state = state;
    return store_turn(host, std::move(record));
  }

  // A missing record is stored with its defaults. As with the turn record, the reference is good
  // only under the lock.
  static FollowupState& ensure_followup(TurnStateHost& host) {
    if (!host.followup_state_) host.followup_state_ = FollowupState{};
    return *host.followup_state_;
  }

  static ValidationRepairState& ensure_validation(TurnStateHost& host) {
    if (!host.validation_repair_state_) host.validation_repair_state_ = ValidationRepairState{};
    return *host.validation_repair_state_;
  }

  // These two hand out the optional itself rather than the record, so that a sync can assign a
  // whole record whether or not one was there.
  static std::optional<FollowupState>& followup(TurnStateHost& host) { return host.followup_state_; }
  static std::optional<ValidationRepairState>& validation(TurnStateHost& host) {
    return host.validation_repair_state_;
  }
};

// ---- TurnStateHost: records and mirrors -----------------------------------

namespace {

// Reads one field of a record under the host's lock, or the default when the
// record is not there yet.
template <typename Record, typename Field>
Field read_field(std::mutex& mutex, const std::optional<Record>& record, Field Record::*field) {
  // Takes the mutex itself, so it must not be called from code that already holds the host's lock:
  // a std::mutex cannot be locked twice by one thread.
  std::lock_guard lock(mutex);
  // The field is returned by value, so the copy is finished before the lock is released and before
  // the temporary default record goes away.
  return record ? (*record).*field : Record{}.*field;
}

}  // namespace

// The copy is independent of the host except for completion_state, which still points to the
// shared completion record.
std::optional<TurnRuntimeState> TurnStateHost::_turn_runtime_state() const {
  std::lock_guard lock(mutex_);
  return turn_runtime_state_;
}

std::optional<FollowupState> TurnStateHost::_followup_state() const {
  std::lock_guard lock(mutex_);
  return followup_state_;
}

std::optional<ValidationRepairState> TurnStateHost::_validation_repair_state() const {
  std::lock_guard lock(mutex_);
  return validation_repair_state_;
}

// The lock covers finding or creating the record. The caller receives the shared object itself, so
// changes made through the pointer are seen by the host and the turn record.
std::shared_ptr<CompletionTurnState> TurnStateHost::_completion_turn_state() const {
  std::lock_guard lock(mutex_);
  return TurnStateAccess::completion(*this);
}

void TurnStateHost::set_completion_turn_state(std::shared_ptr<CompletionTurnState> state) {
  std::lock_guard lock(mutex_);
  completion_turn_state_ = state ? std::move(state) : std::make_shared<CompletionTurnState>();
  // Without this step the turn record would keep the old object until the next ensure_turn call
  // repaired the link.
  if (turn_runtime_state_) turn_runtime_state_->completion_state = completion_turn_state_;
}

// Each of these getters locks separately, so two calls in a row may see different states. Code
// that needs several fields from the same moment should take the record copy from
// _turn_runtime_state() instead.
int64_t TurnStateHost::_last_verification_generation() const {
  return read_field(mutex_, turn_runtime_state_, &TurnRuntimeState::verification_generation);
}
QString TurnStateHost::_last_verification_status() const {
  return read_field(mutex_, turn_runtime_state_, &TurnRuntimeState::verification_status);
}
QString TurnStateHost::_last_verification_command() const {
  return read_field(mutex_, turn_runtime_state_, &TurnRuntimeState::verification_command);
}
int TurnStateHost::_accepted_no_change_task_completions() const {
  return read_field(mutex_, turn_runtime_state_, &TurnRuntimeState::accepted_no_change_task_completions);
}
bool TurnStateHost::_completion_signal_presync_active() const {
  return read_field(mutex_, turn_runtime_state_, &TurnRuntimeState::completion_signal_presync_active);
}

bool TurnStateHost::_current_is_system_followup() const {
  return read_field(mutex_, followup_state_, &FollowupState::is_system);
}
std::optional<QString> TurnStateHost::_current_followup_type() const {
  return read_field(mutex_, followup_state_, &FollowupState::followup_type);
}
QString TurnStateHost::_followup_locked_target_file() const {
  return read_field(mutex_, followup_state_, &FollowupState::locked_target_file);
}

int TurnStateHost::_validation_repair_attempts() const {
  return read_field(mutex_, validation_repair_state_, &ValidationRepairState::repair_attempts);
}
QString TurnStateHost::_last_validation_issue_signature() const {
  return read_field(mutex_, validation_repair_state_, &ValidationRepairState::last_issue_signature);
}
int TurnStateHost::_last_validation_blocker_count() const {
  return read_field(mutex_, validation_repair_state_, &ValidationRepairState::last_blocker_count);
}
int64_t TurnStateHost::_last_validation_completed_generation() const {
  return read_field(mutex_, validation_repair_state_, &ValidationRepairState::last_completed_generation);
}
// The whole map is copied under the lock, so the caller can iterate over it while another thread
// records further failures.
std::map<QString, int> TurnStateHost::_validation_sr_failure_counts() const {
  return read_field(mutex_, validation_repair_state_, &ValidationRepairState::search_replace_failure_counts);
}
QString TurnStateHost::_last_validation_rewrite_target() const {
  return read_field(mutex_, validation_repair_state_, &ValidationRepairState::rewrite_target);
}
QString TurnStateHost::_last_validation_repair_combo() const {
  return read_field(mutex_, validation_repair_state_, &ValidationRepairState::repair_combo_key);
}
int TurnStateHost::_validation_repair_combo_repeats() const {
  return read_field(mutex_, validation_repair_state_, &ValidationRepairState::repair_combo_repeats);
}
int TurnStateHost::_validation_read_only_turns() const {
  return read_field(mutex_, validation_repair_state_, &ValidationRepairState::read_only_turns);
}
QSet<QString> TurnStateHost::_validation_read_files_seen() const {
  return read_field(mutex_, validation_repair_state_, &ValidationRepairState::read_files_seen);
}
QString TurnStateHost::_last_validation_read_block_reason() const {
  return read_field(mutex_, validation_repair_state_, &ValidationRepairState::last_read_block_reason);
}
int TurnStateHost::_validation_read_block_recovery_attempts() const {
  return read_field(mutex_, validation_repair_state_, &ValidationRepairState::read_block_recovery_attempts);
}

int64_t TurnStateHost::_file_change_generation() const {
  std::lock_guard lock(mutex_);
  return file_change_generation_;
}

int64_t TurnStateHost::raise_file_change_generation(int64_t by) {
  std::lock_guard lock(mutex_);
  // The counter moves forward even for a zero or negative step: from 4, a step of 0 or -3 gives 5,
  // and a step of 2 gives 6.
  file_change_generation_ += std::max<int64_t>(1, by);
  return file_change_generation_;
}

void TurnStateHost::reset_file_change_generation() {
  std::lock_guard lock(mutex_);
  file_change_generation_ = 0;
}

// ---- ensure / sync ---------------------------------------------------------

TurnRuntimeState ensure_turn_runtime_state(TurnStateHost& host) {
  // The return value is copied before the local lock is destroyed, so the record is still guarded
  // while it is read. The other functions that return a record rely on the same order.
  auto lock = TurnStateAccess::lock(host);
  return TurnStateAccess::ensure_turn(host);
}

FollowupState ensure_followup_state(TurnStateHost& host) {
  auto lock = TurnStateAccess::lock(host);
  return TurnStateAccess::ensure_followup(host);
}

ValidationRepairState ensure_validation_repair_state(TurnStateHost& host) {
  auto lock = TurnStateAccess::lock(host);
  return TurnStateAccess::ensure_validation(host);
}

// With no record given this is the same as ensuring one. A given record replaces the stored one
// completely, including fields the caller left at their defaults.
TurnRuntimeState sync_turn_runtime_state(TurnStateHost& host, std::optional<TurnRuntimeState> record) {
  auto lock = TurnStateAccess::lock(host);
  if (!record) return TurnStateAccess::ensure_turn(host);
  return TurnStateAccess::store_turn(host, std::move(*record));
}

FollowupState sync_followup_state(TurnStateHost& host, std::optional<FollowupState> record) {
  auto lock = TurnStateAccess::lock(host);
  if (!record) return TurnStateAccess::ensure_followup(host);
  // Assigning to the optional yields the optional, which is then dereferenced to copy out the
  // record just stored.
  return *(TurnStateAccess::followup(host) = std::move(*record));
}

ValidationRepairState sync_validation_repair_state(TurnStateHost& host, std::optional<ValidationRepairState> record) {
  auto lock = TurnStateAccess::lock(host);
  if (!record) return TurnStateAccess::ensure_validation(host);
  return *(TurnStateAccess::validation(host) = std::move(*record));
}

FollowupState update_followup_state(TurnStateHost& host, const std::function<void(FollowupState&)>& change) {
  auto lock = TurnStateAccess::lock(host);
  FollowupState& record = TurnStateAccess::ensure_followup(host);
  // Runs with the host's lock held, so a getter called from inside it would wait for a lock its
  // own thread holds. If it throws, the lock is released but the fields it has already changed
  // stay changed.
  change(record);
  return record;
}

ValidationRepairState update_validation_repair_state(TurnStateHost& host,
                                                     const std::function<void(ValidationRepairState&)>& change) {
  auto lock = TurnStateAccess::lock(host);
  ValidationRepairState& record = TurnStateAccess::ensure_validation(host);
  change(record);
  return record;
}

// ---- turn runtime ------------------------------------------------------------

TurnRuntimeState reset_turn_runtime_state(TurnStateHost& host, bool reset_completion) {
  auto lock = TurnStateAccess::lock(host);
  TurnRuntimeState& record = TurnStateAccess::ensure_turn(host);
  record.reset_verification();
  record.reset_completion_tracking();
  // Resets the shared object in place instead of replacing it, so holders of the pointer see the
  // reset too.
  if (reset_completion) record.completion_state->reset_for_new_user_turn();
  return record;
}

// Leaves the verification fields alone, so the result of an earlier verification command remains
// readable when a new turn starts.
TurnRuntimeState reset_turn_completion_tracking(TurnStateHost& host) {
  auto lock = TurnStateAccess::lock(host);
  TurnRuntimeState& record = TurnStateAccess::ensure_turn(host);
  record.reset_completion_tracking();
  return record;
}

int add_accepted_no_change_task_completions(TurnStateHost& host, int amount) {
  auto lock = TurnStateAccess::lock(host);
  TurnRuntimeState& record = TurnStateAccess::ensure_turn(host);
  // A negative amount takes acceptances back, but not below zero: a count of 2 with an amount of
  // -5 becomes 0, and a following +1 gives 1.
  record.accepted_no_change_task_completions = std::max(0, record.accepted_no_change_task_completions + amount);
  return record.accepted_no_change_task_completions;
}

bool set_completion_signal_presync_active(TurnStateHost& host, bool active) {
  auto lock = TurnStateAccess::lock(host);
  TurnRuntimeState& record = TurnStateAccess::ensure_turn(host);
  record.completion_signal_presync_active = active;
  return active;
}

TurnRuntimeState set_verification_state(TurnStateHost& host, const std::optional<QString>& status,
                                        const std::optional<QString>& command, std::optional<int64_t> generation) {
  auto lock = TurnStateAccess::lock(host);
  TurnRuntimeState& record = TurnStateAccess::ensure_turn(host);
  // A missing status clears the old one, unlike the two fields below. Setting "running" with a
  // command and later "passed" alone therefore keeps the command and the generation of the run.
  record.verification_status = status.value_or(QString());
  if (command) record.verification_command = *command;
  if (generation) record.verification_generation = *generation;
  return record;
}

// ---- validation repair -----------------------------------------------------

ValidationRepairState reset_validation_repair_state(TurnStateHost& host, int64_t completed_generation) {
  auto lock = TurnStateAccess::lock(host);
  ValidationRepairState& record = TurnStateAccess::ensure_validation(host);
  record.reset();
  // Must follow the reset, which would otherwise put the generation back to 0.
  record.last_completed_generation = completed_generation;
  return record;
}

// Starts a new read phase: the turn count and the seen files are emptied and the block reason is
// replaced, by empty text if none is given. The repair attempts, the issue signature and the
// rewrite target are kept.
ValidationRepairState reset_validation_read_state(TurnStateHost& host, const QString& block_reason,
                                                  bool keep_recovery_attempts) {
  auto lock = TurnStateAccess::lock(host);
  ValidationRepairState& record = TurnStateAccess::ensure_validation(host);
  record.read_only_turns = 0;
  record.read_files_seen.clear();
  record.last_read_block_reason = block_reason;
  // Keeping the count lets a caller clear the read phase without granting a fresh set of recovery
  // attempts.
  if (!keep_recovery_attempts) record.read_block_recovery_attempts = 0;
  return record;
}

QString set_validation_read_block_reason(TurnStateHost& host, const QString& reason) {
  auto lock = TurnStateAccess::lock(host);
  TurnStateAccess::ensure_validation(host).last_read_block_reason = reason;
  return reason;
}

int increment_validation_read_only_turns(TurnStateHost& host) {
  auto lock = TurnStateAccess::lock(host);
  // The pre-increment returns the new count, so the first call after a reset answers 1.
  return ++TurnStateAccess::ensure_validation(host).read_only_turns;
}

int increment_validation_read_block_recovery_attempts(TurnStateHost& host) {
  auto lock = TurnStateAccess::lock(host);
  return ++TurnStateAccess::ensure_validation(host).read_block_recovery_attempts;
}

QString set_validation_rewrite_target(TurnStateHost& host, const QString& file_path) {
  // Worked out before the lock is taken, since it needs nothing from the host. A blank path
  // becomes empty text, the same value as no target.
  const QString target = normalised_path(file_path);
  auto lock = TurnStateAccess::lock(host);
  TurnStateAccess::ensure_validation(host).rewrite_target = target;
  return target;
}

}  // namespace zelo::tracking
