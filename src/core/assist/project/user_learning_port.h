#pragma once
// What the window's suggestion hooks need of the user-learning engines: the
// behaviour tracker (actions and adaptation metrics), the profile learning
// and the personalisation of suggestion lists. `LearningEngines` answers
// over the process-wide engines; the null one tracks nothing, learns nothing
// and keeps every list's order.
//
// Threads: UI thread only, like the hooks.
#include <QString>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <vector>

#include "core/assist/autocomplete/completion_suggestion.h"
#include "core/assist/quality/refactoring_engine.h"

namespace zelo::assist::project {

class UserLearningPort {
 public:
  virtual ~UserLearningPort() = default;
  // Records one action of the user (the tracker's track_user_action).
  virtual void track_user_action(const QString& action_type, const QString& file_path,
                                 const nlohmann::ordered_json& context, const nlohmann::ordered_json& details) = 0;
  // The tracker's metrics map, with "adaptation_score" (0 to 100).
  virtual nlohmann::ordered_json get_adaptation_metrics() = 0;
  // The number of actions the tracker holds (at most its cap).
  virtual int tracked_action_count() = 0;
  // Learns the profile from the tracker's `limit` newest actions and gives
  // the learned profile's adaptation score; nothing when the tracker holds
  // too few actions to learn from.
  virtual std::optional<double> learn_from_recent_actions(int limit) = 0;
  // The kept profile's adaptation score, or nothing without a profile.
  virtual std::optional<double> current_profile_score() = 0;
  // The same suggestions in the order the profile prefers.
  virtual std::vector<autocomplete::CompletionSuggestion> personalize_completions(
      const std::vector<autocomplete::CompletionSuggestion>& completions, const nlohmann::ordered_json& context) = 0;
  virtual std::vector<quality::RefactoringSuggestion> personalize_refactorings(
      const std::vector<quality::RefactoringSuggestion>& refactorings, const nlohmann::ordered_json& context) = 0;
  virtual nlohmann::ordered_json get_personalization_metrics() = 0;
};

class NullUserLearning final : public UserLearningPort {
 public:
  void track_user_action(const QString&, const QString&, const nlohmann::ordered_json&,
                         const nlohmann::ordered_json&) override {}
  nlohmann::ordered_json get_adaptation_metrics() override { return {{"adaptation_score", 0.0}}; }
  int tracked_action_count() override { return 0; }
  std::optional<double> learn_from_recent_actions(int) override { return std::nullopt; }
  std::optional<double> current_profile_score() override { return std::nullopt; }
  std::vector<autocomplete::CompletionSuggestion> personalize_completions(
      const std::vector<autocomplete::CompletionSuggestion>& completions, const nlohmann::ordered_json&) override {
    return completions;
  }
  std::vector<quality::RefactoringSuggestion> personalize_refactorings(
      const std::vector<quality::RefactoringSuggestion>& refactorings, const nlohmann::ordered_json&) override {
    return refactorings;
  }
  nlohmann::ordered_json get_personalization_metrics() override { return nlohmann::ordered_json::object(); }
};

// The process-wide tracker, learner and personaliser.
std::shared_ptr<UserLearningPort> make_learning_engines();

}  // namespace zelo::assist::project
