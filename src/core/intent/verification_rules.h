#pragma once
// What an intent requires before the model may declare the work done:
// which terminal commands are verification runs, what status their output
// gives, which completion blockers apply, and whether a failed or passed
// verification starts a repair or stops continuation.
//
// Pure functions. The generations and the verification status belong to
// the turn state; they arrive here as arguments. Generations count file
// changes within a turn.
#include <QString>
#include <QStringList>

#include "core/intent/intent_input.h"

namespace zelo::intent {

inline constexpr const char* kBlockerUnvalidatedChanges =
    "Intent policy: latest file changes have not passed a validation checkpoint yet.";
inline constexpr const char* kBlockerFixNotReverified =
    "Intent policy: latest fix has not been re-verified by a test/verification command yet.";
inline constexpr const char* kBlockerVerificationFails = "Intent policy: latest verification command still reports failures.";

// Primary test_run with secondary debug_fix, or primary debug_fix with
// secondary test_run.
bool is_test_fix_hybrid(const IntentInput& intent);

// A test or verification run (pytest, unittest, npm/yarn/pnpm/go/cargo/
// dotnet/mvn/gradle test, anything named verify).
bool command_looks_like_verification(const QString& command);

// The verification status after one output line of `command`: "",
// "running", "failed" or "passed". Lines are judged by what they say, on
// whichever stream they came; summaries that count zero failures or errors
// are no failure. Within one run "failed" is never turned back to "passed".
QString classify_verification_output(const QString& command, const QString& line,
                                     const QString& tag = QStringLiteral("output"),
                                     const QString& previous_status = QString());

// The blocker texts that refuse a completion claim, in order; empty when
// none applies.
QStringList build_intent_completion_blockers(const IntentInput& intent, int file_change_generation,
                                             int validation_generation, int verification_generation,
                                             const QString& verification_status = QString());

// A failed verification at least as new as the latest file change, for a
// test-fix request.
bool should_auto_trigger_repair_followup(const IntentInput& intent, const QString& verification_status,
                                         int verification_generation, int file_change_generation);

// A passed verification at least as new as the latest file change, for a
// test-fix request.
bool should_block_continuation_on_passed_verification(const IntentInput& intent, const QString& verification_status,
                                                      int verification_generation, int file_change_generation);

// Always false: edits are never held back for a prior verification.
bool should_require_verification_before_edit(const IntentInput& intent, const QString& verification_status);

// Whether repeated blockers or low confidence warrant asking the user.
bool should_escalate_to_clarification(const IntentInput& intent, int violation_count,
                                      int last_clarification_generation, int current_generation);

}  // namespace zelo::intent
