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

QString clean_status(const QString& status) { return py_lower(py_strip(status)); }

bool matches_status(const IntentInput& intent, const QString& status, const char* wanted,
                    int verification_generation, int file_change_generation) {
  return clean_status(status) == QLatin1String(wanted) && verification_generation >= file_change_generation &&
         is_test_fix_hybrid(intent);
}

}  // namespace

bool is_test_fix_hybrid(const IntentInput& intent) {
  const QString primary = intent.primary();
  const QStringList secondary = intent.secondaries();
  return (primary == QLatin1String("test_run") && secondary.contains(QStringLiteral("debug_fix"))) ||
         (primary == QLatin1String("debug_fix") && secondary.contains(QStringLiteral("test_run")));
}

bool command_looks_like_verification(const QString& command) {
  // "python3" as well as "python": on this platform the interpreter is
  // usually called python3.
  static const QRegularExpression verification = make_regex(QStringLiteral(
      "\\bpytest\\b"
      "|\\bpython3?\\s+-m\\s+(?:pytest|unittest)\\b"
      "|\\bnpm\\s+(?:run\\s+)?test\\b"
      "|\\b(?:yarn|pnpm|go|cargo|dotnet|mvn|gradle)\\s+test\\b"
      "|\\bverify\\b"));
  const QString cleaned = py_lower(py_strip(command));
  if (cleaned.isEmpty()) return false;
  return re_search(verification, cleaned).hasMatch();
}

QString classify_verification_output(const QString& command, const QString& line, const QString& tag,
                                     const QString& previous_status) {
  // The stream a line came on says nothing: build tools print progress and
  // warnings on standard error during runs that pass.
  (void)tag;
  const QString current = clean_status(previous_status);
  if (!command_looks_like_verification(command)) return current;
  const QString text = py_lower(py_strip(line));
  const QString or_running = current.isEmpty() ? QStringLiteral("running") : current;
  if (text.isEmpty()) return or_running;

  // Summaries that count zero failures or errors ("0 failed", "0 errors",
  // "Failures: 0") are taken out before looking for failure words.
  static const QRegularExpression zero_count = make_regex(QStringLiteral(
      "\\b0[ \\t]+(?:failed|failures|errors?)\\b|\\b(?:failed|failures|errors?)[ \\t]*:[ \\t]*0\\b(?![.,]?\\d)"));
  static const QRegularExpression failure =
      make_regex(QStringLiteral("\\b(?:failed|failures|errors?|traceback|assertionerror|exception)\\b"));
  const QString without_zero_counts = zelo::common::re_sub_literal(zero_count, text, QStringLiteral(" "));
  if (re_search(failure, without_zero_counts).hasMatch()) return QStringLiteral("failed");

  static const QRegularExpression success =
      make_regex(QStringLiteral("\\bpassed\\b|\\b0[ \\t]+failed\\b|build succeeded|\\bsuccess\\b"));
  if (current != QLatin1String("failed") && (text == QLatin1String("ok") || re_search(success, text).hasMatch())) {
    return QStringLiteral("passed");
  }
  return or_running;
}

QStringList build_intent_completion_blockers(const IntentInput& intent, int file_change_generation,
                                             int validation_generation, int verification_generation,
                                             const QString& verification_status) {
  QStringList blockers;
  if (intent.empty()) return blockers;
  const int changed = std::max(0, file_change_generation);
  const int validated = std::max(0, validation_generation);
  const int verified = std::max(0, verification_generation);
  if (intent.flag("should_validate") && changed > validated) {
    blockers.append(QString::fromUtf8(kBlockerUnvalidatedChanges));
  }
  if (is_test_fix_hybrid(intent)) {
    if (changed > verified) {
      blockers.append(QString::fromUtf8(kBlockerFixNotReverified));
    } else if (clean_status(verification_status) == QLatin1String("failed")) {
      blockers.append(QString::fromUtf8(kBlockerVerificationFails));
    }
  }
  return blockers;
}

bool should_auto_trigger_repair_followup(const IntentInput& intent, const QString& verification_status,
                                         int verification_generation, int file_change_generation) {
  return matches_status(intent, verification_status, "failed", verification_generation, file_change_generation);
}

bool should_block_continuation_on_passed_verification(const IntentInput& intent, const QString& verification_status,
                                                      int verification_generation, int file_change_generation) {
  return matches_status(intent, verification_status, "passed", verification_generation, file_change_generation);
}

bool should_require_verification_before_edit(const IntentInput& intent, const QString& verification_status) {
  (void)intent;
  (void)verification_status;
  return false;
}

bool should_escalate_to_clarification(const IntentInput& intent, int violation_count,
                                      int last_clarification_generation, int current_generation) {
  if (intent.empty() || last_clarification_generation >= current_generation) return false;
  const double confidence = intent.confidence_or(0.5);
  return violation_count >= 3 || (confidence < 0.5 && violation_count >= 1) ||
         (confidence < 0.7 && violation_count >= 2);
}

}  // namespace zelo::intent
