/*
 * Checks how tracked editor actions are logged and folded into patterns with counters and a
 * confidence, and how both survive export and import. A test feeds actions to the tracker and then
 * reads the log, the patterns or the metrics. Time comes from a fake clock that moves only when a
 * test moves it, so time stamps, ties and the 24 hour window are exact. Each test gets a fresh
 * tracker, and within a test the actions add up, so later expectations count the earlier calls.
 */
#include "core/assist/learning/user_behavior_tracker.h"

#include <gtest/gtest.h>

#include <QRegularExpression>

#include "support/fake_clock.h"

namespace zelo::assist::learning {
namespace {

using nlohmann::ordered_json;

// The tracker is built on the clock, so the clock must be declared first: members are constructed
// in declaration order and destroyed in reverse.
class UserBehaviorTrackerTest : public ::testing::Test {
 protected:
  // Finds a pattern by its key among all types, which is what the empty type asks for. The match
  // is copied into held_ so that the reference outlives the list being searched. Every call
  // returns that same member, so a later call overwrites what an earlier reference shows. An
  // unknown key records a failure and returns whatever was held before.
  const UserPattern& pattern(const QString& key) {
    for (const UserPattern& p : tracker_.get_patterns_by_type({})) {
      if (p.pattern_id == key) {
        held_ = p;
        return held_;
      }
    }
    ADD_FAILURE() << "no pattern " << key.toStdString();
    return held_;
  }
  test::FakeClock clock_;
  UserBehaviorTracker tracker_{clock_};
  UserPattern held_;
};

TEST_F(UserBehaviorTrackerTest, IdsAreSixteenHexDigitsAndDiffer) {
  const QRegularExpression hex(QStringLiteral("^[0-9a-f]{16}$"));
  const QString first = tracker_.track_action("typing", "a.py");
  // The two calls have the same arguments and differ only in the time of the clock.
  clock_.advance(std::chrono::milliseconds(1));
  const QString second = tracker_.track_action("typing", "a.py");
  EXPECT_TRUE(hex.match(first).hasMatch()) << first.toStdString();
  EXPECT_TRUE(hex.match(tracker_.session_id()).hasMatch());
  EXPECT_NE(first, second);
  EXPECT_EQ(tracker_.actions().front().session_id, tracker_.session_id());
}

TEST_F(UserBehaviorTrackerTest, CompletionPatternsCountAcceptanceAndContextTriggers) {
  tracker_.track_action("completion", "a.py", {{"language", "python"}},
                        {{"completion_type", "function"}, {"accepted", true}});
  tracker_.track_action("completion", "a.py", {{"file_type", "py"}}, {{"completion_type", "function"}, {"accepted", false}});
  // No verdict is given here, and the action still counts as a rejection: one accepted and two
  // rejected give the confidence of 1 / 3.
  tracker_.track_action("completion", "a.py", {{"language", "python"}}, {{"completion_type", "function"}});
  const UserPattern& p = pattern("completion_function");
  EXPECT_EQ(p.pattern_type, "completion_preference");
  EXPECT_EQ(p.frequency, 3);
  EXPECT_EQ(p.action_data, (ordered_json{{"accepted_count", 1}, {"rejected_count", 2}}));
  EXPECT_NEAR(p.confidence, 1.0 / 3.0, 1e-12);
  // The context "python" occurs twice but is listed once, in the order of first appearance.
  EXPECT_EQ(p.context_triggers, (QStringList{"python", "py"}));

  // Without a type or a verdict: the unknown pattern, counted as rejected.
  tracker_.track_action("completion", "a.py");
  EXPECT_EQ(pattern("completion_unknown").action_data["rejected_count"], 1);
  EXPECT_EQ(pattern("completion_unknown").context_triggers, (QStringList{"general"}));
}

TEST_F(UserBehaviorTrackerTest, ContextKeyJoinsThePresentKeysInOrder) {
  EXPECT_EQ(context_key(ordered_json::object()), "general");
  EXPECT_EQ(context_key({{"file_type", "py"}}), "py");
  // The order is fixed by the function and not by the object: scope is given first, yet the
  // language leads. Keys it does not know, such as "other", are left out.
  EXPECT_EQ(context_key({{"scope", "class"}, {"language", "python"}, {"other", 1}}), "python_class");
  // A context value that is not text: the action and its counters stay,
  // the caller hears of the failure.
  EXPECT_THROW(tracker_.track_action("completion", "a.py", {{"language", 3}}, {{"accepted", true}}),
               std::invalid_argument);
  // The log entry and the counter are written before the context is read as text, so the exception
  // does not undo them. With no completion type given, the count lands in the unknown pattern.
  EXPECT_EQ(tracker_.actions().size(), 1u);
  EXPECT_EQ(pattern("completion_unknown").action_data["accepted_count"], 1);
}

TEST_F(UserBehaviorTrackerTest, TypingKeepsTheNewestFiftySamples) {
  tracker_.track_action("typing", "a.py", {{"language", "python"}});  // no speed: a sample of 0
  EXPECT_EQ(pattern("typing_python").action_data["speed_samples"], (ordered_json{0.0}));
  EXPECT_DOUBLE_EQ(pattern("typing_python").confidence, 0.1);
  // Together with the 0 above this makes 60 samples, 0 to 59. The oldest ten are dropped, so the
  // kept ones start at 10 and average (10 + 59) / 2 = 34.5.
  for (int i = 1; i < 60; ++i) {
    tracker_.track_action("typing", "a.py", {{"language", "python"}}, {{"typing_speed", i}});
  }
  const UserPattern& p = pattern("typing_python");
  ASSERT_EQ(p.action_data["speed_samples"].size(), 50u);
  EXPECT_EQ(p.action_data["speed_samples"].front(), 10.0);
  EXPECT_DOUBLE_EQ(p.action_data["avg_speed"].get<double>(), 34.5);  // mean of 10..59
  // One sample gave 0.1, and the value stops at 1.0 however many follow.
  EXPECT_DOUBLE_EQ(p.confidence, 1.0);
  EXPECT_EQ(p.pattern_type, "coding_style");
}

TEST_F(UserBehaviorTrackerTest, FileOperationsKeyOnTheTextAfterTheLastDot) {
  struct Case {
    const char* path;
    const char* key;
  };
  const Case cases[] = {
      {"/p/archive.tar.gz", "file_save_gz"},
      {"/p/Makefile", "file_save_unknown"},
      // A dotted folder and a file without an extension.
      {"/p/v1.2/README", "file_save_2/README"},
  };
  for (const Case& c : cases) {
    tracker_.track_action("file_operation", c.path, {}, {{"operation", "save"}});
    EXPECT_EQ(pattern(c.key).action_data["operation_count"], 1) << c.path;
  }
  // With the archive saved above this is the sixth save for "gz". A single save is worth 0.2, so
  // the confidence is held at 1.0 instead of reaching 1.2.
  for (int i = 0; i < 5; ++i) tracker_.track_action("file_operation", "/p/b.gz", {}, {{"operation", "save"}});
  EXPECT_DOUBLE_EQ(pattern("file_save_gz").confidence, 1.0);
  EXPECT_NEAR(pattern("file_save_unknown").confidence, 0.2, 1e-12);
}

TEST_F(UserBehaviorTrackerTest, AdaptationMetricsCountOnlyPatternsStrictlyAboveSevenTenths) {
  // 7 typing samples: 0.7 exactly, not high.
  for (int i = 0; i < 7; ++i) tracker_.track_action("typing", "a.py", {{"language", "go"}}, {{"typing_speed", 1}});
  tracker_.track_action("refactoring", "a.py", {}, {{"refactoring_type", "rename"}, {"applied", true}});
  tracker_.track_action("completion", "a.py", {}, {{"completion_type", "kw"}, {"accepted", true}});
  tracker_.track_action("intelligent_suggestion", "a.py");  // logged, no pattern
  auto metrics = tracker_.get_adaptation_metrics();
  // Seven typing actions and three others; the suggestion counts as an action although it forms no
  // pattern.
  EXPECT_EQ(metrics["total_actions"], 10);
  EXPECT_EQ(metrics["total_patterns"], 3);
  EXPECT_EQ(metrics["high_confidence_patterns"], 2);
  // Ten points for each of the two patterns above the limit, the refactoring and the completion.
  EXPECT_DOUBLE_EQ(metrics["adaptation_score"].get<double>(), 20.0);
  // Objects of ordered_json compare equal only with their keys in the same order, so this also
  // fixes the order in which the types first appeared.
  EXPECT_EQ(metrics["pattern_types"],
            (ordered_json{{"coding_style", 1}, {"refactoring_habit", 1}, {"completion_preference", 1}}));
  EXPECT_EQ(metrics["recent_actions_24h"], 10);
  // One hour past the window, so all ten actions fall out of the recent count.
  clock_.advance(std::chrono::hours(25));
  EXPECT_EQ(tracker_.get_adaptation_metrics()["recent_actions_24h"], 0);

  // Each type name makes a pattern of its own, accepted once out of once. That brings the high
  // ones to 14, which would be 140 points without the limit of 100.
  for (int i = 0; i < 12; ++i) {
    tracker_.track_action("completion", "a.py", {}, {{"completion_type", "t" + std::to_string(i)}, {"accepted", true}});
  }
  EXPECT_DOUBLE_EQ(tracker_.get_adaptation_metrics()["adaptation_score"].get<double>(), 100.0);
}

TEST_F(UserBehaviorTrackerTest, TheTenThousandAndFirstActionDropsTheOldest) {
  const QString first = tracker_.track_action("other", "first.txt");
  // Starts at 1 because the first action is already logged, so the log ends up exactly full with
  // nothing dropped yet.
  for (size_t i = 1; i < UserBehaviorTracker::kMaxActions; ++i) tracker_.track_action("other", "x");
  EXPECT_EQ(tracker_.actions().front().action_id, first);
  tracker_.track_action("other", "last");
  EXPECT_EQ(tracker_.actions().size(), UserBehaviorTracker::kMaxActions);
  EXPECT_EQ(tracker_.actions().front().file_path, "x");
  // The total is the size of the log, not the number of actions ever tracked, which is one more.
  EXPECT_EQ(tracker_.get_adaptation_metrics()["total_actions"], 10000);
}

TEST_F(UserBehaviorTrackerTest, RecentActionsNewestFirstTiesInArrivalOrder) {
  tracker_.track_action("other", "a");
  tracker_.track_action("other", "b");
  clock_.advance(std::chrono::seconds(1));
  tracker_.track_action("other", "c");
  // "a" and "b" share a time stamp. The limit of two cuts between them, and the one that arrived
  // first is kept.
  const auto recent = tracker_.get_recent_actions(2);
  ASSERT_EQ(recent.size(), 2u);
  EXPECT_EQ(recent[0].file_path, "c");
  EXPECT_EQ(recent[1].file_path, "a");
}

TEST_F(UserBehaviorTrackerTest, ExportImportRoundTripsAndStopsAtABadEntry) {
  // A time with a fraction of a second survives the text form.
  clock_.set_system_time(clock_.system_now() + std::chrono::microseconds(123456));
  tracker_.track_action("completion", "a.py", {{"language", "python"}}, {{"completion_type", "function"}, {"accepted", true}});
  const ordered_json exported = tracker_.export_data();
  EXPECT_EQ(exported["session_id"], tracker_.session_id().toStdString());

  UserBehaviorTracker other(clock_);
  other.import_data(exported);
  ASSERT_EQ(other.actions().size(), 1u);
  EXPECT_EQ(other.actions()[0].timestamp, tracker_.actions()[0].timestamp);
  EXPECT_EQ(other.actions()[0].context, tracker_.actions()[0].context);
  const auto patterns = other.get_patterns_by_type("completion_preference");
  ASSERT_EQ(patterns.size(), 1u);
  // Comparing the JSON forms covers every exported field of the pattern at once.
  EXPECT_EQ(patterns[0].to_json(), tracker_.get_patterns_by_type({})[0].to_json());

  // The list becomes good, bad, good. A number as the file path makes the JSON library throw at
  // the second entry, so the third is not reached and the import is not rolled back.
  ordered_json hostile = exported;
  ordered_json bad = exported["actions"][0];
  bad["file_path"] = 42;
  hostile["actions"].push_back(bad);
  hostile["actions"].push_back(exported["actions"][0]);
  UserBehaviorTracker third(clock_);
  EXPECT_THROW(third.import_data(hostile), nlohmann::json::exception);
  EXPECT_EQ(third.actions().size(), 1u);  // the entry before the bad one stays
}

TEST_F(UserBehaviorTrackerTest, ImportKeepsTheThousandMostFrequentPatterns) {
  ordered_json patterns = ordered_json::object();
  // Two more than the limit, so exactly the two with frequency 0 have to go.
  for (int i = 0; i < 1002; ++i) {
    UserPattern p;
    p.pattern_id = QStringLiteral("typing_l%1").arg(i);
    p.pattern_type = QStringLiteral("coding_style");
    p.frequency = i == 0 || i == 1 ? 0 : 5;  // the first two are the rarest
    patterns[p.pattern_id.toStdString()] = p.to_json();
  }
  // An import may carry patterns alone, without actions or a session id.
  tracker_.import_data({{"patterns", patterns}});
  const auto kept = tracker_.get_patterns_by_type({});
  ASSERT_EQ(kept.size(), 1000u);
  // The kept patterns stay in their imported order and are not sorted by frequency.
  EXPECT_EQ(kept.front().pattern_id, "typing_l2");
  EXPECT_EQ(kept.back().pattern_id, "typing_l1001");
  // The index follows the rebuilt map: an action of a kept key folds into it.
  tracker_.track_action("typing", "x", {{"language", "l1001"}});
  const auto after = tracker_.get_patterns_by_type({});
  ASSERT_EQ(after.size(), 1000u);
  EXPECT_EQ(after.back().frequency, 6);
}

}  // namespace
}  // namespace zelo::assist::learning
