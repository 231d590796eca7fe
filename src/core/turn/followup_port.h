#pragma once
// The follow-ups as the gates reach them: why a follow-up starts and what
// it carries into its turn (ContinuationSource, FollowupTicket), what its
// body is given on its thread (FollowupLaunch), where it enters the turn
// (FollowupTurnEntry), and FollowupPort, the part of the turn's follow-up
// controller (agent::FollowupController) that the validation repair and
// the blocked-write recovery use: the follow-up state, the repair working
// set, the task follow-up prompt and the one delayed follow-up slot.
//
// Threads: as the controller's (schedulers on the turn's worker thread or
// the UI thread, bodies on their own worker thread).
#include <QString>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>

#include "core/common/name_table.h"
#include "core/common/stop_event.h"

namespace zelo::tracking {
struct FollowupState;
}

namespace zelo::turn {

// Why a follow-up was started; names its thread and its log lines.
enum class ContinuationSource {
  length_limit,
  smart_cutoff,
  remaining_tasks,
  validation_repair,
  validation_single_file_rewrite,
  verification_failed_repair,
  blocked_required_file_retry,
  read_loop_discovery,
  read_file_followup,
  validation_read_block_recovery,
  terminal_failure_recovery,
  terminal_only_followup,
  terminal_loop_recovery,
  analyze_intent_terminal_block_recovery,
};
inline constexpr common::NameTable<ContinuationSource, 14> kContinuationSourceNames{{
    {ContinuationSource::length_limit, "length_limit"},
    {ContinuationSource::smart_cutoff, "smart_cutoff"},
    {ContinuationSource::remaining_tasks, "remaining_tasks"},
    {ContinuationSource::validation_repair, "validation_repair"},
    {ContinuationSource::validation_single_file_rewrite, "validation_single_file_rewrite"},
    {ContinuationSource::verification_failed_repair, "verification_failed_repair"},
    {ContinuationSource::blocked_required_file_retry, "blocked_required_file_retry"},
    {ContinuationSource::read_loop_discovery, "read_loop_discovery"},
    {ContinuationSource::read_file_followup, "read_file_followup"},
    {ContinuationSource::validation_read_block_recovery, "validation_read_block_recovery"},
    {ContinuationSource::terminal_failure_recovery, "terminal_failure_recovery"},
    {ContinuationSource::terminal_only_followup, "terminal_only_followup"},
    {ContinuationSource::terminal_loop_recovery, "terminal_loop_recovery"},
    {ContinuationSource::analyze_intent_terminal_block_recovery, "analyze_intent_terminal_block_recovery"},
}};
constexpr const auto& name_table(ContinuationSource) { return kContinuationSourceNames; }

// The delay each source starts after: 1500 ms after a cut, 1000 ms for the
// repair and task follow-ups, 0 (at once) for the rest.
int continuation_delay_ms(ContinuationSource source);

// What a follow-up carries into its turn.
struct FollowupTicket {
  ContinuationSource source = ContinuationSource::remaining_tasks;
  uint64_t generation = 0;  // the request generation it was scheduled in
  uint64_t claim = 0;       // its claim of the slot
};

// Builds a follow-up's prompt when its turn begins; nothing drops the
// follow-up (there is nothing left for it to do).
using FollowupPromptBuilder = std::function<std::optional<QString>()>;

// Where a follow-up enters the turn (the turn engine).
class FollowupTurnEntry {
 public:
  virtual ~FollowupTurnEntry() = default;
  // Runs a follow-up turn with `prompt` on the calling thread; `shutdown`
  // ends its wait for the turn lock.
  virtual void enter_followup_turn(const QString& prompt, const FollowupTicket& ticket,
                                   const common::StopEvent& shutdown) = 0;
  // The same with the prompt built once the turn is entered (the turn
  // engine builds it under the turn lock, after the deferred completion
  // claims were judged again).
  virtual void enter_built_followup_turn(const FollowupPromptBuilder& build, const FollowupTicket& ticket,
                                         const common::StopEvent& shutdown) {
    if (const std::optional<QString> prompt = build()) enter_followup_turn(*prompt, ticket, shutdown);
  }
};

// What a follow-up body is given on its thread.
class FollowupLaunch {
 public:
  FollowupLaunch(FollowupTicket ticket, const common::StopEvent& shutdown, FollowupTurnEntry* turn)
      : ticket_(ticket), shutdown_(shutdown), turn_(turn) {}
  const FollowupTicket& ticket() const { return ticket_; }
  ContinuationSource source() const { return ticket_.source; }
  // Set when the window shuts down.
  const common::StopEvent& shutdown() const { return shutdown_; }
  // Enters the turn with the prompt (waits for the turn lock).
  void enter_turn(const QString& prompt) const;
  // Enters the turn with the prompt `build` gives once the turn is
  // entered; nothing drops the follow-up.
  void enter_turn_built(const FollowupPromptBuilder& build) const;

 private:
  FollowupTicket ticket_;
  const common::StopEvent& shutdown_;
  FollowupTurnEntry* turn_;
};

using FollowupBody = std::function<void(const FollowupLaunch&)>;

// Whether the turn runs a validation-repair follow-up: one of that type, or
// a system follow-up while validation issues are pending (asked only then).
// The follow-up controller and the gates answer it alike from the turn
// state.
bool is_validation_repair_followup(const tracking::FollowupState& state,
                                   const std::function<bool()>& has_pending_validation_issues);

class FollowupPort {
 public:
  virtual ~FollowupPort() = default;

  // --- follow-up state of the current turn ---
  virtual bool is_system_followup_active() const = 0;
  // A validation-repair follow-up, or a system follow-up while validation
  // issues are pending.
  virtual bool is_validation_repair_followup_active() const = 0;
  // Stores the path trimmed and lower-cased and answers it.
  virtual QString set_followup_locked_target_file(const QString& path) = 0;
  virtual void clear_followup_locked_target_file() = 0;

  // --- the files and the prompt of a follow-up ---
  virtual std::set<QString> get_repair_working_set_files() const = 0;
  virtual QString build_task_followup_prompt(const QString& intro, const QString& extra_guidance = QString()) const = 0;

  // --- the slot ---
  // Starts a follow-up after `delay_ms` (0 or less: at once). The slot is
  // claimed now; when the timer fires on the UI thread the launch gives up,
  // releasing its claim, if a stop was requested or a newer request started.
  // With a `gate`, the timer hands the launch to the gate, which runs it on
  // the UI thread when what the follow-up waits for is there (the same
  // checks are made then).
  using LaunchGate = std::function<void(std::function<void()> launch)>;
  virtual bool start_delayed_continuation(FollowupBody body, ContinuationSource source, int delay_ms = 0,
                                          LaunchGate gate = {}) = 0;
};

}  // namespace zelo::turn
