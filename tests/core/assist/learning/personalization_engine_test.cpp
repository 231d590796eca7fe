/*
 * Checks how a ranking engine wraps suggestions in personalized ranks, factors and boosts, and how
 * it summarises the profile behind them. Each test builds its own engine around a callable that
 * yields a profile or nothing, passes in suggestions and a JSON context, and reads the wrappers
 * that come back. With a profile and a known kind the wrappers come back sorted by rank, so an
 * index into the output is a position in the ranking and not in the input. Without a profile, or
 * with an unknown kind, the input order stays.
 */
#include "core/assist/learning/personalization_engine.h"

#include <gtest/gtest.h>

namespace zelo::assist::learning {
namespace {

using nlohmann::ordered_json;

// The text is the same for every completion, so only the type and the confidence can make two
// ranks differ.
Suggestion completion(const char* type, double confidence) {
  autocomplete::CompletionSuggestion s;
  s.text = QStringLiteral("x");
  s.type = QString::fromLatin1(type);
  s.confidence = confidence;
  return s;
}

Suggestion refactoring(const char* type, const char* risk, double confidence) {
  quality::RefactoringSuggestion s;
  s.suggestion_type = QString::fromLatin1(type);
  s.risk_level = QString::fromLatin1(risk);
  s.confidence = confidence;
  return s;
}

// Sets just the two fields the ranking tests rely on; the rest of the prediction keeps its
// defaults.
Suggestion prediction(const char* severity, double confidence) {
  quality::ErrorPrediction p;
  p.severity = QString::fromLatin1(severity);
  p.confidence = confidence;
  return p;
}

// The expected numbers below depend on these values. "extract_method" is listed as preferred for
// completions as well as for refactorings, which lets one suggestion collect the boost of both
// lists, while "function" is in the completion list alone.
UserProfile python_profile() {
  UserProfile p;
  p.coding_style = {{"preferred_languages", ordered_json::array({"python"})}};
  p.file_preferences = {{"preferred_extensions", ordered_json::array({"py"})}};
  p.completion_preferences = {{"preferred_types", ordered_json::array({"function", "extract_method"})},
                              {"acceptance_rates", {{"function", 0.8}}}};
  p.refactoring_habits = {{"preferred_types", ordered_json::array({"extract_method"})},
                          {"risk_tolerance", "low"},
                          {"application_rates", {{"extract_method", 1.0}}}};
  p.adaptation_score = 42.0;
  return p;
}

// Language and file type both match python_profile(). The session duration adds nothing to the
// context relevance, which is 0.5 with it here and would be the same from the language and file
// type shares alone.
const ordered_json kPythonContext{{"language", "python"}, {"file_type", "py"}, {"session_duration", 9}};

// Looks a factor up by name in the list of pairs. A missing name records a failure without ending
// the test, and the -1 returned matches none of the expected values, so the comparison at the call
// fails too.
double factor(const PersonalizedSuggestion& s, const char* name) {
  for (const auto& [n, v] : s.personalization_factors) {
    if (n == QLatin1String(name)) return v;
  }
  ADD_FAILURE() << "no factor " << name;
  return -1;
}

TEST(PersonalizationEngineTest, WithoutAProfileRanksAreConfidencesInTheGivenOrder) {
  const PersonalizationEngine engine([] { return std::nullopt; });
  // The confidences are deliberately unsorted: 0.2, 0.9, 0.5 must come back in that order, which
  // shows that no sorting takes place without a profile.
  const auto out = engine.personalize_completions({completion("a", 0.2), completion("b", 0.9), completion("c", 0.5)},
                                                  kPythonContext);
  ASSERT_EQ(out.size(), 3u);
  EXPECT_DOUBLE_EQ(out[0].personalized_rank, 0.2);
  EXPECT_DOUBLE_EQ(out[1].personalized_rank, 0.9);
  EXPECT_DOUBLE_EQ(out[2].personalized_rank, 0.5);
  EXPECT_TRUE(out[0].personalization_factors.empty());
  EXPECT_DOUBLE_EQ(out[0].user_context_match, 0.5);
  // The three language and preference entries seen with an active profile are absent here, not
  // present with empty values. Comparing whole objects catches an extra key as well as a wrong
  // value.
  EXPECT_EQ(engine.get_personalization_metrics(),
            (ordered_json{{"personalization_active", false}, {"adaptation_score", 0.0}, {"profile_completeness", 0.0}}));
}

TEST(PersonalizationEngineTest, CompletionRankFollowsTheProfile) {
  const PersonalizationEngine engine([] { return python_profile(); });
  // The weaker suggestion is given first, so finding "function" at index 0 proves the sort.
  const auto out = engine.personalize_completions({completion("variable", 0.6), completion("function", 0.9)},
                                                  kPythonContext);
  ASSERT_EQ(out.size(), 2u);
  // The preferred type with a high acceptance rate is capped at 1.0 and
  // comes first.
  EXPECT_DOUBLE_EQ(out[0].personalized_rank, 1.0);
  const PersonalizedSuggestion& plain = out[1];
  EXPECT_DOUBLE_EQ(factor(plain, "context_relevance"), 0.5);
  // A type outside the preferred list can still gain: 0.9 becomes 0.93 through the other factors.
  // The tolerance absorbs the rounding of a sum of weighted decimals.
  EXPECT_NEAR(plain.personalized_rank, 0.93, 1e-12);
  EXPECT_DOUBLE_EQ(plain.confidence_adjustment, 0.0);  // factor mean 0.56
  EXPECT_NEAR(plain.user_context_match, 0.7, 1e-12);
  EXPECT_DOUBLE_EQ(plain.priority_boost, 0.0);
  // One preferred list contains "function", which is worth 0.2; compare the 0.4 for a type found
  // in both lists.
  EXPECT_DOUBLE_EQ(out[0].priority_boost, 0.2);
}

TEST(PersonalizationEngineTest, ContextRelevanceAddsLanguageFileTypeAndScope) {
  const PersonalizationEngine engine([] { return python_profile(); });
  struct Case {
    ordered_json context;
    double relevance;
  };
  // The shares add up: scope gives 0.3 whether it is a function or a class, the file type 0.3, and
  // the language the remaining 0.2, so all three make 0.8. A language that does not match, such as
  // "go", costs only its own share.
  const Case cases[] = {
      {ordered_json::object(), 0.0},
      {{{"scope", "function"}}, 0.3},
      {{{"language", "go"}, {"file_type", "py"}}, 0.3},
      {{{"language", "python"}, {"file_type", "py"}, {"scope", "class"}}, 0.8},
  };
  for (const Case& c : cases) {
    const auto out = engine.personalize_error_predictions({prediction("medium", 0.5)}, c.context);
    EXPECT_NEAR(factor(out[0], "context_relevance"), c.relevance, 1e-12) << c.context.dump();
  }
}

TEST(PersonalizationEngineTest, RiskMatchByDistance) {
  struct Case {
    const char* risk;
    const char* tolerance;
    double match;
  };
  // Two steps apart gives 0.3, one step 0.7 and the same level 1.0. An unknown word on either side
  // counts as medium, hence 1.0 for odd against medium and 0.7 for high against odd.
  for (const Case c : {Case{"high", "low", 0.3}, Case{"low", "medium", 0.7}, Case{"medium", "medium", 1.0},
                       Case{"odd", "medium", 1.0}, Case{"high", "odd", 0.7}}) {
    EXPECT_DOUBLE_EQ(PersonalizationEngine::risk_match(c.risk, c.tolerance), c.match) << c.risk << "/" << c.tolerance;
  }
  const PersonalizationEngine engine([] { return python_profile(); });
  // The refactoring with the higher confidence, 0.9, is given first and must still lose to the one
  // with 0.5 that suits the profile.
  const auto out = engine.personalize_refactorings({refactoring("rename", "high", 0.9), refactoring("extract_method", "low", 0.5)},
                                                   ordered_json::object());
  ASSERT_EQ(out.size(), 2u);
  // Preferred, always applied and within the user's tolerance: first.
  EXPECT_EQ(std::get<quality::RefactoringSuggestion>(out[0].original_suggestion).suggestion_type, "extract_method");
  // The rename is high risk and the profile tolerates low, the two-step distance.
  EXPECT_DOUBLE_EQ(factor(out[1], "risk_tolerance"), 0.3);
  // In both preferred-type lists.
  EXPECT_DOUBLE_EQ(out[0].priority_boost, 0.4);
}

TEST(PersonalizationEngineTest, ErrorPredictionsAreReadThroughTheirSeverityAndConfidence) {
  const PersonalizationEngine engine([] { return python_profile(); });
  const auto out = engine.personalize_suggestions({prediction("high", 0.2), prediction("medium", 0.2), prediction("low", 0.9)},
                                                  "error_prediction", ordered_json::object());
  ASSERT_EQ(out.size(), 3u);
  // The prediction given last comes out first, so predictions are sorted as well.
  EXPECT_EQ(std::get<quality::ErrorPrediction>(out[0].original_suggestion).severity, "low");
  EXPECT_DOUBLE_EQ(factor(out[1], "severity_preference"), 0.8);
  EXPECT_DOUBLE_EQ(factor(out[2], "severity_preference"), 0.6);
  // 0.1 + 0.32 + 0.21 + 0 + 0.07
  EXPECT_NEAR(out[1].personalized_rank, 0.7, 1e-12);
}

TEST(PersonalizationEngineTest, AnUnknownKindGetsDefaultWrappersEvenWithAProfile) {
  const PersonalizationEngine engine([] { return python_profile(); });
  // The kind string picks the way of ranking, not the type held in the suggestion: these are
  // ordinary completions, and "function" is even a preferred type.
  const auto out = engine.personalize_suggestions({completion("function", 0.1), completion("x", 0.7)}, "snippet",
                                                  kPythonContext);
  ASSERT_EQ(out.size(), 2u);
  // The lower confidence stays in front, so the default wrappers are not sorted.
  EXPECT_DOUBLE_EQ(out[0].personalized_rank, 0.1);
  EXPECT_TRUE(out[0].personalization_factors.empty());
}

TEST(PersonalizationEngineTest, MetricsDescribeTheProfile) {
  // One of the four preference sections is emptied, which gives a completeness of 3 / 4 = 0.75 and
  // a refactoring count of 0.
  UserProfile partial = python_profile();
  partial.refactoring_habits = ordered_json::object();
  const PersonalizationEngine engine([partial] { return partial; });
  EXPECT_EQ(engine.get_personalization_metrics(), (ordered_json{{"personalization_active", true},
                                                                {"adaptation_score", 42.0},
                                                                {"profile_completeness", 0.75},
                                                                {"preferred_languages", ordered_json::array({"python"})},
                                                                {"completion_preferences", 2},
                                                                {"refactoring_preferences", 0}}));
}

}  // namespace
}  // namespace zelo::assist::learning
