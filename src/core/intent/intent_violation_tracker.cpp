/*
 * Tallies blocker reasons by category for the current primary intent and turns the tallies into
 * signals: the result of record_violation, a clarification check and advice lines for the model.
 * Reasons are sorted into categories by substring. The tallies, the last intent and the run length
 * are shared state under one mutex, which the public methods that touch them take; total_locked
 * relies on its caller holding it.
 */
#include "core/intent/intent_violation_tracker.h"

#include <QStringList>
#include <algorithm>

#include "core/common/text_utils.h"

namespace zelo::intent {

IntentViolationTracker::IntentViolationTracker(int threshold) : threshold_(threshold) {}

bool IntentViolationTracker::record_violation(const IntentInput& intent, const QString& blocker_reason) {
  if (intent.empty()) return false;
  const auto named = intent.primary();
  const QString primary = named ? common::name_of(*named) : QStringLiteral("unknown");
  const BlockerCategory category = _normalize_blocker(blocker_reason);

  std::lock_guard lock(mutex_);
  if (primary == last_intent_) {
    ++consecutive_same_intent_;
  } else {
    // This blocker is the first of the new run, so the count starts at 1, not 0. The tallies go
    // too, so that total and repeats speak for one intent.
    consecutive_same_intent_ = 1;
    violations_.clear();
  }
  last_intent_ = primary;
  auto entry = std::find_if(violations_.begin(), violations_.end(),
                            [&](const auto& item) { return item.first == category; });
  if (entry == violations_.end()) {
    violations_.emplace_back(category, 1);
  } else {
    ++entry->second;
  }
  // Once a category reaches 2 it stays there until the intent changes or reset() runs, so later
  // calls under this intent answer true as well.
  const bool repeated =
      std::any_of(violations_.begin(), violations_.end(), [](const auto& item) { return item.second >= 2; });
  // Total and run length grow together, so the run of 4 matters only for a threshold above 4: with
  // 10, four blockers of different categories still give true on the fourth.
  return total_locked() >= threshold_ || repeated || consecutive_same_intent_ >= 4;
}

// The first match wins, so the order of the tests decides for a reason with several keywords:
// "duplicate write, verification needed" counts as VERIFICATION_REQUIRED.
BlockerCategory IntentViolationTracker::_normalize_blocker(const QString& reason) {
  if (reason.isEmpty()) return BlockerCategory::UNKNOWN;
  const QString lower = zelo::common::py_lower(reason);
  if (lower.contains(QLatin1String("verification"))) return BlockerCategory::VERIFICATION_REQUIRED;
  if (lower.contains(QLatin1String("validation"))) return BlockerCategory::VALIDATION_FAILED;
  if (lower.contains(QLatin1String("duplicate")) || lower.contains(QLatin1String("already written"))) {
    return BlockerCategory::DUPLICATE_WRITE;
  }
  if (lower.contains(QLatin1String("read_file"))) return BlockerCategory::READ_FILE_BLOCKED;
  return BlockerCategory::OTHER;
}

bool IntentViolationTracker::should_request_clarification(const IntentInput& intent) const {
  std::lock_guard lock(mutex_);
  // A missing or zero confidence reads as 0.5, which is below 0.6, so such an intent counts as
  // low.
  return intent.confidence_or(0.5) < 0.6 && total_locked() >= 1;
}

QString IntentViolationTracker::build_reclassification_prompt(const QString& original_request,
                                                              const QString& current_intent) {
  return QStringList{
      QStringLiteral("🔄 INTENT RECLASSIFICATION NEEDED"),
      QString(),
      QStringLiteral("Original request: ") + original_request,
      QStringLiteral("Current intent detected: ") + current_intent,
      QString(),
      QStringLiteral("Your work has been blocked several times while following this intent. Reconsider what the "
                     "user actually asked for:"),
      QStringLiteral("- Is this a conversational request that was treated as a build task?"),
      QStringLiteral("- Does it need tests to be run and then fixed (a test + fix hybrid)?"),
      QStringLiteral("- Would smaller, separate steps get past the blockers?"),
      QString(),
      QStringLiteral("State the intent you think fits the request, then proceed with it."),
  }
      .join(QLatin1Char('\n'));
}

void IntentViolationTracker::reset() {
  std::lock_guard lock(mutex_);
  violations_.clear();
  last_intent_.clear();
  consecutive_same_intent_ = 0;
}

IntentViolationTracker::Counts IntentViolationTracker::violations() const {
  std::lock_guard lock(mutex_);
  return violations_;
}

QString IntentViolationTracker::last_intent() const {
  std::lock_guard lock(mutex_);
  return last_intent_;
}

int IntentViolationTracker::consecutive_same_intent() const {
  std::lock_guard lock(mutex_);
  return consecutive_same_intent_;
}

// std::mutex is not recursive, so this must not lock it: the callers already hold it.
int IntentViolationTracker::total_locked() const {
  int total = 0;
  for (const auto& entry : violations_) total += entry.second;
  return total;
}

QString build_adaptive_intent_hint(const IntentInput& intent, const IntentViolationTracker& tracker) {
  QStringList lines;
  if (intent.confidence_or(0.5) < 0.6) {
    lines.append(QStringLiteral("⚠️ Low intent confidence - consider confirming with user if unclear."));
  }
  // A copy, so the pointer below stays valid after the tracker's lock is released.
  const auto counts = tracker.violations();
  const std::pair<BlockerCategory, int>* most = nullptr;
  for (const auto& entry : counts) {
    // The strict comparison keeps the category recorded first on a tie.
    if (most == nullptr || entry.second > most->second) most = &entry;
  }
  if (most != nullptr && most->second >= 2) {
    lines.append(QStringLiteral("🚫 Repeated blocker detected: %1 - adjust approach.").arg(common::name_of(most->first)));
  }
  const int run = tracker.consecutive_same_intent();
  if (run >= 3) {
    lines.append(QStringLiteral("🔄 Same intent (%1) for %2 turns - verify approach.").arg(tracker.last_intent()).arg(run));
  }
  return lines.join(QLatin1Char('\n'));
}

}  // namespace zelo::intent
