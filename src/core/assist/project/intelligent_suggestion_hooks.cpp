/*
 * Turns editor activity into learning records, and the open project into suggestions that can be
 * inserted at the cursor. The tracking entry points build their details through track_built, which
 * hands them to _track_user_action; that adds the editor context, moves last_action_time_ and now
 * and then relearns the profile. Suggestions flow from _get_project_context, which also settles
 * context_project_path_, through the generate callback into shown_, and the view's callback
 * indexes back into that list. Fetching and applying suggestions are tracked as actions too, so
 * both halves share the same timestamps. Optional parts other than the view get defaults at
 * construction, and later code calls them without a null check.
 */
#include "core/assist/project/intelligent_suggestion_hooks.h"

#include <spdlog/spdlog.h>

#include <cmath>

#include "core/assist/editor_port.h"
#include "core/assist/feature_progress_sink.h"
#include "core/common/text_utils.h"
#include "core/logging/qstring_format.h"

namespace zelo::assist::project {

using nlohmann::ordered_json;

namespace {

std::string text(const QString& s) { return s.toStdString(); }

// Copies at most the first n entries: a list of two with n = 3 gives two. Starting from an
// explicit array makes an empty list serialise as [] and not as null.
ordered_json first_of(const QStringList& list, int n) {
  ordered_json out = ordered_json::array();
  for (const QString& s : list.mid(0, n)) out.push_back(s.toStdString());
  return out;
}

// A missing or non-numeric score reads as 0.0, so the progress formula that uses it falls back to
// its base of 10 and does not throw.
double adaptation_score_of(const ordered_json& metrics) {
  const auto it = metrics.find("adaptation_score");
  return it != metrics.end() && it->is_number() ? it->get<double>() : 0.0;
}

}  // namespace

IntelligentSuggestionHooks::IntelligentSuggestionHooks(IntelligentSuggestionHooksParts parts)
    : parts_(std::move(parts)) {
  // The clock has to be in place before the timestamps are taken at the end of this constructor.
  // The null learning object lets the tracking code dereference parts_.learning unconditionally;
  // the view stays null when absent and is tested where it is used.
  if (!parts_.clock) parts_.clock = &common::system_clock();
  if (!parts_.learning) parts_.learning = std::make_shared<NullUserLearning>();
  if (!parts_.understand) parts_.understand = [](const QString& path) { return understand_project_context(path); };
  if (!parts_.generate) parts_.generate = generate_intelligent_suggestions;
  // Both times start at the same instant, so the first tracked action reports its gap since
  // construction.
  session_start_time_ = last_action_time_ = parts_.clock->steady_now();
}

// Fractional seconds on the steady clock, which changes to the system's wall clock do not disturb.
double IntelligentSuggestionHooks::seconds_since(std::chrono::steady_clock::time_point then) const {
  return std::chrono::duration<double>(parts_.clock->steady_now() - then).count();
}

// ---------------------------------------------------------------------------
// Tracking

void IntelligentSuggestionHooks::_track_user_action(const QString& action_type, const ordered_json& details) {
  if (!user_tracking_enabled) return;
  try {
    // Built before last_action_time_ moves below; the other way round, time_since_last_action
    // would come out near zero for every action.
    const ordered_json context{{"language", text(_detect_language())},
                               {"file_type", text(_get_file_type())},
                               {"session_duration", seconds_since(session_start_time_)},
                               {"time_since_last_action", seconds_since(last_action_time_)}};
    parts_.learning->track_user_action(action_type, _get_active_file_path(), context, details);
    // Reached only when the learning engine took the action. If it throws, the old time stays, and
    // the next action measures its gap from the last one that was recorded.
    last_action_time_ = parts_.clock->steady_now();
    const int count = parts_.learning->tracked_action_count();
    // The count > 0 test matters because 0 % 50 is also 0, and an empty history would otherwise
    // trigger relearning. With it, relearning happens at 50, 100, 150 and so on.
    if (count > 0 && count % kRelearnEvery == 0) _update_user_profile();
    // Maps a score of 0 to 100 onto 10 to 30: a score of 50 pushes 20.
    parts_.progress->update_feature_progress(QStringLiteral("user_adaptation"),
                                             10 + 0.2 * adaptation_score_of(parts_.learning->get_adaptation_metrics()));
  } catch (const std::exception& e) {
    spdlog::error("User tracking failed: {}", e.what());
  }
}

void IntelligentSuggestionHooks::track_built(const QString& action_type,
                                             const std::function<ordered_json()>& details) {
  // Tested before the callback runs, so that with tracking off no details are built and the
  // document text is not measured.
  if (!user_tracking_enabled) return;
  ordered_json built;
  try {
    built = details();
  } catch (const std::exception& e) {
    spdlog::error("User tracking failed: {}", e.what());
    return;
  }
  // Outside the try block because _track_user_action catches its own failures. It is also what
  // moves last_action_time_, so details built above still see the time of the previous action.
  _track_user_action(action_type, built);
}

void IntelligentSuggestionHooks::_track_typing_action() {
  const auto now = parts_.clock->steady_now();
  // The first call only opens a measuring window; there is no duration to report yet.
  if (!typing_start_time_) {
    typing_start_time_ = now;
    return;
  }
  const double elapsed = std::chrono::duration<double>(now - *typing_start_time_).count();
  // Folds bursts of calls into one record and keeps the division below away from a zero duration.
  // Calls at 0, 0.4 and 1.2 seconds produce a single record at 1.2, with typing_duration 1.2.
  if (elapsed <= 1.0) return;
  track_built(QStringLiteral("typing"), [&] {
    // Characters, not UTF-16 units: an emoji is one.
    const auto chars = static_cast<double>(common::cp_length(parts_.editor->document_text()));
    return ordered_json{{"typing_speed", chars / elapsed}, {"typing_duration", elapsed}, {"char_count", chars}};
  });
  // The next window starts here even if tracking is off or building the record failed, so a later
  // record does not span the gap.
  typing_start_time_ = now;
}

void IntelligentSuggestionHooks::_track_completion_action(const ordered_json& completion, bool accepted) {
  track_built(QStringLiteral("completion"), [&] {
    // Calling value() on anything but a JSON object throws, so other shapes are replaced by an
    // empty object and yield the defaults. A field that exists with the wrong type, such as a
    // confidence of "high", still throws; track_built logs it and drops the record.
    const ordered_json record = completion.is_object() ? completion : ordered_json::object();
    return ordered_json{{"completion_type", record.value("type", std::string("unknown"))},
                        {"accepted", accepted},
                        {"confidence", record.value("confidence", 0.0)},
                        {"time_to_accept", seconds_since(last_action_time_)}};
  });
}

void IntelligentSuggestionHooks::_track_refactoring_action(const ordered_json& refactoring, bool applied) {
  track_built(QStringLiteral("refactoring"), [&] {
    // The same fallback as for completions: a record that is not an object is tracked as type
    // "unknown" with confidence 0.0 and risk "medium".
    const ordered_json record = refactoring.is_object() ? refactoring : ordered_json::object();
    return ordered_json{{"refactoring_type", record.value("suggestion_type", std::string("unknown"))},
                        {"applied", applied},
                        {"confidence", record.value("confidence", 0.0)},
                        {"risk_level", record.value("risk_level", std::string("medium"))},
                        {"consideration_time", seconds_since(last_action_time_)}};
  });
}

void IntelligentSuggestionHooks::_track_file_action(const QString& operation, const std::optional<QString>& target_file) {
  track_built(QStringLiteral("file_operation"), [&] {
    ordered_json details{{"operation", text(operation)}, {"operation_time", seconds_since(last_action_time_)}};
    // The key is left out, not set to null, when the operation has no target.
    if (target_file) details["target_file"] = text(*target_file);
    return details;
  });
}

void IntelligentSuggestionHooks::_update_user_profile() {
  try {
    const auto score = parts_.learning->learn_from_recent_actions(kProfileActions);
    // No score means nothing was learned; the last pushed progress value then stays as it is.
    if (!score) return;
    spdlog::info("User profile updated - Adaptation score: {:.1f}", *score);
    parts_.progress->update_feature_progress(QStringLiteral("user_adaptation"), 10 + 0.2 * *score);
  } catch (const std::exception& e) {
    spdlog::error("Profile update failed: {}", e.what());
  }
}

// ---------------------------------------------------------------------------
// The open file

QString IntelligentSuggestionHooks::_get_active_file_path() const {
  const QString path = parts_.editor->active_file_path();
  return path.isEmpty() ? QStringLiteral("untitled.txt") : path;
}

QString IntelligentSuggestionHooks::_get_file_type() const {
  // Asks the editor directly and not _get_active_file_path, whose "untitled.txt" fallback would
  // make an unsaved document look like a txt file. For "a/b.test.PY" the result is "py".
  const QString path = parts_.editor->active_file_path();
  if (path.isEmpty()) return QStringLiteral("unknown");
  // Without a dot the whole path is the "extension".
  return path.section(u'.', -1).toLower();
}

QString IntelligentSuggestionHooks::_detect_language() const {
  // All four script extensions share the name "javascript", so TypeScript and React files are
  // learned together with plain scripts. Extensions outside these checks, scss among them, give
  // "unknown".
  const QString extension = _get_file_type();
  if (extension == QLatin1String("py")) return QStringLiteral("python");
  for (const char* script : {"js", "ts", "jsx", "tsx"})
    if (extension == QLatin1String(script)) return QStringLiteral("javascript");
  if (extension == QLatin1String("html") || extension == QLatin1String("css")) return extension;
  return QStringLiteral("unknown");
}

// ---------------------------------------------------------------------------
// Personalisation

ordered_json IntelligentSuggestionHooks::personalization_context() const {
  return {{"language", text(_detect_language())},
          {"file_type", text(_get_file_type())},
          {"session_duration", seconds_since(session_start_time_)}};
}

std::vector<autocomplete::CompletionSuggestion> IntelligentSuggestionHooks::_get_personalized_completions(
    const std::vector<autocomplete::CompletionSuggestion>& completions) {
  // If reordering fails, the caller gets the list back in the order it came in, so suggestions are
  // never lost to a learning error.
  try {
    return parts_.learning->personalize_completions(completions, personalization_context());
  } catch (const std::exception& e) {
    spdlog::error("Personalization failed: {}", e.what());
    return completions;
  }
}

std::vector<quality::RefactoringSuggestion> IntelligentSuggestionHooks::_get_personalized_refactorings(
    const std::vector<quality::RefactoringSuggestion>& refactorings) {
  try {
    return parts_.learning->personalize_refactorings(refactorings, personalization_context());
  } catch (const std::exception& e) {
    spdlog::error("Personalization failed: {}", e.what());
    return refactorings;
  }
}

ordered_json IntelligentSuggestionHooks::_get_adaptation_status() {
  // All or nothing: if one getter throws, the caller receives an empty object and no partial
  // status. A profile without a score is reported as 0.0.
  try {
    return {{"adaptation_metrics", parts_.learning->get_adaptation_metrics()},
            {"personalization_metrics", parts_.learning->get_personalization_metrics()},
            {"user_profile", parts_.learning->current_profile_score().value_or(0.0)},
            {"session_duration", seconds_since(session_start_time_)},
            {"actions_tracked", parts_.learning->tracked_action_count()}};
  } catch (const std::exception& e) {
    spdlog::error("Adaptation status failed: {}", e.what());
    return ordered_json::object();
  }
}

// ---------------------------------------------------------------------------
// The open project

std::shared_ptr<const ProjectContext> IntelligentSuggestionHooks::_get_project_context() {
  // Leaves the held context alone, so switching suggestions back on within the timeout reuses it
  // without a new analysis.
  if (!intelligent_suggestions_enabled) return nullptr;
  try {
    const auto root = parts_.project_root ? parts_.project_root() : std::nullopt;
    if (!root || root->isEmpty()) {
      // No project open: nothing to understand (and nothing held over from
      // the last one).
      project_context_.reset();
      context_last_updated_.reset();
      return nullptr;
    }
    // Four reasons to analyse again: nothing held, no timestamp, another root folder, or an age
    // above the timeout. At exactly 300 seconds the context still counts as fresh.
    const bool stale = !project_context_ || !context_last_updated_ || *root != context_project_path_ ||
                       parts_.clock->steady_now() - *context_last_updated_ > kContextCacheTimeout;
    if (stale) {
      // If the analysis throws, none of these three members has changed. This call returns null,
      // and the next one finds the context stale again and retries.
      project_context_ = std::make_shared<const ProjectContext>(parts_.understand(*root));
      context_project_path_ = *root;
      // Taken after the analysis, so the time a slow analysis needs does not shorten the life of
      // its result.
      context_last_updated_ = parts_.clock->steady_now();
      spdlog::info("Project context updated - Architecture: {}, Technologies: {}", project_context_->architecture_style,
                   project_context_->technology_stack.mid(0, 3).join(QStringLiteral(", ")));
      // Scales the score of 0 to 100 onto 25 to 40: a score of 60 pushes 34. project_context_ must
      // already hold the new context, because the score is computed from it.
      parts_.progress->update_feature_progress(QStringLiteral("project_understanding"),
                                               25 + 0.15 * _calculate_project_understanding_score());
    }
    return project_context_;
  } catch (const std::exception& e) {
    spdlog::error("Project context failed: {}", e.what());
    return nullptr;
  }
}

double IntelligentSuggestionHooks::_calculate_project_understanding_score() const {
  if (!project_context_) return 0.0;
  const auto& c = *project_context_;
  // The parts are 25 + 20 + 15 + 10 + 10 + 5 + 15, exactly 100 together. Example: three
  // technologies (15), a known architecture (20), the "general" domain (0), tests present (10) and
  // two common patterns (6) give 51. Technologies stop counting at five, patterns at five as well.
  double score = std::min(5.0 * c.technology_stack.size(), 25.0);
  if (c.architecture_style != QLatin1String("unknown")) score += 20;
  if (c.business_domain != QLatin1String("general")) score += 15;
  if (c.coding_conventions.function_style) score += 10;
  if (c.coding_conventions.file_organization) {
    if (c.coding_conventions.file_organization->has_tests) score += 10;
    if (c.coding_conventions.file_organization->has_docs) score += 5;
  }
  score += std::min(3.0 * c.common_patterns.size(), 15.0);
  return std::min(score, 100.0);
}

ordered_json IntelligentSuggestionHooks::_get_project_understanding_status() {
  try {
    const auto context = _get_project_context();
    // The inactive form has fewer keys than the active one: maturity, team size and common
    // patterns are absent, so readers must not assume them. A failed analysis ends up here too,
    // since _get_project_context turns it into null.
    if (!context)
      return {{"project_understanding_active", false},
              {"architecture_style", "unknown"},
              {"technology_stack", ordered_json::array()},
              {"business_domain", "unknown"},
              {"understanding_score", 0.0}};
    return {{"project_understanding_active", true},
            {"architecture_style", text(context->architecture_style)},
            {"technology_stack", first_of(context->technology_stack, 5)},
            {"business_domain", text(context->business_domain)},
            {"project_maturity", text(context->project_maturity)},
            {"team_size_estimate", context->team_size_estimate},
            {"common_patterns", first_of(context->common_patterns, 5)},
            {"understanding_score", _calculate_project_understanding_score()}};
  } catch (const std::exception& e) {
    spdlog::error("Project understanding status failed: {}", e.what());
    return ordered_json::object();
  }
}

// ---------------------------------------------------------------------------
// Suggestions

std::vector<IntelligentSuggestion> IntelligentSuggestionHooks::_get_intelligent_suggestions(const QString& code,
                                                                                          int64_t cursor_offset) {
  if (!intelligent_suggestions_enabled) return {};
  try {
    // Must come before generate: this call brings context_project_path_ in line with the open
    // project, and that path is passed on below.
    const auto context = _get_project_context();
    if (!context) return {};
    auto suggestions = parts_.generate(context_project_path_, _get_active_file_path(), code, cursor_offset);
    // Recorded even when the list is empty, so the learning side also sees requests that found
    // nothing.
    _track_user_action(QStringLiteral("intelligent_suggestion"),
                       {{"suggestions_count", suggestions.size()},
                        {"project_context_available", true},
                        {"architecture_style", text(context->architecture_style)},
                        {"technology_stack", first_of(context->technology_stack, 3)}});
    return suggestions;
  } catch (const std::exception& e) {
    spdlog::error("Intelligent suggestions failed: {}", e.what());
    return {};
  }
}

void IntelligentSuggestionHooks::_show_intelligent_suggestions() {
  try {
    const auto suggestions =
        _get_intelligent_suggestions(parts_.editor->document_text(), parts_.editor->cursor().offset);
    if (!suggestions.empty())
      _show_intelligent_suggestions_popup(suggestions);
    else
      parts_.chat(QStringLiteral("🏗️ No intelligent suggestions available for current context"),
                  QStringLiteral("system"));
  } catch (const std::exception& e) {
    spdlog::error("Intelligent suggestions display failed: {}", e.what());
  }
}

void IntelligentSuggestionHooks::_show_intelligent_suggestions_popup(const std::vector<IntelligentSuggestion>& suggestions) {
  try {
    // Closes the previous window first, so that its callback cannot be used with indexes meant for
    // the old list once shown_ is replaced.
    _close_intelligent_suggestions_popup();
    if (!parts_.view) return;
    // Kept in a member because the callback runs long after this function has returned. Fifteen
    // suggestions are cut to the first twelve, and the index from the view counts within those.
    shown_.assign(suggestions.begin(), suggestions.begin() + std::min<size_t>(suggestions.size(), kPopupItems));
    parts_.view->open(shown_, [this](int index) {
      if (index >= 0 && index < static_cast<int>(shown_.size())) {
        // Copied: applying closes the window, which may drop the list.
        const IntelligentSuggestion chosen = shown_[static_cast<size_t>(index)];
        _apply_intelligent_suggestion(chosen);
      }
    });
  } catch (const std::exception& e) {
    spdlog::error("Show intelligent suggestions popup error: {}", e.what());
  }
}

bool IntelligentSuggestionHooks::can_apply(const IntelligentSuggestion& suggestion) {
  return (suggestion.suggestion_type == QLatin1String("completion") ||
          suggestion.suggestion_type == QLatin1String("pattern_suggestion")) &&
         !suggestion.suggested_code.isEmpty();
}

void IntelligentSuggestionHooks::_apply_intelligent_suggestion(const IntelligentSuggestion& suggestion) {
  // Only an insertion is reported as applied; the others have no Apply.
  if (!can_apply(suggestion)) return;
  try {
    // The range from the cursor to itself is empty, so the text is inserted and nothing is
    // replaced.
    const int64_t at = parts_.editor->cursor().offset;
    // A completion continues the current line and goes in unchanged; a pattern hint gets a line
    // break on each side, so "x" becomes "\nx\n".
    const QString insert = suggestion.suggestion_type == QLatin1String("completion")
                               ? suggestion.suggested_code
                               : QLatin1Char('\n') + suggestion.suggested_code + QLatin1Char('\n');
    parts_.editor->replace_range(at, at, insert);
    _track_user_action(QStringLiteral("intelligent_suggestion_applied"),
                       {{"suggestion_type", text(suggestion.suggestion_type)},
                        {"confidence", suggestion.confidence},
                        {"context_relevance", suggestion.context_relevance},
                        {"project_awareness", suggestion.project_awareness}});
    // Comes after the insertion: if replace_range throws, the window stays open and the user can
    // try again. The view may drop its items here, which is why the suggestion must not refer into
    // them.
    _close_intelligent_suggestions_popup();
    parts_.chat(QStringLiteral("🏗️ Applied intelligent suggestion: %1").arg(suggestion.title), QStringLiteral("system"));
    parts_.progress->update_feature_progress(QStringLiteral("project_understanding"), 30);
  } catch (const std::exception& e) {
    spdlog::error("Apply intelligent suggestion failed: {}", e.what());
    parts_.chat(QStringLiteral("❌ Failed to apply suggestion: %1").arg(QString::fromUtf8(e.what())),
                QStringLiteral("error"));
  }
}

void IntelligentSuggestionHooks::_close_intelligent_suggestions_popup() {
  // Callable at any time: without a view or an open window it does nothing.
  if (parts_.view && parts_.view->is_open()) parts_.view->close();
}

void IntelligentSuggestionHooks::clear_project_context_caches() {
  // The stored project path can stay, because a null context alone forces a new analysis. The
  // engines must be cleared as well, as they keep analyses of their own.
  project_context_.reset();
  context_last_updated_.reset();
  IntelligentSuggestionEngine::clear_all_context_caches();
}

}  // namespace zelo::assist::project
