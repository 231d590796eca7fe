/*
 * Forwards the port's calls to the process-wide learning functions and converts between the port's
 * types and theirs. Actions recorded through track_user_action are the input of
 * learn_from_recent_actions, which reports the learned profile's score. The adapter holds no
 * state, so two instances act on the same tracker and profile.
 */
#include "core/assist/project/user_learning_port.h"

#include "core/assist/learning/personalization_engine.h"
#include "core/assist/learning/user_behavior_tracker.h"
#include "core/assist/learning/user_learning_engine.h"

namespace zelo::assist::project {

namespace {

// The learner needs this many actions before a profile means anything.
constexpr size_t kMinimumActions = 20;

// Wraps the items in the engine's variant type, lets the personaliser rank them, then unwraps them
// in ranked order. T must be one of the variant's alternatives.
template <class T>
std::vector<T> reordered(const std::vector<T>& items, const QString& kind, const nlohmann::ordered_json& context) {
  std::vector<learning::Suggestion> wrapped(items.begin(), items.end());
  std::vector<T> out;
  // The ranking decides the length as well as the order: get_if gives null for another
  // alternative, and such an entry is dropped.
  for (const auto& ranked : learning::personalize_suggestions(wrapped, kind, context))
    if (const T* item = std::get_if<T>(&ranked.original_suggestion)) out.push_back(*item);
  return out;
}

class LearningEngines final : public UserLearningPort {
 public:
  void track_user_action(const QString& action_type, const QString& file_path, const nlohmann::ordered_json& context,
                         const nlohmann::ordered_json& details) override {
    learning::track_user_action(action_type, file_path, context, details);
  }
  nlohmann::ordered_json get_adaptation_metrics() override { return learning::get_adaptation_metrics(); }
  int tracked_action_count() override {
    return static_cast<int>(learning::user_behavior_tracker()->actions().size());
  }
  std::optional<double> learn_from_recent_actions(int limit) override {
    const auto actions = learning::user_behavior_tracker()->get_recent_actions(static_cast<size_t>(limit));
    // Checked against the actions returned, not those held, so a limit of 10 gives nothing even
    // when the tracker holds 500.
    if (actions.size() < kMinimumActions) return std::nullopt;
    return learning::learn_user_profile(actions).adaptation_score;
  }
  std::optional<double> current_profile_score() override {
    const auto profile = learning::get_current_user_profile();
    // No profile stays distinct from a profile whose score is 0.
    return profile ? std::optional<double>(profile->adaptation_score) : std::nullopt;
  }
  std::vector<autocomplete::CompletionSuggestion> personalize_completions(
      const std::vector<autocomplete::CompletionSuggestion>& completions, const nlohmann::ordered_json& context) override {
    return reordered(completions, QStringLiteral("completion"), context);
  }
  std::vector<quality::RefactoringSuggestion> personalize_refactorings(
      const std::vector<quality::RefactoringSuggestion>& refactorings, const nlohmann::ordered_json& context) override {
    return reordered(refactorings, QStringLiteral("refactoring"), context);
  }
  nlohmann::ordered_json get_personalization_metrics() override { return learning::get_personalization_metrics(); }
};

}  // namespace

std::shared_ptr<UserLearningPort> make_learning_engines() { return std::make_shared<LearningEngines>(); }

}  // namespace zelo::assist::project
