/*
 * Composes the HTML checks, the request validation, the write gates and the blocked-write recovery
 * into one service and routes each question to the part that answers it. The parts ask one another
 * through lambdas that capture this object, so they share one view of the blockers and of whether
 * a repair runs. Most methods are plain forwards; the work done here is in the wiring, the repair
 * check and the merging of blocker paths. The follow-up port is attached after construction.
 */
#include "core/completion/validation_completion_services.h"

#include <spdlog/spdlog.h>

#include "core/common/text_utils.h"
#include "core/tracking/turn_state_host.h"
#include "core/turn/agent_state.h"
#include "core/turn/followup_port.h"

namespace zelo::completion {

namespace {

// Makes the form in which paths leave this class comparable: white space at the ends is dropped
// before lowering, so " Index.HTML " and "index.html" become the same key.
QString lowered_trimmed(const QString& text) { return common::py_lower(common::py_strip(text)); }

}  // namespace

// Members are built in their declared order, so the lambda given to `html_` names `validation_`
// before that exists. It may only run once construction is over; the same holds for the lambdas
// that reach `html_`, `validation_` and `rest()` through `this`. Reordering the members in the
// header would also change which of the addresses passed here belong to built objects.
ValidationCompletionServices::ValidationCompletionServices(ValidationCompletionServicesDeps deps,
                                                           std::unique_ptr<turn::CompletionServices> rest)
    : ForwardingCompletionServices(std::move(rest)),
      state_(deps.state),
      validator_slot_(deps.python),
      html_(HtmlQualityChecksDeps{deps.state, deps.files, deps.ui, deps.unblocked_mode,
                                  [this] { return validation_._get_blocking_request_validation_issues(); },
                                  deps.fits_single_file_rewrite}),
      validation_(RequestValidationDeps{deps.state, deps.files, deps.keys, &html_, deps.unblocked_mode,
                                        [this] { return repair_followup_active(); }, deps.has_open_todo_item}),
      gates_(WritePreflightGatesDeps{deps.state, deps.files, &validator_slot_, deps.unblocked_mode}),
      blocked_(BlockedWriteRecoveryDeps{
          deps.state, deps.files, deps.ui, nullptr, &validation_, deps.engine_stop, deps.unblocked_mode,
          [this] { return repair_followup_active(); },
          [this](const QString& path) { return this->rest().is_active_validation_rewrite_target(path); },
          [this](const QString& path, const QString& trigger) {
            // The constructor's parameter is also called `rest` and has been moved into the base
            // by now, so `this->` is needed to reach the accessor of the base class.
            this->rest().schedule_validation_single_file_rewrite(path, trigger);
          }}),
      checks_(validation_, html_, deps.task_inference_checks) {}

ValidationCompletionServices::~ValidationCompletionServices() = default;

// Call this before a blocked write is to start a retry turn: the recovery is constructed with a
// null where the port belongs, because the follow-ups are built later than the gates.
void ValidationCompletionServices::attach_followups(turn::FollowupPort* followups) {
  blocked_.attach_followups(followups);
}

// Without an agent state the answer is false. The pending-issue check is handed over as a
// callback, so the shared rule in the turn code decides whether it is needed.
bool ValidationCompletionServices::repair_followup_active() const {
  return state_ && turn::is_validation_repair_followup(tracking::ensure_followup_state(state_->turn_state()),
                                                       [this] { return has_pending_validation_issues(); });
}

// ------------------------------------------------------------------ guards and validation

bool ValidationCompletionServices::is_orchestration_blocking_disabled() const {
  return validation_._is_orchestration_blocking_disabled();
}

bool ValidationCompletionServices::has_pending_validation_issues() const {
  return !html_._get_pending_validation_issues().isEmpty();
}

bool ValidationCompletionServices::has_blocking_request_validation_issues() const {
  return !validation_._get_blocking_request_validation_issues().empty();
}

// Lists the request-spec blockers' files first, then the files with cached HTML issues, each path
// once in its lowered form. Findings without a file path contribute nothing.
QStringList ValidationCompletionServices::validation_blocker_file_paths() const {
  QStringList out;
  auto add = [&out](const QString& path) {
    const QString key = lowered_trimmed(path);
    if (!key.isEmpty() && !out.contains(key)) out << key;
  };
  for (const auto& issue : validation_._get_blocking_request_validation_issues()) add(issue.file_path);
  // The cache must be refreshed before its entries are read, or pages repaired since the last
  // check could still be listed as blockers.
  html_._refresh_html_validation_issue_cache();
  for (const auto& [file, issues] : html_.cache_entries()) {
    if (!issues.isEmpty()) add(file);
  }
  return out;
}

QStringList ValidationCompletionServices::missing_required_validation_files() const {
  // Same lowered form as the blocker paths, so the two lists can be compared; unlike there, blanks
  // and duplicates are not filtered.
  QStringList out;
  for (const QString& path : validation_._get_missing_required_validation_files()) out << lowered_trimmed(path);
  return out;
}

int ValidationCompletionServices::count_unfilled_placeholders() const {
  return static_cast<int>(html_._collect_unfilled_placeholders().size());
}

// ------------------------------------------------------------------ prompt sections

QString ValidationCompletionServices::build_request_constraint_hints() const {
  return validation_._build_request_constraint_hints();
}

QString ValidationCompletionServices::build_multi_page_phase_guidance() const {
  return validation_._build_multi_page_phase_guidance();
}

QString ValidationCompletionServices::build_exact_relative_path_guidance() const {
  return BlockedWriteRecovery::_build_exact_relative_path_guidance();
}

// The flag is the one difference from `build_blocked_write_correction`, which passes false to the
// same builder.
QString ValidationCompletionServices::build_blocked_write_recovery_hint() const {
  return blocked_._build_blocked_write_recovery_hint(true);
}

// ------------------------------------------------------------------ the executor's steps

QString ValidationCompletionServices::get_request_spec_write_block_reason(const QString& path, const QString& content) {
  return gates_._get_request_spec_write_block_reason(path, content);
}

QString ValidationCompletionServices::should_block_partial_web_recovery(const QString& path, const QString& content) {
  return gates_._should_block_partial_web_recovery(path, content);
}

void ValidationCompletionServices::remember_blocked_write_request(const QString& path, const QString& message) {
  blocked_.remember_blocked_write(path, message);
}

void ValidationCompletionServices::after_blocked_write_request(const QString& path, const QString& message) {
  blocked_.after_blocked_write_request(path, message);
}

void ValidationCompletionServices::after_blocked_search_replace_request(const QString& path, const QString& message) {
  blocked_.after_blocked_search_replace_request(path, message);
}

bool ValidationCompletionServices::can_rewrite_written_file_for_validation(const QString& path,
                                                                           const QString& content) {
  return validation_._can_rewrite_written_file_for_validation(path, content);
}

void ValidationCompletionServices::apply_post_write_html_quality_checks(const QString& path, const QString& content,
                                                                        bool track_validation_rewrite_target) {
  html_._apply_post_write_html_quality_checks(path, content, track_validation_rewrite_target);
}

void ValidationCompletionServices::validate_html_consistency_after_stream_write(const QString& path) {
  html_.store_stream_write_check(path);
}

void ValidationCompletionServices::clear_validation_search_replace_failure(const QString& path) {
  blocked_._clear_validation_search_replace_failure(path);
}

int ValidationCompletionServices::record_validation_search_replace_failure(const QString& path) {
  return blocked_._record_validation_search_replace_failure(path);
}

void ValidationCompletionServices::run_request_spec_validation() { validation_._run_request_spec_validation(); }

}  // namespace zelo::completion
