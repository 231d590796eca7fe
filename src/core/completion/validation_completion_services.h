#pragma once
// The validation gates as the turn and the reply executor ask them: the
// request-spec validation run and its blockers (RequestValidation), the
// HTML page check and issue cache (HtmlQualityChecks), the write preflight
// and cut-off gates (WritePreflightGates) and what follows a refused write
// (BlockedWriteRecovery), composed behind CompletionServices. Questions of
// other parts (the todo list and gate, task inference, the validation
// repair's single-file rewrite and rewrite target) go to `rest`.
//
// The parts are reachable one by one for the work that builds on them
// (task inference, validation repair): see the accessors.
//
// Threads: as CompletionServices; each part guards its own state.
#include <memory>

#include "core/completion/write_preflight_validator_slot.h"
#include "core/completion/blocked_write_recovery.h"
#include "core/completion/forwarding_completion_services.h"
#include "core/completion/html_quality_checks.h"
#include "core/completion/request_validation.h"
#include "core/completion/validation_completion_checks.h"
#include "core/completion/write_preflight_gates.h"

namespace zelo::turn {
class AgentState;
class FollowupPort;
class RequestKeys;
}
namespace zelo::analysis {
class PythonSyntaxService;
}

namespace zelo::completion {

struct ValidationCompletionServicesDeps {
  turn::AgentState* state = nullptr;
  workspace::FileManager* files = nullptr;  // may be null
  const turn::RequestKeys* keys = nullptr;  // null: the plain key
  turn::AgentUiPort* ui = nullptr;
  // The engine's stop event (cleared before a retry turn); may be null.
  common::StopEvent* engine_stop = nullptr;
  // Whether the todo list has an open item; empty: none.
  std::function<bool()> has_open_todo_item;
  // The unblocked mode; empty reads the setting.
  std::function<bool()> unblocked_mode;
  // Parses Python for the write preflight; null: the process-wide service.
  analysis::PythonSyntaxService* python = nullptr;
  // Whether a page's whole-file rewrite prompt fits (the repair's rule);
  // empty: any page may become the rewrite target.
  std::function<bool(const QString&)> fits_single_file_rewrite;
  // The gate's task-inference questions (a task satisfied by the files on
  // disk, its candidate files); null: neutral.
  CompletionChecks* task_inference_checks = nullptr;
};

class ValidationCompletionServices final : public ForwardingCompletionServices {
 public:
  explicit ValidationCompletionServices(ValidationCompletionServicesDeps deps,
                                        std::unique_ptr<turn::CompletionServices> rest = nullptr);
  ~ValidationCompletionServices() override;

  // The turn's follow-ups, built after the gates because the prompt of a
  // task follow-up asks them in turn: the blocked-write retries start
  // through their slot. Whether a validation repair runs is read from the
  // turn state here, not asked of them.
  void attach_followups(turn::FollowupPort* followups);

  // --- the parts ---
  RequestValidation& request_validation() { return validation_; }
  HtmlQualityChecks& html_checks() { return html_; }
  WritePreflightGates& write_gates() { return gates_; }
  BlockedWriteRecovery& blocked_writes() { return blocked_; }
  // What the completion gate asks of the validation.
  CompletionChecks& completion_checks() { return checks_; }
  // The write preflight's code validator, made once (the placeholder
  // progress hints use the same one).
  WritePreflightValidatorSlot& write_preflight_validator() { return validator_slot_; }

  // --- guards and validation ---
  bool is_orchestration_blocking_disabled() const override;
  int get_smart_cutoff_threshold() const override { return RequestValidation::_get_smart_cutoff_threshold(); }
  bool has_pending_validation_issues() const override;
  bool has_blocking_request_validation_issues() const override;
  QStringList validation_blocker_file_paths() const override;
  QStringList missing_required_validation_files() const override;
  int count_unfilled_placeholders() const override;

  // --- prompt sections ---
  QString build_request_constraint_hints() const override;
  QString build_multi_page_phase_guidance() const override;
  QString build_exact_relative_path_guidance() const override;
  QString build_blocked_write_recovery_hint() const override;
  QString build_blocked_write_correction() const override { return blocked_._build_blocked_write_recovery_hint(false); }

  // --- the executor's steps ---
  QString get_request_spec_write_block_reason(const QString& path, const QString& content) override;
  QString should_block_partial_web_recovery(const QString& path, const QString& content) override;
  void remember_blocked_write_request(const QString& path, const QString& message) override;
  void after_blocked_write_request(const QString& path, const QString& message) override;
  void after_blocked_search_replace_request(const QString& path, const QString& message) override;
  bool can_rewrite_written_file_for_validation(const QString& path, const QString& content) override;
  void apply_post_write_html_quality_checks(const QString& path, const QString& content,
                                            bool track_validation_rewrite_target) override;
  void validate_html_consistency_after_stream_write(const QString& path) override;
  void clear_validation_search_replace_failure(const QString& path) override;
  int record_validation_search_replace_failure(const QString& path) override;
  void run_request_spec_validation() override;
  // Whether a validation repair follow-up runs: read from the turn state
  // and the pending issues, as the follow-up controller answers it.
  bool repair_followup_active() const;

 private:

  turn::AgentState* state_ = nullptr;
  WritePreflightValidatorSlot validator_slot_;
  // Built in this order: the cache asks the validation for its blockers,
  // the validation asks the cache for its issues, the recovery both.
  HtmlQualityChecks html_;
  RequestValidation validation_;
  WritePreflightGates gates_;
  BlockedWriteRecovery blocked_;
  ValidationCompletionChecks checks_;
};

}  // namespace zelo::completion
