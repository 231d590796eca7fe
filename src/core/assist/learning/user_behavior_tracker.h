#pragma once
// An in-memory log of what the user does in the editor (completions
// accepted or rejected, refactorings applied or rejected, typing, file
// operations, ...). Each action is kept as a `UserAction` (the newest 10,000)
// and, for the four known kinds, folded into a named `UserPattern` with
// counters and a confidence. The learning engine reads both.
//
// Nothing is written to disk. Times come from the injected clock.
// Failures (a context value of the wrong type, an import entry that does
// not fit its record) reach the caller.
//
// Threads: UI thread only; no lock.
#include <QString>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "core/assist/learning/user_records.h"
#include "core/services/slot_key.h"

namespace zelo::common {
class Clock;
}

namespace zelo::assist::learning {

class UserBehaviorTracker {
 public:
  static constexpr size_t kMaxActions = 10000;
  static constexpr size_t kMaxPatterns = 1000;  // applied on import only
  static constexpr size_t kExportedActions = 1000;
  static constexpr size_t kTypingSamples = 50;

  explicit UserBehaviorTracker(const common::Clock& clock);

  // Logs the action and updates its pattern; the new action's id. A
  // completion whose context holds a non-text language, file_type or scope
  // throws after the action and its counters were recorded.
  QString track_action(const QString& action_type, const QString& file_path,
                       const nlohmann::ordered_json& context = nlohmann::ordered_json::object(),
                       const nlohmann::ordered_json& details = nlohmann::ordered_json::object());
  // Up to `limit` actions, newest first (ties keep arrival order).
  std::vector<UserAction> get_recent_actions(size_t limit = 100) const;
  // Patterns of that type in creation order; an empty type gives all.
  std::vector<UserPattern> get_patterns_by_type(const QString& pattern_type) const;
  nlohmann::ordered_json get_adaptation_metrics() const;
  // actions (the last 1,000), patterns, session_id, metrics.
  nlohmann::ordered_json export_data() const;
  // Appends the actions and stores the patterns entry by entry; an entry
  // that does not fit throws there, the entries before it stay.
  void import_data(const nlohmann::ordered_json& data);

  const std::vector<UserAction>& actions() const { return actions_; }
  const QString& session_id() const { return session_id_; }

 private:
  UserPattern& pattern_for(const QString& key, const QString& type, const nlohmann::ordered_json& initial);
  void update_pattern(const UserAction& action);
  void store_pattern(UserPattern pattern);
  void trim_actions();

  const common::Clock& clock_;
  std::vector<UserAction> actions_;
  std::vector<UserPattern> patterns_;       // creation order
  std::map<QString, size_t> pattern_index_;  // key -> position in patterns_
  QString session_id_;
};

// The key of an action's context: its language, file_type and scope, those
// present, joined by "_"; "general" when none is. Throws std::invalid_argument
// when one of them is not text.
QString context_key(const nlohmann::ordered_json& context);

// The slot of the process-wide user behaviour tracker in the application services.
extern const services::SlotKey<UserBehaviorTracker> kUserBehaviorTrackerSlot;

// The process-wide tracker (an `AppServices` slot) and its module functions.
std::shared_ptr<UserBehaviorTracker> user_behavior_tracker();
QString track_user_action(const QString& action_type, const QString& file_path,
                          const nlohmann::ordered_json& context = nlohmann::ordered_json::object(),
                          const nlohmann::ordered_json& details = nlohmann::ordered_json::object());
std::vector<UserPattern> get_user_patterns(const QString& pattern_type = {});
nlohmann::ordered_json get_adaptation_metrics();

}  // namespace zelo::assist::learning
