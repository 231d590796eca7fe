/*
 * Resumes a reply after it was cut, by means of a closure that runs later. What the turn knew at
 * the cut travels in a CutoffCapture, which continuation_body moves into that closure. When it
 * runs, it checks for a stop and for a newer request, then run_body records progress, picks a
 * prompt and enters the turn. The state of the work is read at that moment, not at the cut.
 */
#include "core/agent/cutoff_continuations.h"

#include <spdlog/spdlog.h>

#include "core/turn/agent_state.h"
#include "core/agent/chat_engine.h"
#include "core/turn/completion_services.h"
#include "core/agent/cutoff_texts.h"
#include "core/turn/placeholder_progress.h"
#include "core/agent/truncation_recovery.h"
#include "core/logging/qstring_format.h"

namespace zelo::agent {

namespace texts = cutoff_texts;

namespace {

// What differs between the two bodies.
struct BodyTexts {
  QStringView first_line;
  QStringView cancel_log;
  QStringView error_log;
  QStringView stale_guidance;
  QStringView target_guidance;
  QStringView rule3;
  // Number of bodies in a row without a new file from which the warning joins the prompt.
  int warning_threshold;
};

// Every kind but length_limit gets the smart cut-off set, so a new CutoffKind needs its own
// branch. The thresholds differ too: a count of 3 warns after a smart cut-off (3 >= 2) but not
// after a length cut (3 < 5).
BodyTexts body_texts(CutoffKind kind) {
  if (kind == CutoffKind::length_limit) {
    return {texts::kLengthFirstLine,       texts::kLengthCancelLog,       texts::kLengthErrorLog,
            texts::kLengthStaleGuidance,   texts::kLengthTargetGuidance,  texts::kLengthRule3,
            5};
  }
  return {texts::kSmartFirstLine,     texts::kSmartCancelLog,      texts::kSmartErrorLog, texts::kSmartStaleGuidance,
          texts::kSmartTargetGuidance, texts::kSmartRule3,          2};
}

}  // namespace

CutoffContinuationTurns::CutoffContinuationTurns(CutoffContinuationDeps deps) : deps_(std::move(deps)) {}

QString CutoffContinuationTurns::build_truncation_response_tail(const QString& reply) {
  return TruncationRecovery::_build_truncation_response_tail(reply);
}

QString CutoffContinuationTurns::build_truncation_next_hint(const QString& reply, const QString& written) {
  return deps_.recovery->_build_truncation_next_hint(reply, written);
}

void CutoffContinuationTurns::handle_max_continuation_stop() { deps_.recovery->_handle_max_continuation_stop(); }

QString CutoffContinuationTurns::continuation_prompt(const CutoffCapture& capture, int no_progress) {
  const BodyTexts body = body_texts(capture.kind);
  turn::CompletionServices& completion = *deps_.completion;
  const turn::PlaceholderProgressSnapshot snapshot =
      current_placeholder_snapshot(*deps_.state, completion, deps_.followups, deps_.ports);

  // The files recorded by now replace the note taken at the cut; they are not added to it. The set
  // iterates in sorted order, so b.css and a.html read "a.html, b.css".
  QString written_note = capture.completed_files_note;
  if (const std::set<QString> written = deps_.state->task_written_files(); !written.empty()) {
    written_note = QStringLiteral("\n\n") + texts::kFilesWrittenNote.toString() +
                   QStringList(written.begin(), written.end()).join(QStringLiteral(", "));
  }
  QString original;
  if (const QString request = completion.get_original_request_context(); !request.isEmpty()) {
    original = QStringLiteral("\n\n") + texts::kOriginalRequestHead.toString() + QLatin1Char('\n') + request +
               QLatin1Char('\n');
  }
  QString warning;
  if (no_progress >= body.warning_threshold) {
    warning = QStringLiteral("\n\n") + texts::kNoProgressWarning.toString().arg(no_progress);
  }
  // Calling an empty std::function throws, so an unset port is tested for and gives no section.
  const QString skeleton = deps_.ports.skeleton_context ? deps_.ports.skeleton_context() : QString();

  QString prompt = body.first_line.toString() + QStringLiteral("\n\n") + texts::kTailOpen.toString() +
                   QLatin1Char('\n') + capture.response_tail + QLatin1Char('\n') + texts::kTailClose.toString() +
                   QStringLiteral("\n\n");
  // The sections are joined without separators, so each must bring its own line breaks, and an
  // empty one leaves no gap.
  prompt += written_note;
  prompt += completion.get_task_progress_info();
  prompt += original;
  prompt += completion.build_request_constraint_hints();
  prompt += completion.build_blocked_write_recovery_hint();
  prompt += completion.build_multi_page_phase_guidance();
  prompt += build_structured_continuation_plan(snapshot, capture.completed_files,
                                               capture.incomplete_file.value_or(QString()));
  prompt += skeleton;
  prompt += build_followup_validation_info(snapshot);
  prompt += build_duplicate_retry_recovery_hint(snapshot);
  prompt += warning;
  prompt += capture.next_hint;
  prompt += QStringLiteral("\n\n") + texts::kRulesHead.toString() + QLatin1Char('\n') + texts::kRules12.toString() +
            QLatin1Char('\n') + body.rule3.toString() + QLatin1Char('\n') + texts::kRules4To9.toString();
  return prompt;
}

// The stale duplicate is tested first and wins when both conditions hold. Either follow-up prompt
// leaves out the quoted tail, the closing hint and the no-progress count; only the last return
// uses them.
QString CutoffContinuationTurns::build_body_prompt(const CutoffCapture& capture, int no_progress) {
  const BodyTexts body = body_texts(capture.kind);
  const turn::PlaceholderProgressSnapshot snapshot =
      current_placeholder_snapshot(*deps_.state, *deps_.completion, deps_.followups, deps_.ports);
  if (turn_has_stale_duplicate_retries(snapshot)) {
    return deps_.followups->build_task_followup_prompt(texts::kProceedIntro.toString(), body.stale_guidance.toString());
  }
  if (deps_.recovery->_should_prefer_remaining_task_followup_after_truncation(capture.completed_files,
                                                                               capture.incomplete_file)) {
    return deps_.followups->build_task_followup_prompt(texts::kProceedIntro.toString(),
                                                       body.target_guidance.toString());
  }
  return continuation_prompt(capture, no_progress);
}

void CutoffContinuationTurns::run_body(const CutoffCapture& capture, const turn::FollowupLaunch& launch) {
  deps_.state->read_memory().clear_recent_reads();
  // Counted before the prompt is built, because the warning in it depends on the result.
  const int no_progress = deps_.state->record_continuation_progress(capture.written_files_before);
  const QString prompt = build_body_prompt(capture, no_progress);
  // Cleared last before entry, so that a stop event still set from earlier does not meet the new
  // turn.
  deps_.engine->stop_event().clear();
  launch.enter_turn(prompt);
}

// The closure owns its capture but holds a bare `this`, so this object and the parts behind deps_
// must outlive every scheduled body.
turn::FollowupBody CutoffContinuationTurns::continuation_body(CutoffCapture capture) {
  return [this, capture = std::move(capture)](const turn::FollowupLaunch& launch) {
    const BodyTexts body = body_texts(capture.kind);
    if (deps_.state->continuation_stop_requested()) {
      spdlog::info("{}", body.cancel_log.toString());
      return;
    }
    // The ticket carries the generation it was issued under; a mismatch ends the body before
    // run_body touches the read memory or the progress count.
    if (launch.ticket().generation != deps_.state->request_generation()) {
      spdlog::info("Stale cut-off continuation dropped: a newer request has started");
      return;
    }
    try {
      run_body(capture, launch);
    } catch (const std::exception& e) {
      spdlog::error("{}: {}", body.error_log.toString(), e.what());
    }
  };
}

}  // namespace zelo::agent
