/*
 * Scores suggestions against the user profile and returns them sorted by that score. The three
 * typed entry points all end in personalize, which reads the profile, flattens each variant record
 * through suggestion_fields, builds a list of named factors for the kind and adds their weighted
 * values to half the confidence. Factor names and weight tables are tied together only by
 * spelling, so a renamed factor silently drops to the fallback weight. Confidence adjustment,
 * context match and priority boost travel beside the rank and do not affect the order. The module
 * functions at the end forward to the engine held in the AppServices slot.
 */
#include "core/assist/learning/personalization_engine.h"

#include <algorithm>

#include "core/assist/learning/user_learning_engine.h"
#include "core/common/text_utils.h"
#include "core/services/app_services.h"

namespace zelo::assist::learning {

using common::to_utf8;
using nlohmann::ordered_json;

namespace {

// One row of a weight table. The name is a plain C string so that a table can be written inline at
// the call; it must match the factor's name exactly.
struct Weight {
  const char* factor;
  double weight;
};

// A factor not listed for its kind weighs 0.1.
double weight_of(std::initializer_list<Weight> table, const QString& factor) {
  for (const Weight& w : table) {
    if (factor == QLatin1String(w.factor)) return w.weight;
  }
  return 0.1;
}

// Tests whether value is in the string list under key. A map that is no object, a missing key or a
// value that is no array counts as "not listed", so a half-filled profile needs no checks at the
// call sites. Entries that are not strings are skipped, and the comparison is exact: "Python" does
// not match "python".
bool list_contains(const ordered_json& map, const char* key, const QString& value) {
  if (!map.is_object() || !map.contains(key) || !map.at(key).is_array()) return false;
  const std::string wanted = to_utf8(value);
  for (const auto& entry : map.at(key)) {
    if (entry.is_string() && entry.get_ref<const std::string&>() == wanted) return true;
  }
  return false;
}

// A rate from a map of rates, or 0.5 when the kind has none.
double rate_of(const ordered_json& map, const char* key, const QString& kind) {
  if (!map.is_object() || !map.contains(key) || !map.at(key).is_object()) return 0.5;
  const ordered_json& rates = map.at(key);
  const auto it = rates.find(to_utf8(kind));
  // An entry that is not a number also gives 0.5, so a kind without history lands in the middle
  // instead of being ranked as if it had been rejected every time.
  return it != rates.end() && it->is_number() ? it->get<double>() : 0.5;
}

// Tells an absent key (nullopt) from a present one. A present key gives an engaged optional even
// when its text is empty, and the scope test in context_relevance relies on that.
std::optional<QString> context_text(const ordered_json& context, const char* key) {
  if (!context.is_object() || !context.contains(key)) return std::nullopt;
  return json_text(context, key, {});
}

// Scores how well the suggestion fits the place it is offered in, from 0 to 1. With no language in
// the context, the word "unknown" is what gets looked up. Example: a preferred language (0.2), a
// preferred extension (0.3) and a scope (0.3) give 0.8.
double context_relevance(const SuggestionFields& s, const UserProfile& profile, const ordered_json& context) {
  double score = 0.0;
  const QString language = context_text(context, "language").value_or(QStringLiteral("unknown"));
  if (s.language && *s.language == language) {
    score += 0.4;
  } else if (list_contains(profile.coding_style, "preferred_languages", language)) {
    score += 0.2;
  }
  if (const auto file_type = context_text(context, "file_type");
      file_type && list_contains(profile.file_preferences, "preferred_extensions", *file_type)) {
    score += 0.3;
  }
  // Presence alone earns the points; the text of the scope is not compared with anything.
  if (context_text(context, "scope")) score += 0.3;
  return std::min(score, 1.0);
}

// Rates the context alone, without looking at the suggestion, so every suggestion of one call gets
// the same value. Unlike context_relevance, a missing language adds nothing here. Preferred
// language and extension together give 0.7.
double user_context_match(const UserProfile& profile, const ordered_json& context) {
  double score = 0.0;
  if (const auto language = context_text(context, "language");
      language && list_contains(profile.coding_style, "preferred_languages", *language)) {
    score += 0.4;
  }
  if (const auto file_type = context_text(context, "file_type");
      file_type && list_contains(profile.file_preferences, "preferred_extensions", *file_type)) {
    score += 0.3;
  }
  return std::min(score, 1.0);
}

// Looks the same kind up in both preference lists, whichever record it came from; one listed in
// both gets 0.4. A prediction fills neither type field, so it is looked up as "unknown".
double priority_boost(const SuggestionFields& s, const UserProfile& profile) {
  const QString kind = s.type.value_or(s.suggestion_type.value_or(QStringLiteral("unknown")));
  double boost = 0.0;
  if (list_contains(profile.completion_preferences, "preferred_types", kind)) boost += 0.2;
  if (list_contains(profile.refactoring_habits, "preferred_types", kind)) boost += 0.2;
  return std::min(boost, 0.5);
}

}  // namespace

SuggestionFields suggestion_fields(const Suggestion& suggestion) {
  SuggestionFields f;
  // The branches must be if constexpr: the lambda is compiled once per record type, and a plain if
  // would need each record to have the members of the others. The last branch takes whatever is
  // not named above it, so a new alternative in Suggestion needs a branch of its own unless it has
  // a severity.
  std::visit(
      [&](const auto& s) {
        using T = std::decay_t<decltype(s)>;
        f.confidence = s.confidence;
        if constexpr (std::is_same_v<T, autocomplete::CompletionSuggestion>) {
          f.type = s.type;
        } else if constexpr (std::is_same_v<T, quality::RefactoringSuggestion>) {
          f.suggestion_type = s.suggestion_type;
          f.risk_level = s.risk_level;
        } else {
          f.severity = s.severity;
        }
      },
      suggestion);
  return f;
}

PersonalizationEngine::PersonalizationEngine(ProfileSource profile) : profile_(std::move(profile)) {
  // Calling an empty std::function throws, so an empty source is replaced here and the other
  // methods can call profile_ without a check.
  if (!profile_) profile_ = [] { return get_current_user_profile(); };
}

double PersonalizationEngine::risk_match(const QString& risk_level, const QString& tolerance) {
  auto level = [](const QString& v) {
    if (v == QLatin1String("low")) return 1;
    if (v == QLatin1String("high")) return 3;
    return 2;
  };
  // Only the distance counts, not its direction: a low risk for a high tolerance is |1 - 3| = 2
  // and gives 0.3, just as a high risk for a low tolerance does.
  switch (std::abs(level(risk_level) - level(tolerance))) {
    case 0:
      return 1.0;
    case 1:
      return 0.7;
    default:
      return 0.3;
  }
}

std::vector<PersonalizedSuggestion> PersonalizationEngine::default_wrappers(const std::vector<Suggestion>& suggestions) {
  std::vector<PersonalizedSuggestion> out;
  out.reserve(suggestions.size());
  for (const Suggestion& s : suggestions) {
    // The fields not set here keep the defaults of the struct, so the factor list is empty and
    // user_context_match is 0.5.
    PersonalizedSuggestion p{s};
    p.personalized_rank = suggestion_fields(s).confidence.value_or(0.5);
    out.push_back(std::move(p));
  }
  return out;
}

// Builds one wrapper per suggestion, then sorts. The rank starts at half the confidence and gains
// factor value times weight for each factor of the kind.
std::vector<PersonalizedSuggestion> PersonalizationEngine::personalize(Kind kind,
                                                                        const std::vector<Suggestion>& suggestions,
                                                                        const ordered_json& context) const {
  // Read once per call, so that all suggestions of a list are scored against the same profile and
  // their ranks can be compared.
  const std::optional<UserProfile> profile = profile_();
  if (!profile) return default_wrappers(suggestions);
  std::vector<PersonalizedSuggestion> out;
  out.reserve(suggestions.size());
  for (const Suggestion& suggestion : suggestions) {
    const SuggestionFields s = suggestion_fields(suggestion);
    PersonalizedSuggestion p{suggestion};
    // A reference into p: it must not be used after p is moved into out at the end of the loop
    // body.
    auto& factors = p.personalization_factors;
    double rank = s.confidence.value_or(0.5) * 0.5;
    switch (kind) {
      case Kind::Completion: {
        const QString type = s.type.value_or(QStringLiteral("unknown"));
        factors = {{"type_preference", list_contains(profile->completion_preferences, "preferred_types", type) ? 1.0 : 0.5},
                   {"acceptance_history", rate_of(profile->completion_preferences, "acceptance_rates", type)},
                   {"context_relevance", context_relevance(s, *profile, context)},
                   {"recent_activity", 0.7},
                   {"pattern_confidence", 0.6}};
        // The last two factors are not in the table and weigh 0.1 each. Example: confidence 0.8,
        // type not preferred, no rate, context 0 gives 0.4 + 0.15 + 0.2 + 0 + 0.07 + 0.06 = 0.88.
        for (const auto& [name, value] : factors) {
          rank += value * weight_of({{"type_preference", 0.3}, {"acceptance_history", 0.4}, {"context_relevance", 0.3}}, name);
        }
        break;
      }
      case Kind::Refactoring: {
        const QString type = s.suggestion_type.value_or(QStringLiteral("unknown"));
        const QString tolerance = json_text(profile->refactoring_habits, "risk_tolerance", QStringLiteral("medium"));
        factors = {{"type_preference", list_contains(profile->refactoring_habits, "preferred_types", type) ? 1.0 : 0.5},
                   {"risk_tolerance", risk_match(s.risk_level.value_or(QStringLiteral("medium")), tolerance)},
                   {"success_history", rate_of(profile->refactoring_habits, "application_rates", type)},
                   {"context_relevance", context_relevance(s, *profile, context)},
                   {"recent_activity", 0.7}};
        // Here context_relevance is not in the table, so it weighs 0.1 and not 0.3 as for the
        // other kinds. Example: confidence 0.4, type not preferred, high risk for a low tolerance,
        // rate 0.2, context 0 gives 0.2 + 0.15 + 0.09 + 0.08 + 0 + 0.07 = 0.59.
        for (const auto& [name, value] : factors) {
          rank += value * weight_of({{"type_preference", 0.3}, {"risk_tolerance", 0.3}, {"success_history", 0.4}}, name);
        }
        break;
      }
      case Kind::ErrorPrediction: {
        const QString severity = s.severity.value_or(QStringLiteral("medium"));
        // Medium scores highest, above high; low and any other text get 0.4. A prediction without
        // a severity was set to medium above and so gets 0.8.
        const double preference = severity == QLatin1String("medium") ? 0.8 : severity == QLatin1String("high") ? 0.6 : 0.4;
        factors = {{"severity_preference", preference},
                   {"accuracy_history", 0.7},
                   {"context_relevance", context_relevance(s, *profile, context)},
                   {"recent_activity", 0.7}};
        // Example: confidence 0.6, high severity, context 0.5 gives 0.3 + 0.24 + 0.21 + 0.15 +
        // 0.07 = 0.97.
        for (const auto& [name, value] : factors) {
          rank += value *
                  weight_of({{"severity_preference", 0.4}, {"accuracy_history", 0.3}, {"context_relevance", 0.3}}, name);
        }
        break;
      }
    }
    // The weights add up to more than 1, so strong suggestions reach the cap. Those tie at 1.0 and
    // keep their given order in the sort below.
    p.personalized_rank = std::min(rank, 1.0);
    double sum = 0.0;
    for (const auto& [name, value] : factors) sum += value;
    // The plain mean, without weights. Completion factors 1, 1, 0.8, 0.7 and 0.6 have the mean
    // 0.82, which is above 0.7 and gives +0.1.
    const double factor_mean = factors.empty() ? 0.5 : sum / static_cast<double>(factors.size());
    p.confidence_adjustment = factor_mean > 0.7 ? 0.1 : factor_mean < 0.3 ? -0.1 : 0.0;
    p.user_context_match = user_context_match(*profile, context);
    p.priority_boost = priority_boost(s, *profile);
    out.push_back(std::move(p));
  }
  // The sort has to be stable, since equal ranks must keep the order of the input.
  std::stable_sort(out.begin(), out.end(), [](const PersonalizedSuggestion& a, const PersonalizedSuggestion& b) {
    return a.personalized_rank > b.personalized_rank;
  });
  return out;
}

std::vector<PersonalizedSuggestion> PersonalizationEngine::personalize_completions(
    const std::vector<Suggestion>& completions, const ordered_json& context) const {
  return personalize(Kind::Completion, completions, context);
}

std::vector<PersonalizedSuggestion> PersonalizationEngine::personalize_refactorings(
    const std::vector<Suggestion>& refactorings, const ordered_json& context) const {
  return personalize(Kind::Refactoring, refactorings, context);
}

std::vector<PersonalizedSuggestion> PersonalizationEngine::personalize_error_predictions(
    const std::vector<Suggestion>& predictions, const ordered_json& context) const {
  return personalize(Kind::ErrorPrediction, predictions, context);
}

std::vector<PersonalizedSuggestion> PersonalizationEngine::personalize_suggestions(
    const std::vector<Suggestion>& suggestions, const QString& suggestion_type, const ordered_json& context) const {
  if (suggestion_type == QLatin1String("completion")) return personalize_completions(suggestions, context);
  if (suggestion_type == QLatin1String("refactoring")) return personalize_refactorings(suggestions, context);
  if (suggestion_type == QLatin1String("error_prediction")) return personalize_error_predictions(suggestions, context);
  return default_wrappers(suggestions);
}

// Without a profile only three keys are returned; the lists and counts are absent, so a reader
// must check the active flag or the key first.
ordered_json PersonalizationEngine::get_personalization_metrics() const {
  const std::optional<UserProfile> profile = profile_();
  if (!profile) {
    return ordered_json{{"personalization_active", false}, {"adaptation_score", 0.0}, {"profile_completeness", 0.0}};
  }
  double completeness = 0.0;
  // Each of the four maps that holds anything adds a quarter, however little is in it: three
  // filled maps give 0.75.
  for (const ordered_json* map : {&profile->coding_style, &profile->completion_preferences,
                                  &profile->refactoring_habits, &profile->file_preferences}) {
    if (!map->empty()) completeness += 0.25;
  }
  auto list_or_empty = [](const ordered_json& map, const char* key) {
    return map.contains(key) && map.at(key).is_array() ? map.at(key) : ordered_json::array();
  };
  // preferred_languages is the list itself, while the two preference entries are only the lengths
  // of their lists.
  return ordered_json{
      {"personalization_active", true},
      {"adaptation_score", profile->adaptation_score},
      {"profile_completeness", completeness},
      {"preferred_languages", list_or_empty(profile->coding_style, "preferred_languages")},
      {"completion_preferences", list_or_empty(profile->completion_preferences, "preferred_types").size()},
      {"refactoring_preferences", list_or_empty(profile->refactoring_habits, "preferred_types").size()}};
}

// constinit makes the compiler reject a key that needs run-time initialisation, so other static
// initialisers can use it whatever their order.
constinit const services::SlotKey<PersonalizationEngine> kPersonalizationEngineSlot{"the personalisation engine"};

// The factory passes no profile source, so this engine reads get_current_user_profile at each
// call.
std::shared_ptr<PersonalizationEngine> personalization_engine() {
  return services::AppServices::current().get(kPersonalizationEngineSlot,
                                              [] { return std::make_shared<PersonalizationEngine>(); });
}

std::vector<PersonalizedSuggestion> personalize_suggestions(const std::vector<Suggestion>& suggestions,
                                                            const QString& suggestion_type,
                                                            const ordered_json& context) {
  return personalization_engine()->personalize_suggestions(suggestions, suggestion_type, context);
}

ordered_json get_personalization_metrics() { return personalization_engine()->get_personalization_metrics(); }

}  // namespace zelo::assist::learning
