#pragma once
// Re-ranks suggestions (code completions, refactoring suggestions, error
// predictions) by the learned user profile. Each suggestion is wrapped in a
// `PersonalizedSuggestion` carrying its personalised rank and the factors
// behind it; the list comes back sorted by rank, highest first, equal ranks
// in the given order. Without a profile every suggestion gets the default
// wrapper (its confidence as rank) and the order stays.
//
// The three suggestion records are read through one accessor with defaults
// for what a kind does not carry (completion `type`, refactoring
// `suggestion_type` and `risk_level`, prediction `severity`; `confidence`
// 0.5; no `language`).
//
// Threads: UI thread only; the engine holds no mutable state.
#include <QString>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <variant>
#include <vector>

#include "core/assist/autocomplete/completion_suggestion.h"
#include "core/assist/learning/user_records.h"
#include "core/assist/quality/error_predictor.h"
#include "core/assist/quality/refactoring_engine.h"
#include "core/services/slot_key.h"

namespace zelo::assist::learning {

using Suggestion =
    std::variant<autocomplete::CompletionSuggestion, quality::RefactoringSuggestion, quality::ErrorPrediction>;

// What the engine reads of a suggestion; a missing attribute is empty.
struct SuggestionFields {
  std::optional<QString> type;
  std::optional<QString> suggestion_type;
  std::optional<QString> risk_level;
  std::optional<QString> severity;
  std::optional<double> confidence;
  std::optional<QString> language;
};
SuggestionFields suggestion_fields(const Suggestion& suggestion);

struct PersonalizedSuggestion {
  Suggestion original_suggestion;
  double personalized_rank = 0.0;
  // Factor name -> value, in the order computed.
  std::vector<std::pair<QString, double>> personalization_factors;
  double confidence_adjustment = 0.0;
  double user_context_match = 0.5;
  double priority_boost = 0.0;
};

class PersonalizationEngine {
 public:
  using ProfileSource = std::function<std::optional<UserProfile>()>;
  // The profile is read at every call; the process-wide learner's by default.
  explicit PersonalizationEngine(ProfileSource profile = {});

  // `context` may hold language, file_type (the extension without its dot)
  // and scope; other keys are ignored.
  std::vector<PersonalizedSuggestion> personalize_completions(const std::vector<Suggestion>& completions,
                                                              const nlohmann::ordered_json& context) const;
  std::vector<PersonalizedSuggestion> personalize_refactorings(const std::vector<Suggestion>& refactorings,
                                                               const nlohmann::ordered_json& context) const;
  std::vector<PersonalizedSuggestion> personalize_error_predictions(const std::vector<Suggestion>& predictions,
                                                                    const nlohmann::ordered_json& context) const;
  // Dispatches on "completion", "refactoring" or "error_prediction"; any
  // other kind gets the default wrappers in the given order.
  std::vector<PersonalizedSuggestion> personalize_suggestions(const std::vector<Suggestion>& suggestions,
                                                              const QString& suggestion_type,
                                                              const nlohmann::ordered_json& context) const;
  nlohmann::ordered_json get_personalization_metrics() const;
  // Feedback is not learned from here; the tracker records it.
  void learn_from_feedback(const Suggestion&, bool, const nlohmann::ordered_json&) const {}

  // Same level 1.0, one apart 0.7, two apart 0.3 (low 1, medium 2, high 3,
  // anything else 2).
  static double risk_match(const QString& risk_level, const QString& tolerance);

 private:
  enum class Kind { Completion, Refactoring, ErrorPrediction };
  std::vector<PersonalizedSuggestion> personalize(Kind kind, const std::vector<Suggestion>& suggestions,
                                                  const nlohmann::ordered_json& context) const;
  static std::vector<PersonalizedSuggestion> default_wrappers(const std::vector<Suggestion>& suggestions);

  ProfileSource profile_;
};

// The slot of the process-wide personalisation engine in the application services.
extern const services::SlotKey<PersonalizationEngine> kPersonalizationEngineSlot;

// The process-wide engine (an `AppServices` slot) and its module functions.
std::shared_ptr<PersonalizationEngine> personalization_engine();
std::vector<PersonalizedSuggestion> personalize_suggestions(const std::vector<Suggestion>& suggestions,
                                                            const QString& suggestion_type,
                                                            const nlohmann::ordered_json& context);
nlohmann::ordered_json get_personalization_metrics();

}  // namespace zelo::assist::learning
