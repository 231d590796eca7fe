#pragma once
// The window's hooks around the user's work and the open project: they
// record the user's actions for the learning engines and relearn the
// profile at every 50th action, reorder completion and refactoring lists
// by the profile, hold the open project's context (analysed at most every
// 300 seconds), gather project-aware suggestions for the cursor and show
// them in a window whose Apply inserts a completion or a pattern, and push
// progress values ("user_adaptation", "project_understanding").
//
// The project is the one the explorer has open (its root); with no project
// open there is no context and no suggestion. Only completions and pattern
// hints can be applied (they insert text at the cursor); refactorings and
// hints from other files are shown for reading.
//
// The main window owns one and calls it; no key is bound to it yet. Every
// hook catches its own failures, logs them and gives an empty or unchanged
// result; only applying a suggestion also writes its failure to the chat.
//
// Threads: UI thread only. The project analysis runs on the calling thread.
#include <QString>
#include <chrono>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <vector>

#include "core/assist/project/context_understanding_engine.h"
#include "core/assist/project/intelligent_suggestion_engine.h"
#include "core/assist/project/user_learning_port.h"
#include "core/common/clock.h"

namespace zelo::assist {
class EditorPort;
class FeatureProgressSink;
}  // namespace zelo::assist

namespace zelo::assist::project {

// The suggestions window as the hooks drive it (UI thread).
class IntelligentSuggestionsView {
 public:
  virtual ~IntelligentSuggestionsView() = default;
  // Shows these suggestions; `apply` is called with an item's index when its
  // Apply button is pressed (only items for which `can_apply` holds get
  // one). Escape closes the window.
  virtual void open(const std::vector<IntelligentSuggestion>& shown, std::function<void(int index)> apply) = 0;
  virtual void close() = 0;
  virtual bool is_open() const = 0;
};

struct IntelligentSuggestionHooksParts {
  // Required; they outlive the hooks.
  EditorPort* editor = nullptr;
  FeatureProgressSink* progress = nullptr;
  // A chat line with its tag ("system", "error").
  std::function<void(const QString& text, const QString& tag)> chat;
  // The open project's root folder; nothing when no project is open.
  std::function<std::optional<QString>()> project_root;
  // Optional: the view (no window without one), the learning engines (null:
  // nothing tracked), the clock (the system's), the analysis and the
  // suggestions (the process-wide engines).
  IntelligentSuggestionsView* view = nullptr;
  std::shared_ptr<UserLearningPort> learning;
  const common::Clock* clock = nullptr;
  std::function<ProjectContext(const QString& project_path)> understand;
  std::function<std::vector<IntelligentSuggestion>(const QString& project_path, const QString& file,
                                                   const QString& code, int64_t cursor)>
      generate;
};

class IntelligentSuggestionHooks {
 public:
  static constexpr int kRelearnEvery = 50;
  static constexpr int kProfileActions = 100;
  static constexpr int kPopupItems = 12;
  static constexpr std::chrono::seconds kContextCacheTimeout{300};

  explicit IntelligentSuggestionHooks(IntelligentSuggestionHooksParts parts);

  bool user_tracking_enabled = true;
  bool intelligent_suggestions_enabled = true;

  // Tracking.
  void _track_user_action(const QString& action_type, const nlohmann::ordered_json& details);
  void _track_typing_action();
  void _track_completion_action(const nlohmann::ordered_json& completion, bool accepted);
  void _track_refactoring_action(const nlohmann::ordered_json& refactoring, bool applied);
  void _track_file_action(const QString& operation, const std::optional<QString>& target_file = std::nullopt);
  void _update_user_profile();

  // The open file.
  QString _get_active_file_path() const;
  QString _detect_language() const;
  QString _get_file_type() const;

  // Personalised lists: the same records, reordered.
  std::vector<autocomplete::CompletionSuggestion> _get_personalized_completions(
      const std::vector<autocomplete::CompletionSuggestion>& completions);
  std::vector<quality::RefactoringSuggestion> _get_personalized_refactorings(
      const std::vector<quality::RefactoringSuggestion>& refactorings);
  nlohmann::ordered_json _get_adaptation_status();

  // The open project.
  std::shared_ptr<const ProjectContext> _get_project_context();
  double _calculate_project_understanding_score() const;
  nlohmann::ordered_json _get_project_understanding_status();

  // Suggestions and their window.
  std::vector<IntelligentSuggestion> _get_intelligent_suggestions(const QString& text, int64_t cursor_offset);
  void _show_intelligent_suggestions();
  void _show_intelligent_suggestions_popup(const std::vector<IntelligentSuggestion>& suggestions);
  void _apply_intelligent_suggestion(const IntelligentSuggestion& suggestion);
  void _close_intelligent_suggestions_popup();
  // Whether applying inserts anything: completions and pattern hints with code.
  static bool can_apply(const IntelligentSuggestion& suggestion);

  // Drops the held context and every suggestion engine's cached contexts
  // (the project-context settings changed).
  void clear_project_context_caches();

 private:
  double seconds_since(std::chrono::steady_clock::time_point then) const;
  nlohmann::ordered_json personalization_context() const;
  // Tracks an action whose details are built by `details`; a failure while
  // building them (a record of the wrong shape) is caught and logged like
  // any other tracking failure, and nothing is tracked.
  void track_built(const QString& action_type, const std::function<nlohmann::ordered_json()>& details);

  IntelligentSuggestionHooksParts parts_;
  std::chrono::steady_clock::time_point session_start_time_;
  std::chrono::steady_clock::time_point last_action_time_;
  std::optional<std::chrono::steady_clock::time_point> typing_start_time_;
  std::shared_ptr<const ProjectContext> project_context_;
  QString context_project_path_;
  std::optional<std::chrono::steady_clock::time_point> context_last_updated_;
  std::vector<IntelligentSuggestion> shown_;
};

}  // namespace zelo::assist::project
