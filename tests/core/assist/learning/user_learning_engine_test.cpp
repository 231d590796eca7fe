/*
 * Checks how recorded user actions become a learned profile. Tests build lists of actions by hand
 * and pass them either to the whole engine, which also keeps the resulting profile, or to one
 * static learner, whose map is then checked alone. The same fake clock stamps the actions and
 * drives the engine, so a test decides how old an action is by advancing it. Stored patterns reach
 * the engine through a callback that reads a fixture field, and they count only towards the
 * adaptation score.
 */
#include "core/assist/learning/user_learning_engine.h"

#include <gtest/gtest.h>

#include "support/fake_clock.h"

namespace zelo::assist::learning {
namespace {

using nlohmann::ordered_json;
using std::chrono::seconds;

class UserLearningEngineTest : public ::testing::Test {
 protected:
  UserAction action(const char* type, ordered_json details = ordered_json::object(),
                    ordered_json context = ordered_json::object(), const char* path = "a.py") {
    // The timestamp is the clock's present time, so a test that needs gaps between actions must
    // advance the clock between calls.
    UserAction a;
    a.action_type = QString::fromLatin1(type);
    a.timestamp = clock_.system_now();
    a.file_path = QString::fromLatin1(path);
    a.context = std::move(context);
    a.details = std::move(details);
    return a;
  }
  // Gives n copies of one action, all with the same timestamp, language and speed, so the mean
  // speed is 40 for any n above zero.
  std::vector<UserAction> typing(size_t n) {
    return std::vector<UserAction>(n, action("typing", {{"typing_speed", 40}}, {{"language", "rust"}}));
  }
  // Keep this order: members are initialised as declared, and the engine is built from the clock
  // and a callback that reads the patterns.
  test::FakeClock clock_;
  std::vector<UserPattern> patterns_;
  // The callback returns a copy of the field when it is called, so patterns added in a test body
  // after construction still count in a later learning call.
  UserLearningEngine engine_{clock_, [this] { return patterns_; }};
};

// Nineteen is one below the least number that learns. The caller still gets a usable profile of
// defaults, but the engine stores none, so the getter and the export stay empty.
TEST_F(UserLearningEngineTest, FewerThanTwentyActionsGiveADefaultProfileAndKeepNothing) {
  const UserProfile p = engine_.learn_from_actions(typing(19));
  EXPECT_EQ(p.user_id, "default_user");
  EXPECT_DOUBLE_EQ(p.adaptation_score, 0.0);
  EXPECT_EQ(p.coding_style["preferred_languages"], (ordered_json{"python"}));
  EXPECT_EQ(p.refactoring_habits["preferred_types"], (ordered_json{"extract_method", "rename_variable"}));
  EXPECT_FALSE(engine_.get_user_profile().has_value());
  EXPECT_TRUE(engine_.export_profile().empty());
}

// Twenty is the least number that learns. With typing actions alone the other learners find
// nothing, and their empty lists replace defaults such as extract_method, while the plain settings
// keep fixed values.
TEST_F(UserLearningEngineTest, TwentyTypingActionsLearnTheLanguageAndEmptyTheOtherLists) {
  const UserProfile p = engine_.learn_from_actions(typing(20));
  EXPECT_EQ(p.coding_style["preferred_languages"], (ordered_json{"rust"}));
  EXPECT_DOUBLE_EQ(p.coding_style["avg_typing_speed"].get<double>(), 40.0);
  // Learned keys sit beside the defaults they do not replace.
  EXPECT_EQ(p.coding_style["naming_convention"], "snake_case");
  // The singular key above is the one learn_coding_style writes; this plural one belongs to the
  // defaults. Both must survive the merge.
  EXPECT_EQ(p.coding_style["naming_conventions"], "snake_case");
  EXPECT_EQ(p.completion_preferences["preferred_types"], ordered_json::array());
  EXPECT_EQ(p.refactoring_habits["preferred_types"], ordered_json::array());
  EXPECT_EQ(p.file_preferences["preferred_extensions"], ordered_json::array());
  EXPECT_EQ(p.completion_preferences["acceptance_rates"], ordered_json::object());
  EXPECT_DOUBLE_EQ(p.completion_preferences["auto_apply_threshold"].get<double>(), 0.8);
  EXPECT_EQ(p.file_preferences["auto_save_frequency"], 300);
  EXPECT_EQ(p.file_preferences["file_organization"], "flat");
  ASSERT_TRUE(engine_.get_user_profile().has_value());
  EXPECT_EQ(engine_.export_profile()["coding_style"], p.coding_style);
}

// userName and itemCount give camelCase two votes against the one snake_case vote of max_len.
TEST_F(UserLearningEngineTest, NamingAndIndentationAreTheMostCounted) {
  std::vector<UserAction> actions = {
      action("typing", {{"variable_names", {"userName", "count", "max_len", "itemCount"}}, {"indentation", "tabs"}}),
      action("typing", {{"indentation", "unknown"}}),
  };
  const ordered_json style = UserLearningEngine::learn_coding_style(actions);
  EXPECT_EQ(style["naming_convention"], "camelCase");
  EXPECT_EQ(style["preferred_indentation"], "tabs");
  // Neither action has a language in its context, so both are counted under "unknown" instead of
  // being skipped.
  EXPECT_EQ(style["language_distribution"], (ordered_json{{"unknown", 2}}));
}

TEST_F(UserLearningEngineTest, AutoApplyThresholdIsTheMeanRatePlusATenthWithinLimits) {
  struct Case {
    bool second_accepted;
    double threshold;
  };
  // One type accepted and one refused give a mean of 0.5, so 0.6. Both accepted give 1.0 + 0.1 =
  // 1.1, which is cut to the upper limit of 0.95.
  for (const Case c : {Case{false, 0.6}, Case{true, 0.95}}) {
    std::vector<UserAction> actions = {
        action("completion", {{"completion_type", "function"}, {"accepted", true}}, {{"language", "python"}}),
        action("completion", {{"completion_type", "keyword"}, {"accepted", c.second_accepted}}),
    };
    const ordered_json prefs = UserLearningEngine::learn_completion_preferences(actions);
    EXPECT_DOUBLE_EQ(prefs["auto_apply_threshold"].get<double>(), c.threshold);
    // Just the first action names a language, so the keyword completion does not show up under
    // python.
    EXPECT_EQ(prefs["context_preferences"]["python"], (ordered_json{{"function", 1}}));
  }
}

TEST_F(UserLearningEngineTest, RiskToleranceFollowsTheAppliedRisks) {
  struct Case {
    int high;
    int low;
    int medium;
    const char* tolerance;
  };
  // The rows fix the limits: a high share of 0.4 is enough and 0.25 is not, while low needs more
  // than 0.7.
  const Case cases[] = {
      {2, 3, 0, "high"},    // 0.4 of them high
      {1, 9, 0, "low"},     // 0.9 low
      {0, 0, 0, "medium"},  // nothing applied
      {1, 2, 1, "medium"},  // 0.25 high, 0.5 low
      {0, 7, 3, "medium"},  // exactly 0.7 low is not enough
  };
  for (const Case& c : cases) {
    std::vector<UserAction> actions;
    auto add = [&](int n, const char* risk) {
      for (int i = 0; i < n; ++i) actions.push_back(action("refactoring", {{"applied", true}, {"risk_level", risk}}));
    };
    add(c.high, "high");
    add(c.low, "low");
    add(c.medium, "medium");
    // Were it counted, the 0, 0, 0 row would be all high, and the 1, 2, 1 row would reach 2 of 5 =
    // 0.4 and turn high.
    actions.push_back(action("refactoring", {{"applied", false}, {"risk_level", "high"}}));  // not applied: no vote
    EXPECT_EQ(UserLearningEngine::learn_refactoring_habits(actions)["risk_tolerance"], c.tolerance)
        << c.high << " high, " << c.low << " low, " << c.medium << " medium";
  }
}

TEST_F(UserLearningEngineTest, SaveFrequencyIsHalfTheMeanGapWithinOneToTenMinutes) {
  struct Case {
    int gap;
    int64_t frequency;
  };
  // Half of 100 is 50, raised to 60; half of 1000 is 500, kept; half of 2000 is 1000, lowered to
  // 600.
  for (const Case c : {Case{100, 60}, Case{1000, 500}, Case{2000, 600}}) {
    std::vector<UserAction> actions;
    for (int i = 0; i < 3; ++i) {
      actions.push_back(action("file_operation", {{"operation", "save"}}));
      clock_.advance(seconds(c.gap));
    }
    // The newest save now comes first, so gaps taken in list order would be negative.
    std::swap(actions[0], actions[2]);  // order of arrival does not matter
    EXPECT_EQ(UserLearningEngine::learn_file_preferences(actions)["auto_save_frequency"], c.frequency) << c.gap;
  }
}

TEST_F(UserLearningEngineTest, FileOrganisationFromTheMostCountedDirectory) {
  struct Case {
    const char* directory;
    const char* organization;
  };
  for (const Case c : {Case{"src/components", "type_based"}, Case{"app/pages", "feature_based"}, Case{"docs", "flat"}}) {
    // The case's directory is counted twice and "lib" once, so the case decides the result. The
    // first action has no operation_time and must stay out of the mean: open gives 2.0, not 1.0.
    // Its name counts by the last suffix, gz, which leaves one open and one save for py.
    std::vector<UserAction> actions = {
        action("file_operation", {{"operation", "open"}}, {{"directory", c.directory}}, "x.tar.gz"),
        action("file_operation", {{"operation", "open"}, {"operation_time", 2.0}}, {{"directory", c.directory}}),
        action("file_operation", {{"operation", "save"}, {"operation_time", 4.0}}, {{"directory", "lib"}}),
    };
    const ordered_json prefs = UserLearningEngine::learn_file_preferences(actions);
    EXPECT_EQ(prefs["file_organization"], c.organization) << c.directory;
    EXPECT_EQ(prefs["preferred_extensions"], (ordered_json{"py", "gz"}));
    EXPECT_EQ(prefs["operation_patterns"]["py"], (ordered_json{{"open", 1}, {"save", 1}}));
    EXPECT_EQ(prefs["avg_operation_times"], (ordered_json{{"open", 2.0}, {"save", 4.0}}));
  }
}

TEST_F(UserLearningEngineTest, AdaptationScoreAddsActionsDiversityConfidenceAndRecency) {
  const char* types[] = {"completion_preference", "refactoring_habit", "coding_style", "file_preference"};
  for (int i = 0; i < 4; ++i) {
    UserPattern p;
    p.pattern_type = QString::fromLatin1(types[i]);
    // Alternates 0.9 and 0.5, a mean of 0.7 over four different pattern types.
    p.confidence = i % 2 == 0 ? 0.9 : 0.5;
    patterns_.push_back(p);
  }
  std::vector<UserAction> actions = typing(100);
  EXPECT_DOUBLE_EQ(engine_.learn_from_actions(actions).adaptation_score, 87.5);
  // Eight days later none of the actions is recent.
  clock_.advance(std::chrono::hours(24 * 8));
  // The actions and patterns are the same as before and just the clock has moved, so the 20 points
  // lost are what recency gave.
  EXPECT_DOUBLE_EQ(engine_.learn_from_actions(actions).adaptation_score, 67.5);
}

TEST_F(UserLearningEngineTest, AFailingLearnerLeavesItsMapAndTheOthersLearn) {
  engine_.learn_from_actions(typing(20));
  std::vector<UserAction> actions = typing(20);
  // A speed that is not a number breaks the coding-style learner only.
  actions.push_back(action("typing", {{"typing_speed", "fast"}}, {{"language", "go"}}));
  actions.push_back(action("completion", {{"completion_type", "function"}, {"accepted", true}}));
  const UserProfile p = engine_.learn_from_actions(actions);
  // rust was learned by the first call. The go of the failing batch is missing, so the earlier map
  // was kept whole and not half replaced.
  EXPECT_EQ(p.coding_style["preferred_languages"], (ordered_json{"rust"}));
  EXPECT_EQ(p.completion_preferences["preferred_types"], (ordered_json{"function"}));
}

}  // namespace
}  // namespace zelo::assist::learning
