#pragma once
// Turns tracked actions into a `UserProfile`: coding style, completion
// preferences, refactoring habits and file preferences, and an adaptation
// score from 0 to 100. The engine keeps one profile, made on its first
// learning from at least 20 actions and refined by every later one; learned
// keys replace the defaults of the same name, the others stay.
//
// Each aspect learner runs in its own guard: one that fails is logged and
// leaves its map as it was. A failure of the adaptation score reaches the
// caller. Nothing is saved. Times come from the injected clock.
//
// Threads: UI thread only; no lock.
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "core/assist/learning/user_records.h"
#include "core/services/slot_key.h"

namespace zelo::common {
class Clock;
}

namespace zelo::assist::learning {

class UserLearningEngine {
 public:
  static constexpr size_t kMinActions = 20;
  // The patterns the adaptation score reads; the process-wide tracker's by
  // default.
  using PatternSource = std::function<std::vector<UserPattern>()>;

  explicit UserLearningEngine(const common::Clock& clock, PatternSource patterns = {});

  // Fewer than 20 actions: a fresh default profile, the kept one untouched.
  // Otherwise the kept profile, updated.
  UserProfile learn_from_actions(const std::vector<UserAction>& actions);
  const std::optional<UserProfile>& get_user_profile() const { return profile_; }
  void update_profile(const std::vector<UserAction>& new_actions) { learn_from_actions(new_actions); }
  // Empty without a profile; else the record with ISO dates.
  nlohmann::ordered_json export_profile() const;

  UserProfile default_profile() const;

  // The aspect learners, public for their tests.
  static nlohmann::ordered_json learn_coding_style(const std::vector<UserAction>& actions);
  static nlohmann::ordered_json learn_completion_preferences(const std::vector<UserAction>& actions);
  static nlohmann::ordered_json learn_refactoring_habits(const std::vector<UserAction>& actions);
  static nlohmann::ordered_json learn_file_preferences(const std::vector<UserAction>& actions);
  double adaptation_score(const std::vector<UserAction>& actions) const;

 private:
  const common::Clock& clock_;
  PatternSource patterns_;
  std::optional<UserProfile> profile_;
};

// The slot of the process-wide user learning engine in the application services.
extern const services::SlotKey<UserLearningEngine> kUserLearningEngineSlot;

// The process-wide engine (an `AppServices` slot) and its module functions.
std::shared_ptr<UserLearningEngine> user_learning_engine();
UserProfile learn_user_profile(const std::vector<UserAction>& actions);
std::optional<UserProfile> get_current_user_profile();
void update_user_profile(const std::vector<UserAction>& new_actions);

}  // namespace zelo::assist::learning
