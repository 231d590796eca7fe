#pragma once
// Counts the policy blockers of one user turn (a blocked write or replace
// reports its reason) and says when they pile up under the same intent.
// A new tracker is made for every user turn; the counts restart whenever
// the primary intent of a reported blocker changes.
#include <QString>
#include <mutex>
#include <utility>
#include <vector>

#include "core/common/name_table.h"
#include "core/intent/intent_input.h"

namespace zelo::intent {

// What kind of policy blocker a reason reports.
enum class BlockerCategory { VERIFICATION_REQUIRED, VALIDATION_FAILED, DUPLICATE_WRITE, READ_FILE_BLOCKED, OTHER, UNKNOWN };
inline constexpr common::NameTable<BlockerCategory, 6> kBlockerCategoryNames{{
    {BlockerCategory::VERIFICATION_REQUIRED, "verification_required"},
    {BlockerCategory::VALIDATION_FAILED, "validation_failed"},
    {BlockerCategory::DUPLICATE_WRITE, "duplicate_write"},
    {BlockerCategory::READ_FILE_BLOCKED, "read_file_blocked"},
    {BlockerCategory::OTHER, "other"},
    {BlockerCategory::UNKNOWN, "unknown"},
}};
constexpr const auto& name_table(BlockerCategory) { return kBlockerCategoryNames; }

class IntentViolationTracker {
 public:
  // Counts by category, in the order the categories were first recorded.
  using Counts = std::vector<std::pair<BlockerCategory, int>>;

  explicit IntentViolationTracker(int threshold = 3);

  // Records one blocker under the intent's primary intent. True when the
  // blockers of this intent reach the threshold, one category repeats, or
  // four blockers came in a row under the same intent. An empty intent
  // records nothing and answers false.
  bool record_violation(const IntentInput& intent, const QString& blocker_reason);

  // The category of a reason; UNKNOWN for an empty one.
  static BlockerCategory _normalize_blocker(const QString& reason);

  // Low confidence (below 0.6) with at least one recorded blocker.
  bool should_request_clarification(const IntentInput& intent) const;

  // A prompt asking the model to reconsider the intent it is stuck on.
  static QString build_reclassification_prompt(const QString& original_request, const QString& current_intent);

  void reset();

  int threshold() const { return threshold_; }
  Counts violations() const;
  // The primary intent of the last recorded blocker ("unknown" for an
  // intent without one; empty before the first).
  QString last_intent() const;
  int consecutive_same_intent() const;

 private:
  int total_locked() const;

  const int threshold_;
  mutable std::mutex mutex_;
  Counts violations_;
  QString last_intent_;
  int consecutive_same_intent_ = 0;
};

// Advice lines for the model drawn from the intent's confidence and the
// tracker's counts; empty text when none applies.
QString build_adaptive_intent_hint(const IntentInput& intent, const IntentViolationTracker& tracker);

}  // namespace zelo::intent
