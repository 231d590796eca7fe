/*
 * Exercises a tracker that sorts blocker texts into categories, counts them under the current
 * primary intent and answers when the pattern calls for a rethink. Each recorded violation changes
 * the counts that later answers, clarification checks and hints are built from, so the order of
 * calls within a test matters. A different primary intent or a reset starts the counts over. The
 * last test records from several threads into one tracker and expects no update to be lost.
 */
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "core/intent/intent_violation_tracker.h"

#include <nlohmann/json.hpp>

using namespace zelo::intent;
using nlohmann::ordered_json;

namespace {

// The default of 0.8 lies above the confidences for which these tests expect a clarification
// request (0.45 and 0.5 ask, 0.6 does not).
ordered_json tracked_intent(const char* primary, double confidence = 0.8) {
  return ordered_json{{"primary_intent", primary}, {"confidence", confidence}};
}

}  // namespace

// Three conditions can each make record_violation answer true: one category reaching 2, the total
// reaching the tracker's threshold, or four records in a row under one intent. Each block takes a
// fresh tracker so that counts from one cannot trip another.
TEST(IntentViolationTrackerTest, Thresholds) {
  {
    IntentViolationTracker tracker;
    EXPECT_FALSE(tracker.record_violation(tracked_intent("edit"), QStringLiteral("validation failed for index.html")));
    EXPECT_TRUE(tracker.record_violation(tracked_intent("edit"), QStringLiteral("Validation failed again")));  // category at 2
  }
  {
    IntentViolationTracker tracker;
    EXPECT_FALSE(tracker.record_violation(tracked_intent("edit"), QStringLiteral("verification pending")));
    EXPECT_FALSE(tracker.record_violation(tracked_intent("edit"), QStringLiteral("something else")));
    // The three texts fall into three different categories, so no category has reached 2 and the
    // total alone gives the answer.
    EXPECT_TRUE(tracker.record_violation(tracked_intent("edit"), QStringLiteral("duplicate write")));  // total 3
    // A new primary intent restarts the counts.
    EXPECT_FALSE(tracker.record_violation(tracked_intent("Debug_Fix"), QStringLiteral("duplicate write")));
    EXPECT_EQ(tracker.last_intent(), "debug_fix");
    EXPECT_EQ(tracker.consecutive_same_intent(), 1);
    // Had the counts not restarted, duplicate_write would stand at 2 and the record above would
    // have answered true.
    EXPECT_EQ(tracker.violations(), (IntentViolationTracker::Counts{{BlockerCategory::DUPLICATE_WRITE, 1}}));
  }
  {
    // Four in a row under the same intent trip a tracker with a high threshold.
    IntentViolationTracker tracker(10);
    // Four categories, once each, under a threshold of 10: neither a repeat nor the total can
    // trip, which leaves the run of four as the only cause of the final true.
    const char* reasons[] = {"verification", "validation", "read_file blocked", "other"};
    std::vector<bool> answers;
    for (const char* reason : reasons) answers.push_back(tracker.record_violation(tracked_intent("edit"), reason));
    EXPECT_EQ(answers, (std::vector<bool>{false, false, false, true}));
  }
  {
    IntentViolationTracker tracker;
    // A null record or an empty object counts nothing, even when the text names a blocker.
    EXPECT_FALSE(tracker.record_violation(nullptr, QStringLiteral("validation")));
    EXPECT_FALSE(tracker.record_violation(ordered_json::object(), QStringLiteral("validation")));
    EXPECT_TRUE(tracker.violations().empty());
    // A record without a primary intent is counted under "unknown".
    EXPECT_FALSE(tracker.record_violation(ordered_json{{"confidence", 0.3}}, QString()));
    EXPECT_EQ(tracker.last_intent(), "unknown");
    EXPECT_EQ(tracker.violations(), (IntentViolationTracker::Counts{{BlockerCategory::UNKNOWN, 1}}));
  }
}

// The first matching rule decides, so their order is part of the behaviour: with validation tested
// before verification, the second row would change category. Empty text is `unknown`, while text
// that matches no rule is `other`.
TEST(IntentViolationTrackerTest, NormalizeBlocker) {
  const std::pair<const char*, const char*> cases[] = {
      {"", "unknown"},
      {"Validation failed after verification", "verification_required"},  // first rule wins
      {"VALIDATION failed", "validation_failed"},
      {"Duplicate WRITE_FILE", "duplicate_write"},
      {"file already written this turn", "duplicate_write"},
      {"READ_FILE required before edit", "read_file_blocked"},
      {"something", "other"},
  };
  for (const auto& [reason, category] : cases) {
    EXPECT_EQ(zelo::common::name_of(IntentViolationTracker::_normalize_blocker(QString::fromUtf8(reason))), category)
        << reason;
  }
}

TEST(IntentViolationTrackerTest, ClarificationResetAndHints) {
  IntentViolationTracker tracker;
  EXPECT_FALSE(tracker.should_request_clarification(tracked_intent("edit", 0.45)));  // nothing recorded yet
  tracker.record_violation(tracked_intent("edit", 0.45), QStringLiteral("validation"));
  EXPECT_TRUE(tracker.should_request_clarification(tracked_intent("edit", 0.45)));
  EXPECT_TRUE(tracker.should_request_clarification(tracked_intent("edit", 0.0)));  // missing or zero reads as 0.5
  EXPECT_FALSE(tracker.should_request_clarification(tracked_intent("edit", 0.6)));

  // One violation at high confidence meets none of the three hint conditions, so the hint is
  // empty.
  EXPECT_EQ(build_adaptive_intent_hint(tracked_intent("edit", 0.9), tracker), "");
  tracker.record_violation(tracked_intent("edit"), QStringLiteral("verification"));
  tracker.record_violation(tracked_intent("edit"), QStringLiteral("verification"));
  // Each line has its own cause: the 0.4 in the record passed in, verification_required standing
  // at 2, and three records in a row under `edit`, the earlier validation included.
  EXPECT_EQ(build_adaptive_intent_hint(tracked_intent("edit", 0.4), tracker),
            QString::fromUtf8("⚠️ Low intent confidence - consider confirming with user if unclear.\n"
                              "🚫 Repeated blocker detected: verification_required - adjust approach.\n"
                              "🔄 Same intent (edit) for 3 turns - verify approach."));

  tracker.reset();
  EXPECT_TRUE(tracker.violations().empty());
  EXPECT_EQ(tracker.last_intent(), "");
  EXPECT_EQ(tracker.consecutive_same_intent(), 0);
  EXPECT_FALSE(tracker.should_request_clarification(tracked_intent("edit", 0.45)));
  // A reset clears the counts and the last intent but keeps the threshold.
  EXPECT_EQ(tracker.threshold(), 3);

  const QString prompt =
      IntentViolationTracker::build_reclassification_prompt(QStringLiteral("fix the tests"), QStringLiteral("edit"));
  EXPECT_TRUE(prompt.startsWith(QString::fromUtf8("🔄 INTENT RECLASSIFICATION NEEDED")));
  EXPECT_TRUE(prompt.contains(QStringLiteral("Original request: fix the tests")));
  EXPECT_TRUE(prompt.contains(QStringLiteral("Current intent detected: edit")));
}

// Four threads with 200 records each must add up to 800. If two threads could read the same old
// count, one of the additions would vanish and the total would fall short.
TEST(IntentViolationTrackerTest, FollowUpThreadsRecordWithoutLosingCounts) {
  IntentViolationTracker tracker(1000);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 200; ++i) tracker.record_violation(tracked_intent("edit"), QStringLiteral("validation"));
    });
  }
  // Joining before the checks makes the counts final, and keeps the tracker, which the threads
  // hold by reference, alive until they are done.
  for (auto& th : threads) th.join();
  EXPECT_EQ(tracker.violations(), (IntentViolationTracker::Counts{{BlockerCategory::VALIDATION_FAILED, 800}}));
  EXPECT_EQ(tracker.consecutive_same_intent(), 800);
}
