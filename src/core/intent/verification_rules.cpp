/*
 * Judges terminal output of test runs and decides what the result means for the turn. A command is
 * first recognised as a verification run, then its output is classified line by line, with the
 * caller passing each returned status back in as the previous one. The resulting status and the
 * turn's generation counters feed the completion blockers and the repair and stop decisions, most
 * of which concern requests that combine running tests with fixing. Escalation to the user depends
 * on violation counts and confidence instead.
 */
#include "core/intent/verification_rules.h"

#include <algorithm>

#include "core/common/regex_factory.h"
#include "core/common/text_utils.h"

namespace zelo::intent {

using zelo::common::make_regex;
using zelo::common::py_lower;
using zelo::common::py_strip;
using zelo::common::re_search;

namespace {

constexpr QStringView kOutputLine = u"a verification output line";

// Equal generations count as up to date: a run at generation 2 covers file change 2, while a run
// at generation 1 says nothing about it and gives false.
bool matches_status(const IntentInput& intent, VerificationStatus status, VerificationStatus wanted,
                    int verification_generation, int file_change_generation) {
  return status == wanted && verification_generation >= file_change_generation && is_test_fix_hybrid(intent);
}

// The line (lower case) with every summary item that counts zero failures
// or errors blanked out; nothing when the engine gave up (reported). An item
// is "0 failed" / "0 failures" / "0 error(s)" or "failures: 0" / "errors=0",
// and it counts only where a summary item ends: at the end of the line,
// before a separator (",", ";", "|", ")", "]", "=", "/"), a full stop, a
// further number, "in <time>" or a further "name: number" item.
// "error: 0 is not a valid port number" holds no such item.
std::optional<QString> without_zero_counts(const QString& text) {
  // The look-behind keeps "10 failed" and "1.0 failed" from being read as a zero count, and the
  // look-ahead after the second form does the same for "errors: 0.5". The letters are matched in
  // lower case only, so the text must be lowered first.
  static const QRegularExpression zero_count = make_regex(QStringLiteral(
      "(?<![\\w.])0[ \\t]+(?:failed|failures|error\\(s\\)|errors?)(?!\\w)"
      "|(?<!\\w)(?:failed|failures|error\\(s\\)|errors?)[ \\t]*[:=][ \\t]*0(?!\\w|[.,]\\d)"));
  static const QRegularExpression item_end = make_regex(QStringLiteral(
      "[ \\t]*(?:$|[,;|)\\]=/]|\\.(?:\\s|$)|\\d|in[ \\t]+\\d)|[ \\t]+[\\w()]+[ \\t]*[:=][ \\t]*\\d"));
  const auto found = zelo::common::re_find_all(zero_count, text, kOutputLine);
  if (found.failed) return std::nullopt;
  QString out;
  qsizetype last = 0;
  for (const auto& m : found.matches) {
    const auto end = zelo::common::re_search_checked(item_end, text, kOutputLine, m.capturedEnd());
    if (!end) return std::nullopt;
    // The search may find an item end further along the line, so only one that starts right where
    // the count stops is accepted. In "error: 0 is not a valid port number" the first end found is
    // the end of the line, so "error" stays in the text. Since last does not move here, the
    // skipped part is copied later.
    if (!end->hasMatch() || end->capturedStart() != m.capturedEnd()) continue;
    out += QStringView(text).mid(last, m.capturedStart() - last);
    // The space keeps the words on both sides from joining into one.
    out += QLatin1Char(' ');
    last = m.capturedEnd();
  }
  out += QStringView(text).mid(last);
  return out;
}

}  // namespace

VerificationStatus verification_status_from_text(const QString& text) {
  return zelo::common::from_name<VerificationStatus>(py_lower(py_strip(text))).value_or(VerificationStatus::NONE);
}

// An input without a primary intent equals neither case and gives false.
bool is_test_fix_hybrid(const IntentInput& intent) {
  const auto primary = intent.primary();
  const RequestIntent& record = intent.intent();
  return (primary == PrimaryIntent::TEST_RUN && record.has_secondary(PrimaryIntent::DEBUG_FIX)) ||
         (primary == PrimaryIntent::DEBUG_FIX && record.has_secondary(PrimaryIntent::TEST_RUN));
}

// The pattern is searched anywhere in the command, so "cd app && npm run test" counts and "npm run
// build" does not. An underscore is a word character, so "verify.sh" matches but "verify_all" does
// not.
bool command_looks_like_verification(const QString& command) {
  // Any python interpreter name: python, python3, python3.11.
  static const QRegularExpression verification = make_regex(QStringLiteral(
      "\\bpytest\\b"
      "|\\bpython(?:\\d+(?:\\.\\d+)*)?\\s+-m\\s+(?:pytest|unittest)\\b"
      "|\\bnpm\\s+(?:run\\s+)?test\\b"
      "|\\b(?:yarn|pnpm|go|cargo|dotnet|mvn|gradle)\\s+test\\b"
      "|\\bverify\\b"));
  const QString cleaned = py_lower(py_strip(command));
  if (cleaned.isEmpty()) return false;
  return re_search(verification, cleaned, 0, u"a terminal command").hasMatch();
}

VerificationStatus classify_verification_output(const QString& command, const QString& line, const QString& tag,
                                                VerificationStatus previous_status) {
  // The stream a line came on says nothing: build tools print progress and
  // warnings on standard error during runs that pass.
  (void)tag;
  const VerificationStatus current = previous_status;
  if (!command_looks_like_verification(command)) return current;
  const QString text = py_lower(py_strip(line));
  // The first line of a run moves NONE to RUNNING; a line without a verdict leaves any other
  // status as it was.
  const VerificationStatus or_running = current == VerificationStatus::NONE ? VerificationStatus::RUNNING : current;
  if (text.isEmpty()) return or_running;

  // A line that cannot be read (reported) changes nothing.
  static const QRegularExpression failure =
      make_regex(QStringLiteral("\\b(?:failed|failures|errors?|traceback|assertionerror|exception)\\b"));
  const auto rest = without_zero_counts(text);
  if (!rest) return or_running;
  const auto failure_word = zelo::common::re_search_checked(failure, *rest, kOutputLine);
  if (!failure_word) return or_running;
  // Failure is tested before success, so "1 failed, 4 passed" is FAILED, and a failure line also
  // overrides an earlier PASSED.
  if (failure_word->hasMatch()) return VerificationStatus::FAILED;

  static const QRegularExpression success =
      make_regex(QStringLiteral("\\bpassed\\b|\\b0[ \\t]+failed\\b|build succeeded|\\bsuccess\\b"));
  // Success is looked for in the full text, not in the blanked one: a lone "0 failed" has been
  // removed from rest but must still give PASSED. "ok" has to be the whole line, because the word
  // is common in ordinary messages.
  if (current != VerificationStatus::FAILED &&
      (text == QLatin1String("ok") || re_search(success, text, 0, kOutputLine).hasMatch())) {
    return VerificationStatus::PASSED;
  }
  return or_running;
}

QStringList build_intent_completion_blockers(const IntentInput& intent, int file_change_generation,
                                             int validation_generation, int verification_generation,
                                             VerificationStatus verification_status) {
  QStringList blockers;
  if (intent.empty()) return blockers;
  const int changed = std::max(0, file_change_generation);
  const int validated = std::max(0, validation_generation);
  const int verified = std::max(0, verification_generation);
  if (intent.intent().should_validate && changed > validated) {
    blockers.append(kBlockerUnvalidatedChanges.toString());
  }
  if (is_test_fix_hybrid(intent)) {
    // A result older than the latest change says nothing about the present files, so a stale
    // FAILED asks for a new run instead of reporting failures. With changes at 3, validation at 2
    // and a failed run at 3, a hybrid intent that should validate gets the unvalidated and the
    // still-failing blockers.
    if (changed > verified) {
      blockers.append(kBlockerFixNotReverified.toString());
    } else if (verification_status == VerificationStatus::FAILED) {
      blockers.append(kBlockerVerificationFails.toString());
    }
  }
  return blockers;
}

// Asks for FAILED where the next function asks for PASSED, so the two cannot both be true for the
// same arguments.
bool should_auto_trigger_repair_followup(const IntentInput& intent, VerificationStatus verification_status,
                                         int verification_generation, int file_change_generation) {
  return matches_status(intent, verification_status, VerificationStatus::FAILED, verification_generation,
                        file_change_generation);
}

bool should_block_continuation_on_passed_verification(const IntentInput& intent,
                                                      VerificationStatus verification_status,
                                                      int verification_generation, int file_change_generation) {
  return matches_status(intent, verification_status, VerificationStatus::PASSED, verification_generation,
                        file_change_generation);
}

bool should_require_verification_before_edit(const IntentInput& intent, VerificationStatus verification_status) {
  (void)intent;
  (void)verification_status;
  return false;
}

bool should_escalate_to_clarification(const IntentInput& intent, int violation_count,
                                      int last_clarification_generation, int current_generation) {
  // Once a clarification is recorded for the current generation, no further one is due until the
  // generation rises.
  if (intent.empty() || last_clarification_generation >= current_generation) return false;
  const double confidence = intent.confidence_or(0.5);
  // The lower the confidence, the fewer violations are needed: one at 0.4, two at 0.6, three at
  // 0.9. The fallback of 0.5 falls in the middle band and needs two.
  return violation_count >= 3 || (confidence < 0.5 && violation_count >= 1) ||
         (confidence < 0.7 && violation_count >= 2);
}

}  // namespace zelo::intent
