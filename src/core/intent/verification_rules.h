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

#include "core/common/name_table.h"
#include "core/intent/intent_input.h"

namespace zelo::intent {

// The state of the turn's last verification run. NONE is written as empty
// text where the status is stored as text.
enum class VerificationStatus { NONE, RUNNING, FAILED, PASSED };
inline constexpr common::NameTable<VerificationStatus, 4> kVerificationStatusNames{{
    {VerificationStatus::NONE, ""},
    {VerificationStatus::RUNNING, "running"},
    {VerificationStatus::FAILED, "failed"},
    {VerificationStatus::PASSED, "passed"},
}};
constexpr const auto& name_table(VerificationStatus) { return kVerificationStatusNames; }

// A stored status text, trimmed and lower-cased; NONE for anything else.
VerificationStatus verification_status_from_text(const QString& text);

inline constexpr QStringView kBlockerUnvalidatedChanges =
    u"Intent policy: latest file changes have not passed a validation checkpoint yet.";
inline constexpr QStringView kBlockerFixNotReverified =
    u"Intent policy: latest fix has not been re-verified by a test/verification command yet.";
inline constexpr QStringView kBlockerVerificationFails = u"Intent policy: latest verification command still reports failures.";

// Primary test_run with secondary debug_fix, or primary debug_fix with
// secondary test_run.
bool is_test_fix_hybrid(const IntentInput& intent);

// A test or verification run (pytest, unittest, npm/yarn/pnpm/go/cargo/
// dotnet/mvn/gradle test, anything named verify), with the interpreter
// named as python, python3 or a versioned python3.11.
bool command_looks_like_verification(const QString& command);

// The verification status after one output line of `command`. Lines are
// judged by what they say, on whichever stream they came. A summary item
// that counts zero failures or errors ("0 failed", "Failures: 0",
// "0 Error(s)") is no failure; a zero that merely stands next to a failure
// word in a message ("Error: 0 is not a valid port number") does not excuse
// it. Within one run FAILED is never turned back to PASSED.
VerificationStatus classify_verification_output(const QString& command, const QString& line,
                                                const QString& tag = QStringLiteral("output"),
                                                VerificationStatus previous_status = VerificationStatus::NONE);

// The blocker texts that refuse a completion claim, in order; empty when
// none applies.
QStringList build_intent_completion_blockers(const IntentInput& intent, int file_change_generation,
                                             int validation_generation, int verification_generation,
                                             VerificationStatus verification_status = VerificationStatus::NONE);

// A failed verification at least as new as the latest file change, for a
// test-fix request.
bool should_auto_trigger_repair_followup(const IntentInput& intent, VerificationStatus verification_status,
                                         int verification_generation, int file_change_generation);

// A passed verification at least as new as the latest file change, for a
// test-fix request.
bool should_block_continuation_on_passed_verification(const IntentInput& intent,
                                                      VerificationStatus verification_status,
                                                      int verification_generation, int file_change_generation);

// Always false: edits are never held back for a prior verification.
bool should_require_verification_before_edit(const IntentInput& intent, VerificationStatus verification_status);

// Whether repeated blockers or low confidence warrant asking the user.
bool should_escalate_to_clarification(const IntentInput& intent, int violation_count,
                                      int last_clarification_generation, int current_generation);

}  // namespace zelo::intent
