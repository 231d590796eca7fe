/*
 * Decides whether blockers left by validation deserve another model turn, builds that turn's
 * prompt and starts it after a delay. The main path collects blockers, picks a target, updates
 * attempt counters, applies two stop limits and only then launches; the single-file rewrite and
 * the failed-verification repair are shorter routes to the same launch body. Counters, signatures
 * and the rewrite target live in the turn state, so they carry over between turns. Prompts are
 * composed from a snapshot taken at that moment, and a rewrite is offered only for a file the
 * prompt can show whole.
 */
#include "core/completion/validation_repair.h"

#include <spdlog/spdlog.h>

#include <algorithm>

#include "core/turn/agent_state.h"
#include "core/turn/agent_ui_port.h"
#include "core/turn/chat_tags.h"
#include "core/turn/request_keys.h"
#include "core/common/masked_cut.h"
#include "core/common/stop_event.h"
#include "core/common/text_utils.h"
#include "core/turn/original_request_context.h"
#include "core/completion/repair_file_views.h"
#include "core/completion/validation_repair_sources.h"
#include "core/completion/validation_repair_texts.h"
#include "core/logging/qstring_format.h"
#include "core/protocol/completion_signals.h"
#include "core/requirements/followup_classification.h"
#include "core/requirements/followup_prompts.h"
#include "core/requirements/workspace_validation_report.h"
#include "core/tracking/turn_state_host.h"
#include "core/workspace/file_manager.h"

namespace zelo::completion {
namespace {

namespace text = repair_text;
using turn::ContinuationSource;
using requirements::code_point_less;

// The limit is inclusive: attempts 1 to 15 on the same signature go ahead and the 16th is stopped,
// unless a rewrite target is set.
constexpr int kMaxAttemptsPerSignature = 15;
// Also inclusive: the same blockers with the same locked file may run three times in a row, and
// the fourth is stopped.
constexpr int kMaxComboRepeats = 3;
constexpr int kProgressFollowupRelief = 8;
constexpr int kMaxGuidanceMissing = 8;
constexpr int kMaxGuidanceBlockers = 6;
constexpr int kVerificationCommandChars = 200;
constexpr int kVerificationRecentFiles = 5;
constexpr int kFallbackRequestBudget = 2800;

using turn::chat_tags::kSystem;
using turn::chat_tags::kWarning;

// Gives a fixed order that does not depend on the locale or on how a set iterates, which the
// signatures and file lists below rely on.
QStringList sorted_by_code_point(QStringList list) {
  std::sort(list.begin(), list.end(), &code_point_less);
  return list;
}

template <class Set>
QStringList sorted_list(const Set& set) {
  return sorted_by_code_point(QStringList(set.begin(), set.end()));
}

// The comparison is case-sensitive, so callers pass a key from `file_key` and not the path as the
// model wrote it.
bool is_html_key(const QString& key) {
  return key.endsWith(QLatin1String(".html")) || key.endsWith(QLatin1String(".htm"));
}

turn::NextTaskInfo repair_record(const QString& file, QStringView suffix) {
  turn::NextTaskInfo record;
  record.content = file + suffix.toString();
  record.file_path = file;
  record.exists = true;
  return record;
}

}  // namespace

// The returned function keeps the raw `files` pointer, so the file manager must outlive it. A null
// manager, an unresolved path and a failed read all give nullopt, which leaves the caller no way
// to tell them apart.
std::function<std::optional<QString>(const QString&)> project_file_reader(workspace::FileManager* files) {
  return [files](const QString& path) -> std::optional<QString> {
    if (!files) return std::nullopt;
    common::Result<QString> text = files->read_file(path);
    if (!text) {
      // The exact spelling is tried first; only when that fails is a file that differs in letter
      // case looked for and read instead.
      const std::optional<QString> resolved = files->resolve_case_insensitive(path);
      if (!resolved) return std::nullopt;
      text = files->read_file(*resolved);
    }
    if (!text) return std::nullopt;
    return std::move(text).value();
  };
}

ValidationRepair::ValidationRepair(ValidationRepairDeps deps)
    : deps_(std::move(deps)), views_(deps_.sources, deps_.read_file) {}

QStringList ValidationRepair::get_blocking_validation_issues_for_file(const QString& path) const {
  return deps_.sources->blocker_strings_for_file(path);
}

// ---------------------------------------------------------------------------
// Small readers

QString ValidationRepair::file_key(const QString& path) const { return requirements::followup_file_key(path); }

// Prefers the request's own key rule when one is supplied. `file_key` is the fallback, so the two
// can differ for the same path.
QString ValidationRepair::request_key(const QString& path) const {
  return deps_.keys ? deps_.keys->normalize_request_file_key(path) : file_key(path);
}

QString ValidationRepair::rewrite_target() const {
  return file_key(deps_.state->turn_state()._last_validation_rewrite_target());
}

// Does nothing when no target is set, which keeps the log free of empty clears. The target is read
// before the update because the log line still needs its name.
void ValidationRepair::clear_rewrite_target(const QString& why) {
  const QString target = rewrite_target();
  if (target.isEmpty()) return;
  tracking::update_validation_repair_state(deps_.state->turn_state(),
                                           [](tracking::ValidationRepairState& s) { s.rewrite_target.clear(); });
  spdlog::info("Validation rewrite target cleared ({}): {}", why, target);
}

bool ValidationRepair::has_all_todo_tasks_completed() const {
  const auto items = deps_.completion->active_todo_items();
  // A missing or empty list counts as not completed. Without this check `all_of` would be true for
  // an empty list and pass for a completion attempt.
  if (!items || items->empty()) return false;
  return std::all_of(items->begin(), items->end(), [](const tracking::TodoItem& item) { return item.completed; });
}

// ---------------------------------------------------------------------------
// The validation-repair follow-up

QStringList ValidationRepair::_get_validation_repair_blocker_strings() const {
  // Request-spec findings take precedence: if there is even one, the pending issues are not added.
  // They serve only as a fallback, with blank entries left out, so an empty result means there is
  // nothing to repair.
  QStringList blockers;
  for (const auto& finding : deps_.sources->blocking_request_validation_issues())
    blockers << finding.to_display_string();
  if (!blockers.isEmpty()) return blockers;
  for (const QString& issue : deps_.sources->pending_validation_issues()) {
    if (!common::py_strip(issue).isEmpty()) blockers << issue;
  }
  return blockers;
}

bool ValidationRepair::_should_skip_validation_repair_followup(const QString& reply, const QStringList& blockers) const {
  if (deps_.completion->is_orchestration_blocking_disabled()) return true;
  if (deps_.state->continuation_spawned() || deps_.state->continuation_stop_requested()) return true;
  if (blockers.isEmpty()) return true;
  const bool completion_attempt =
      protocol::extract_all_tasks_completed_message(reply).has_value() || has_all_todo_tasks_completed();
  if (!completion_attempt && !deps_.followups->is_validation_repair_followup_active()) {
    if (deps_.sources->should_defer_validation_repair())
      spdlog::info("Validation repair deferred until required multi-page files exist");
    else
      spdlog::info("Validation blockers detected but repair followup deferred until explicit completion attempt");
    return true;
  }
  return false;
}

// Picks what the repair works on, first match wins: the current rewrite target if it has blockers,
// an HTML page cut off at least twice, then the next open task. It can also change the rewrite
// target in the turn state, so callers must read that target after this call and not before.
RepairTargetChoice ValidationRepair::_should_prioritize_validation_repair_for_next_task() {
  tracking::TurnStateHost& host = deps_.state->turn_state();
  // A target the model cannot be shown whole is repaired with small edits.
  QString target = rewrite_target();
  if (!target.isEmpty() && !fits_single_file_rewrite(target)) {
    clear_rewrite_target(QStringLiteral("too large to show whole"));
    target.clear();
  }
  if (!target.isEmpty()) {
    const QStringList blockers = deps_.sources->blocker_strings_for_file(target);
    if (!blockers.isEmpty()) return {true, repair_record(target, text::kBlockerRepairSuffix), blockers};
  }
  for (const auto& [file, cuts] : deps_.sources->truncated_file_attempts()) {
    // A single cut-off is ignored. From the second on, an HTML page that has blockers and fits the
    // prompt becomes the rewrite target.
    if (cuts < 2) continue;
    const QString key = file_key(file);
    if (!is_html_key(key)) continue;
    const QStringList blockers = deps_.sources->blocker_strings_for_file(file);
    if (blockers.isEmpty() || !fits_single_file_rewrite(key)) continue;
    tracking::set_validation_rewrite_target(host, file);
    return {true, repair_record(common::py_strip(file), text::kTruncationRepairSuffix), blockers};
  }
  const std::optional<turn::NextTaskInfo> next = deps_.completion->get_next_incomplete_task_info();
  if (!next) return {};
  // A task without a file, or whose file does not exist yet, is returned without priority: there
  // is no content to repair, only something to create.
  if (next->file_path.isEmpty() || !next->exists) return {false, next, {}};
  const QStringList blockers = deps_.sources->blocker_strings_for_file(next->file_path);
  // Unsafe structural blockers raise the task to a whole-file rewrite, but only if the file fits.
  // Otherwise the task falls through and is still prioritized for having blockers, without
  // becoming the rewrite target.
  if (!blockers.isEmpty() && deps_.sources->has_unsafe_structural_html_blockers(next->file_path, blockers) &&
      fits_single_file_rewrite(file_key(next->file_path))) {
    tracking::set_validation_rewrite_target(host, next->file_path);
    return {true, repair_record(next->file_path, text::kStructuralRepairSuffix), blockers};
  }
  return {!blockers.isEmpty(), next, blockers};
}

// The sorted blockers joined by "||" form the signature, so "b", "a" and "a", "b" both give "a||b"
// and count as the same state. The same signature again adds an attempt; a new one starts again at
// 1.
std::pair<QString, int> ValidationRepair::_sync_validation_repair_attempt_state(const QStringList& blockers) {
  const QString signature = sorted_by_code_point(blockers).join(QStringLiteral("||"));
  const int count = static_cast<int>(blockers.size());
  bool lower_followups = false;
  bool reset_followups = false;
  tracking::update_validation_repair_state(deps_.state->turn_state(), [&](tracking::ValidationRepairState& s) {
    if (signature == s.last_issue_signature) {
      ++s.repair_attempts;
    } else {
      // Must be evaluated before the signature is overwritten. A changed set that is no larger
      // than the last one counts as some progress; on the first run the stored signature is empty,
      // so nothing is lowered.
      lower_followups = !s.last_issue_signature.isEmpty() && count <= s.last_blocker_count;
      s.last_issue_signature = signature;
      s.repair_attempts = 1;
    }
    // Fewer blockers than last time is real progress. Going from 5 to 3 sets both flags and the
    // full reset wins below; going from 3 to 3 different ones only lowers the follow-up count by
    // 8.
    if (s.last_blocker_count > 0 && count < s.last_blocker_count) {
      reset_followups = true;
      s.repair_attempts = 1;
    }
    s.last_blocker_count = count;
  });
  // A repair that makes progress must not run into the turn's limit of
  // consecutive system follow-ups.
  if (reset_followups)
    deps_.state->reset_consecutive_followups();
  else if (lower_followups)
    deps_.state->lower_consecutive_followups(kProgressFollowupRelief);
  return {signature, count};
}

// Expects the attempt state to be synced already, so the current attempt is included in the count.
// A set rewrite target lifts this limit; the combo limit still applies to such a repair.
bool ValidationRepair::_should_stop_validation_repair_for_attempt_limit(const QString& rewrite_target) {
  if (deps_.state->turn_state()._validation_repair_attempts() <= kMaxAttemptsPerSignature) return false;
  if (!common::py_strip(rewrite_target).isEmpty()) return false;
  deps_.ui->update_chat(text::kAttemptLimitWarning.toString(), kWarning);
  return true;
}

// Guidance and lock are chosen together, in this order: the rewrite target while it has blockers,
// the first missing required file, the prioritized task's file. If none applies, both stay empty
// and the prompt carries only its general content.
RepairPayload ValidationRepair::_build_validation_repair_followup_payload(const QStringList& blockers,
                                                                         const RepairTargetChoice& choice) {
  const QStringList missing = deps_.completion->missing_required_validation_files();
  const QString target = rewrite_target();
  const QStringList target_blockers =
      target.isEmpty() ? QStringList() : deps_.sources->blocker_strings_for_file(target);
  QString guidance;
  RepairPayload payload;
  if (!target_blockers.isEmpty()) {
    guidance = fill_text(text::kRewriteTargetGuidance, {target});
    payload.locked_target = target;
  } else if (!missing.isEmpty()) {
    // At most eight missing files are named, but the tail and the lock both refer to the first
    // one, so the turn creates one file at a time.
    guidance = text::kMissingFilesGuidanceHead.toString() + missing.mid(0, kMaxGuidanceMissing).join(QStringLiteral(", ")) +
               fill_text(text::kMissingFilesGuidanceTail, {missing.front()});
    payload.locked_target = file_key(missing.front());
  } else if (choice.prioritize && choice.record && !choice.record->file_path.isEmpty()) {
    const QString& file = choice.record->file_path;
    guidance = fill_text(text::kTargetGuidance, {file});
    if (!choice.blockers.isEmpty()) {
      QStringList lines;
      for (const QString& blocker : choice.blockers.mid(0, kMaxGuidanceBlockers)) lines << QStringLiteral("- ") + blocker;
      guidance += QLatin1Char('\n') + text::kPriorityBlockersHeader.toString() + QLatin1Char('\n') +
                  lines.join(QLatin1Char('\n'));
    }
    payload.locked_target = file_key(file);
  }
  payload.prompt = _build_validation_repair_prompt(guidance);
  // The preview shown in the chat follows its own order and puts a missing file first, so it can
  // name another file than the locked one when a rewrite target is set.
  if (!missing.isEmpty())
    payload.preview = fill_text(text::kMissingFilePreview, {missing.front()});
  else if (!blockers.isEmpty())
    payload.preview = blockers.front();
  else
    payload.preview = text::kGenericPreview.toString();
  return payload;
}

// Counts consecutive runs with the same blockers and the same locked file. The first run of a pair
// gives 1, the same pair again 2, and any other pair starts over at 1. An empty signature stores
// an empty key and gives 0, so it never adds up to a loop.
int ValidationRepair::_record_validation_repair_combo_attempt(const QString& signature, const QString& locked_target) {
  const QString key =
      signature.isEmpty() ? QString() : signature + QStringLiteral("||TARGET:") + request_key(locked_target);
  int repeats = 0;
  tracking::update_validation_repair_state(deps_.state->turn_state(), [&](tracking::ValidationRepairState& s) {
    if (!key.isEmpty() && key == s.repair_combo_key)
      repeats = s.repair_combo_repeats + 1;
    else
      repeats = key.isEmpty() ? 0 : 1;
    s.repair_combo_key = key;
    s.repair_combo_repeats = repeats;
  });
  return repeats;
}

bool ValidationRepair::_should_stop_validation_repair_for_combo_loop(int repeats, const QString& locked_target) {
  // A repair without a locked file is not stopped here; for that case only the attempt limit
  // counts.
  if (repeats <= kMaxComboRepeats || locked_target.isEmpty()) return false;
  deps_.ui->update_chat(fill_text(text::kComboLoopWarning, {locked_target}), kWarning);
  return true;
}

// Returns the body that runs after the delay, so it checks again what may have changed since
// scheduling. The prompt and target are moved into it, while the two messages are kept as raw
// pointers and must be string literals or live as long. It also captures `this`, so the repair
// object must still exist when the body runs.
turn::FollowupBody ValidationRepair::repair_body(QString prompt, QString locked_target, const char* cancelled,
                                                  const char* error, bool lock_target) {
  return [this, prompt = std::move(prompt), locked_target = std::move(locked_target), cancelled, error,
          lock_target](const turn::FollowupLaunch& launch) {
    turn::AgentState& state = *deps_.state;
    if (state.continuation_stop_requested()) {
      spdlog::info("{}", cancelled);
      // An early exit has to give the slot back, using the claim on its own ticket; a slot left
      // taken would make later follow-ups look as if one were already spawned.
      state.release_continuation_slot(launch.ticket().claim);
      return;
    }
    // A newer request has raised the generation during the delay. Entering the turn now would send
    // an old repair prompt into the new conversation.
    if (launch.ticket().generation != state.request_generation()) {
      spdlog::info("Stale repair follow-up dropped ({}): a newer request has started", common::name_of(launch.source()));
      state.release_continuation_slot(launch.ticket().claim);
      return;
    }
    try {
      // With locking on, an empty target removes a lock left by an earlier repair instead of
      // leaving it in force. With locking off, neither the lock nor the read state is touched.
      if (lock_target) {
        if (locked_target.isEmpty())
          deps_.followups->clear_followup_locked_target_file();
        else
          deps_.followups->set_followup_locked_target_file(locked_target);
        tracking::reset_validation_read_state(state.turn_state(), QString(), true);
      }
      // Cleared only after the checks above, right before the turn, so an earlier stop event does
      // not end the new turn at once.
      if (deps_.engine_stop) deps_.engine_stop->clear();
      launch.enter_turn(prompt);
    } catch (const std::exception& e) {
      spdlog::error("{}{}", error, e.what());
    }
  };
}

bool ValidationRepair::_start_validation_repair_continuation(const QString& prompt, const QString& locked_target) {
  return deps_.followups->start_delayed_continuation(
      repair_body(prompt, locked_target, "Validation repair followup cancelled - explicit stop requested",
                  "Validation repair followup error: ", true),
      ContinuationSource::validation_repair, turn::continuation_delay_ms(ContinuationSource::validation_repair));
}

bool ValidationRepair::_schedule_validation_repair_followup(const QString& reply) {
  const QStringList blockers = _get_validation_repair_blocker_strings();
  if (_should_skip_validation_repair_followup(reply, blockers)) return false;
  // The order of these steps matters. Choosing the target may set or clear the rewrite target,
  // which the attempt limit and the payload read afterwards. The sync must precede the limit
  // check, and the combo count needs the payload's locked file. A stop at either limit returns
  // before the chat line and the launch, but the counters have already moved.
  const RepairTargetChoice choice = _should_prioritize_validation_repair_for_next_task();
  const auto [signature, count] = _sync_validation_repair_attempt_state(blockers);
  if (_should_stop_validation_repair_for_attempt_limit(rewrite_target())) return false;
  const RepairPayload payload = _build_validation_repair_followup_payload(blockers, choice);
  const int repeats = _record_validation_repair_combo_attempt(signature, payload.locked_target);
  if (_should_stop_validation_repair_for_combo_loop(repeats, payload.locked_target)) return false;
  deps_.ui->update_chat(fill_text(text::kRepairModeLine, {QString::number(count), payload.preview}), kSystem);
  return _start_validation_repair_continuation(payload.prompt, payload.locked_target);
}

// ---------------------------------------------------------------------------
// The single-file rewrite

bool ValidationRepair::fits_single_file_rewrite(const QString& file_path) {
  const QString path = common::py_strip(file_path);
  if (path.isEmpty()) return false;
  // Finds out by composing the rewrite prompt and discarding it, so the answer matches the real
  // prompt's limits. Each call takes a full snapshot, which includes reading file views, so it is
  // placed after the cheaper checks elsewhere.
  const RepairSnapshot snapshot = take_snapshot({path});
  return compose_validation_single_file_rewrite_prompt(snapshot, path, QString()).has_value();
}

bool ValidationRepair::_should_schedule_validation_single_file_rewrite(const QString& file_path) {
  // Requires a running repair, no follow-up already spawned and at least one blocker on the file.
  // The size check comes last because it composes a whole prompt.
  const QString key = file_key(file_path);
  if (key.isEmpty() || !deps_.followups->is_validation_repair_followup_active() ||
      deps_.state->continuation_spawned())
    return false;
  if (deps_.sources->blocker_strings_for_file(key).isEmpty()) return false;
  if (!fits_single_file_rewrite(key)) {
    spdlog::info("Validation single-file rewrite declined for {}: the file cannot be shown whole", key);
    return false;
  }
  return true;
}

bool ValidationRepair::_schedule_validation_single_file_rewrite(const QString& file_path, const QString& reason) {
  if (deps_.completion->is_orchestration_blocking_disabled()) return false;
  const QString key = file_key(file_path);
  if (!_should_schedule_validation_single_file_rewrite(key)) return false;
  // The target is stored before the prompt is built, because the snapshot behind the prompt reads
  // it, along with the failure count that belongs to it.
  tracking::set_validation_rewrite_target(deps_.state->turn_state(), key);
  const QString prompt = _build_validation_single_file_rewrite_prompt(key, reason);
  deps_.ui->update_chat(fill_text(text::kRewriteScheduledLine, {key}), kSystem);
  return deps_.followups->start_delayed_continuation(
      repair_body(prompt, key, "Validation single-file rewrite cancelled - explicit stop requested",
                  "Validation single-file rewrite error: ", true),
      ContinuationSource::validation_single_file_rewrite,
      turn::continuation_delay_ms(ContinuationSource::validation_single_file_rewrite));
}

bool ValidationRepair::_is_active_validation_rewrite_target(const QString& file_path) const {
  // An empty key is refused first; otherwise an empty path would equal an unset target.
  const QString key = file_key(file_path);
  if (key.isEmpty() || key != rewrite_target()) return false;
  return deps_.followups->is_validation_repair_followup_active();
}

// ---------------------------------------------------------------------------
// A repair turn that changed nothing

std::pair<bool, QString> ValidationRepair::_should_stop_validation_noop_followup() const {
  // Judges only repair turns without actual changes. The result is a stop flag and the message for
  // it; the message is empty whenever the repair may go on.
  if (!deps_.followups->is_validation_repair_followup_active()) return {false, {}};
  if (deps_.state->gap4_actual_changes() > 0) return {false, {}};
  const QStringList duplicates = sorted_list(deps_.state->turn().duplicate_write_skips_this_turn);
  const int accepted = deps_.state->turn_state()._accepted_no_change_task_completions();
  const std::optional<turn::NextTaskInfo> next = deps_.completion->get_next_incomplete_task_info();
  const QString next_file = next ? common::py_lower(next->file_path) : QString();
  const QString target = rewrite_target();
  const QString joined = duplicates.join(QStringLiteral(", "));
  // Rewriting a target with identical content leads nowhere, so this stops at once, before the
  // exceptions for duplicates below are considered.
  if (!target.isEmpty() && !duplicates.isEmpty())
    return {true, fill_text(text::kNoopRewriteDuplicate, {joined, target})};
  if (!duplicates.isEmpty() && deps_.followups->is_system_followup_active()) {
    // True only if there is a next file and none of the duplicates is that file. With "a.html"
    // skipped and "b.html" next, the work can move on; with "a.html" next as well, it cannot.
    bool next_elsewhere = !next_file.isEmpty();
    for (const QString& file : duplicates) {
      if (common::py_lower(file) == next_file) next_elsewhere = false;
    }
    // One skipped file without blockers is enough to continue, since its unchanged content was
    // already acceptable to the validation.
    const bool clean_duplicate = std::any_of(duplicates.begin(), duplicates.end(), [&](const QString& file) {
      return deps_.sources->blocker_strings_for_file(file).isEmpty();
    });
    if (accepted > 0 || next_elsewhere || clean_duplicate) return {false, {}};
  }
  if (!duplicates.isEmpty()) return {true, fill_text(text::kNoopDuplicates, {joined})};
  // Tasks accepted without changes are progress as long as another file task follows. With none
  // left, the turn stops and reports how many were accepted.
  if (accepted > 0 && !next_file.isEmpty()) return {false, {}};
  if (accepted > 0) return {true, fill_text(text::kNoopAcceptedOnly, {QString::number(accepted)})};
  return {false, {}};
}

// ---------------------------------------------------------------------------
// The repair after a failed verification

bool ValidationRepair::_schedule_verification_failed_repair_followup(const QString& /*reply*/) {
  turn::AgentState& state = *deps_.state;
  if (deps_.completion->is_orchestration_blocking_disabled() || state.continuation_spawned() ||
      state.continuation_stop_requested())
    return false;
  const tracking::TurnStateHost& host = state.turn_state();
  const QString status = common::py_lower(common::py_strip(host._last_verification_status()));
  const QString command = common::py_strip(host._last_verification_command());
  // Only an explicit "failed" status together with a known command starts this repair; the
  // comparison ignores case and surrounding white space.
  if (status != QLatin1String("failed") || command.isEmpty()) return false;

  QStringList lines{requirements::FOLLOWUP_CONTINUE.toString(), text::kVerificationFailedLine.toString(),
                    text::kVerificationCommand.toString() + common::masked_left(command, kVerificationCommandChars)};
  // Written files are sorted by name, so the five shown are the last in code point order, not the
  // last written. With seven files the list starts at index 2; with five or fewer it starts at 0.
  const QStringList written = sorted_list(state.task_written_files());
  if (!written.isEmpty())
    lines << text::kVerificationRecentFiles.toString() +
                 written.mid(std::max<qsizetype>(0, written.size() - kVerificationRecentFiles)).join(QStringLiteral(", "));
  lines << QString() << text::kVerificationAnalyze.toString() << text::kVerificationNoCompletion.toString();
  spdlog::info("🧬 Scheduling verification-failed repair followup (Intent Phase 4)");
  // Passes no target and turns locking off, so a lock that is already set stays as it is and the
  // model may edit whichever file made the command fail.
  return deps_.followups->start_delayed_continuation(
      repair_body(lines.join(QLatin1Char('\n')), QString(), "Verification repair followup cancelled - explicit stop requested",
                  "Verification repair followup error: ", false),
      ContinuationSource::verification_failed_repair,
      turn::continuation_delay_ms(ContinuationSource::verification_failed_repair));
}

// ---------------------------------------------------------------------------
// Prompts

RepairSnapshot ValidationRepair::take_snapshot(const QStringList& paths) {
  // Gathers what the prompt composers need into one value, so that they work from a single view
  // and do not ask the live services again. `paths` names files that must be included even if no
  // blocker points to them.
  RepairSnapshot s;
  turn::CompletionServices& completion = *deps_.completion;
  s.progress_info = deps_.sources->validation_progress_info();
  s.written_files = sorted_list(deps_.state->task_written_files());
  s.request_excerpt = _get_original_request_context();
  s.constraint_hints = completion.build_request_constraint_hints();
  s.path_guidance = completion.build_exact_relative_path_guidance();
  s.blocked_write_section = completion.build_blocked_write_recovery_hint();
  s.phase_section = completion.build_multi_page_phase_guidance();
  s.working_set = sorted_list(deps_.followups->get_repair_working_set_files());
  s.blocking_findings = deps_.sources->blocking_request_validation_issues();
  s.pending_issues = deps_.sources->pending_validation_issues();
  s.missing_required_files = completion.missing_required_validation_files();
  const tracking::ValidationRepairState repair = tracking::ensure_validation_repair_state(deps_.state->turn_state());
  s.rewrite_target = file_key(repair.rewrite_target);
  if (!s.rewrite_target.isEmpty()) {
    // Failures may be recorded under several spellings of one path. Those whose key equals the
    // target's are reduced to the highest count, not added up.
    for (const auto& [file, misses] : repair.search_replace_failure_counts) {
      if (file_key(file) == s.rewrite_target) s.rewrite_failure_count = std::max(s.rewrite_failure_count, misses);
    }
  }
  // Files of blocking findings come before files with HTML issues, and each trimmed path is
  // entered once.
  for (const auto& finding : s.blocking_findings) {
    const QString file = common::py_strip(finding.file_path);
    if (!file.isEmpty() && !s.blocker_files.contains(file)) s.blocker_files << file;
  }
  for (const QString& file : deps_.sources->html_issue_files()) {
    const QString trimmed = common::py_strip(file);
    if (!trimmed.isEmpty() && !s.blocker_files.contains(trimmed)) s.blocker_files << trimmed;
  }
  // Runs after `blocker_files` and the other fields are filled, because the hint files are derived
  // from the snapshot itself. Up to four structured candidates and then the requested paths are
  // added; a path that appears more than once gets a single view.
  QStringList shown = blocker_hint_files(s);
  shown << structured_repair_candidates(paths, s.working_set).mid(0, 4);
  for (const QString& path : paths) shown << common::py_strip(path);
  for (const QString& path : shown) {
    if (!path.isEmpty() && !s.files.count(path)) s.files.emplace(path, views_.view_of(path));
  }
  // A budget of 0 means that no budget function was supplied.
  s.prompt_budget = deps_.prompt_budget_chars ? deps_.prompt_budget_chars(QStringLiteral("user_history")) : 0;
  return s;
}

QString ValidationRepair::_build_validation_repair_prompt(const QString& extra_guidance) {
  return compose_validation_repair_prompt(take_snapshot(), extra_guidance);
}

QString ValidationRepair::_build_validation_single_file_rewrite_prompt(const QString& file_path, const QString& reason) {
  const QString path = common::py_strip(file_path);
  RepairSnapshot snapshot = take_snapshot({path});
  // No value means the file cannot be shown whole. The method then falls back to the general
  // repair prompt with guidance for this file, so the caller still receives a usable prompt.
  if (std::optional<QString> prompt = compose_validation_single_file_rewrite_prompt(snapshot, path, reason))
    return *prompt;
  // The file has grown past what can be shown: no whole rewrite of it.
  if (file_key(path) == rewrite_target()) clear_rewrite_target(QStringLiteral("too large to show whole"));
  snapshot.rewrite_target.clear();
  snapshot.rewrite_failure_count = 0;
  return compose_validation_repair_prompt(snapshot, fill_text(text::kTargetGuidance, {path}));
}

QString ValidationRepair::_build_validation_blocker_guidance() {
  return compose_validation_blocker_guidance(take_snapshot());
}

// The paths are passed twice on purpose: the snapshot needs them to load the file views, the
// composer to know which files to describe.
QString ValidationRepair::_build_structured_repair_context(const QStringList& paths) {
  return compose_structured_repair_context(take_snapshot(paths), paths);
}

QString ValidationRepair::_get_original_request_context(int64_t max_chars) const {
  // Without a budget function a fixed budget of 2800 applies. `max_chars` is passed on beside it,
  // and the shared helper combines the two.
  const int64_t budget = deps_.prompt_budget_chars ? deps_.prompt_budget_chars(QStringLiteral("original_request"))
                                                   : kFallbackRequestBudget;
  return turn::_get_original_request_context(deps_.state->original_user_request(), max_chars, budget);
}

bool ValidationRepair::_is_single_file_placeholder_request() const {
  return turn::_is_single_file_placeholder_request(deps_.state->original_user_request());
}

}  // namespace zelo::completion
