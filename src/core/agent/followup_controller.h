#pragma once
// Follow-up turns: the state of the follow-up a turn is running (system
// follow-up or not, its type, the file it is locked to and the files it may
// touch), the test whether a reply's ALL_TASKS_COMPLETED is accepted, the
// prompt builder of task follow-ups, and the single follow-up slot through
// which every follow-up starts, at once or after a delay.
//
// The slot: at most one follow-up is scheduled or running per reply; it is
// claimed by one atomic test-and-set in AgentState and released when a turn
// starts (or by a launch that gives up). A follow-up starts on its own
// worker thread named "continuation_{source}" and enters the turn there,
// waiting for the turn lock like any turn. Every follow-up carries the
// request generation it was scheduled in: when a newer request has started
// since, it is dropped at its launch and again at the turn's entry, so a
// follow-up of a stopped request never runs in the next one.
//
// Threads: schedulers run on the turn's worker thread or the UI thread; the
// delayed launch runs on the UI thread (UiScheduler); bodies run on their
// WorkerThreads thread. The controller keeps no state of its own beyond its
// collaborators.
#include <QString>
#include <functional>
#include <optional>
#include <set>

#include "core/common/name_table.h"
#include "core/common/stop_event.h"
#include "core/requirements/followup_classification.h"
#include "core/tracking/followup_state.h"

namespace zelo::common {
class UiScheduler;
}

namespace zelo::turn {
class AgentState;
class CompletionServices;
class RequestKeys;
}

namespace zelo::agent {

class WorkerThreads;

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

struct FollowupControllerDeps {
  turn::AgentState* state = nullptr;
  turn::CompletionServices* completion = nullptr;
  turn::RequestKeys* keys = nullptr;
  WorkerThreads* workers = nullptr;
  common::UiScheduler* scheduler = nullptr;  // the window's timers
};

class FollowupController {
 public:
  explicit FollowupController(FollowupControllerDeps deps);

  // The turn engine registers itself as the place follow-ups enter.
  void attach_turn(FollowupTurnEntry* turn) { turn_ = turn; }

  // --- follow-up state of the current turn ---
  tracking::FollowupState ensure_followup_state() const;
  bool is_system_followup_active() const;
  std::optional<QString> get_current_followup_type() const;
  // Sets the flags for the turn; the type only for a system follow-up; a
  // turn that is not one also loses the locked target. The carried read
  // memory is kept.
  void set_followup_runtime_state(bool is_system_followup, const std::optional<QString>& followup_type = std::nullopt);
  // Clears every field, the carried read memory included.
  void clear_followup_runtime_state();
  QString get_explicit_followup_locked_target_file() const;
  // Stores the path trimmed and lower-cased and answers it.
  QString set_followup_locked_target_file(const QString& path);
  void clear_followup_locked_target_file();

  // --- the files a follow-up may touch ---
  // The locked target; else, during a system follow-up, the file of the
  // next open task; trimmed and lower-cased; empty when none.
  QString get_primary_followup_target_file() const;
  // Empty unless a system follow-up runs; then the primary target.
  QString get_followup_locked_target_file() const;
  requirements::RequestSpecSharedFiles get_request_spec_shared_files() const;
  std::set<QString> get_repair_working_set_files() const;
  std::set<QString> get_followup_allowed_target_files() const;
  bool is_followup_file_in_allowed_scope(const QString& path) const;
  // A validation-repair follow-up, or a system follow-up while validation
  // issues are pending.
  bool is_validation_repair_followup_active() const;
  // "repair" during a validation repair, else the request's orchestration
  // mode ("build" when empty).
  QString get_orchestration_mode_label() const;

  // --- completion ---
  // Whether the reply's ALL_TASKS_COMPLETED is accepted: in the unblocked
  // mode always; else not while validation issues block or open todo items
  // with text remain; else when the completion gate agrees.
  bool has_accepted_completion_marker(const QString& text);

  // --- prompts ---
  QString build_task_followup_prompt(const QString& intro, const QString& extra_guidance = QString()) const;

  // --- the slot and follow-up threads ---
  // Starts a follow-up at once: refused while the slot is claimed (unless
  // `preclaimed`: the caller claimed it), then claimed, then a thread
  // "continuation_{source}" runs `body`. False when refused, stale or the
  // thread could not start (the slot is then released).
  bool start_continuation_thread(FollowupBody body, ContinuationSource source);
  bool start_continuation_thread_claimed(FollowupBody body, ContinuationSource source, bool preclaimed = false);
  // Starts a follow-up after `delay_ms` (0 or less: at once). The slot is
  // claimed now; when the timer fires on the UI thread the launch gives up,
  // releasing its claim, if a stop was requested or a newer request started.
  // With a `gate`, the timer hands the launch to the gate, which runs it on
  // the UI thread when what the follow-up waits for is there (the same
  // checks are made then).
  using LaunchGate = std::function<void(std::function<void()> launch)>;
  bool start_delayed_continuation(FollowupBody body, ContinuationSource source, int delay_ms = 0,
                                  LaunchGate gate = {});

 private:
  bool launch(FollowupBody body, const FollowupTicket& ticket);
  void launch_delayed(const FollowupBody& body, const FollowupTicket& ticket, const LaunchGate& gate);

  FollowupControllerDeps deps_;
  FollowupTurnEntry* turn_ = nullptr;
};

}  // namespace zelo::agent
