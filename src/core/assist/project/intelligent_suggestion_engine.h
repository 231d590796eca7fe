#pragma once
// Suggestions for the cursor in the open file, ranked by how well they fit
// the code around the cursor and the open project: completions from the
// smart completion engine, refactorings of the code around the cursor,
// architecture pattern hints, and (never, today) hints drawn from similar
// files. Each is scored 0.3 x context relevance + 0.25 x project awareness
// + 0.15 x confidence; the best 15 are returned.
//
// The project's context (ProjectContext) is analysed once per project
// folder and kept for 300 seconds by the injected clock. A change of the
// project-context settings clears every engine's cache
// (clear_all_context_caches).
//
// Failure: nothing is caught here. An analysis that fails (a missing
// folder) or a failing completion or refactoring source reaches the caller.
//
// Threads: one caller at a time per engine; the cache has its own lock so
// that clearing it is safe from the UI thread while the chat engine's
// instance works on a turn's worker.
#include <QString>
#include <QStringList>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <vector>

#include "core/assist/autocomplete/completion_suggestion.h"
#include "core/assist/project/context_understanding_engine.h"
#include "core/assist/quality/refactoring_engine.h"
#include "core/common/clock.h"
#include "core/services/slot_key.h"

namespace zelo::assist::project {

struct IntelligentSuggestion {
  QString suggestion_id;
  QString suggestion_type;  // completion, refactoring, pattern_suggestion, cross_file_suggestion
  QString title;
  QString description;
  double context_relevance = 0.0;
  double project_awareness = 0.0;
  double confidence = 0.0;
  QString priority;  // high, medium, low
  QString reasoning;
  QStringList related_files;
  QString suggested_code;
  QString impact_assessment;

  double score() const;
  nlohmann::ordered_json to_json() const;
};

// What the engine knows of the cursor's surroundings.
struct CursorContext {
  QString file_path;
  QString language;  // python, javascript, typescript, react, react_typescript, html, css, scss, sass, unknown
  int line_number = 0;  // 0-based
  QString current_line;
  QString current_prefix;
  QString surrounding_code;
  std::optional<QString> current_function;
  std::optional<QString> current_class;
  QStringList imports;
  QStringList variables;
};

struct SuggestionSources {
  std::function<ProjectContext(const QString& project_path)> project_context;
  std::function<std::vector<autocomplete::CompletionSuggestion>(const QString& code, int64_t position,
                                                                const QString& file_path)>
      completions;
  std::function<std::vector<quality::RefactoringSuggestion>(const QString& code, const QString& file_path)>
      refactorings;
};

class IntelligentSuggestionEngine {
 public:
  static constexpr std::chrono::seconds kCacheTimeout{300};
  static constexpr int kMaxSuggestions = 15;
  static constexpr int kMaxCompletions = 10;
  static constexpr int kMaxRefactorings = 8;

  // Missing sources use the process-wide engines; the clock defaults to
  // the system's and must outlive the engine.
  explicit IntelligentSuggestionEngine(SuggestionSources sources = {}, const common::Clock* clock = nullptr);
  ~IntelligentSuggestionEngine();
  IntelligentSuggestionEngine(const IntelligentSuggestionEngine&) = delete;
  IntelligentSuggestionEngine& operator=(const IntelligentSuggestionEngine&) = delete;

  // `cursor_position` counts code points of `current_code`.
  std::vector<IntelligentSuggestion> generate_intelligent_suggestions(const QString& project_path,
                                                                      const QString& current_file,
                                                                      const QString& current_code,
                                                                      int64_t cursor_position);

  static CursorContext cursor_context(const QString& file_path, const QString& code, int64_t cursor_position);

  void clear_context_cache();
  // Clears the cache of every engine that exists.
  static void clear_all_context_caches();

 private:
  ProjectContext project_context(const QString& project_path);
  std::vector<IntelligentSuggestion> completions(const CursorContext& cursor, const ProjectContext& project);
  std::vector<IntelligentSuggestion> refactorings(const CursorContext& cursor, const ProjectContext& project);
  static std::vector<IntelligentSuggestion> pattern_hints(const ProjectContext& project);

  SuggestionSources sources_;
  const common::Clock* clock_;
  std::mutex cache_mutex_;
  std::map<QString, std::pair<std::shared_ptr<const ProjectContext>, std::chrono::steady_clock::time_point>>
      context_cache_;
};

// The slot of the process-wide intelligent suggestion engine in the application services.
extern const services::SlotKey<IntelligentSuggestionEngine> kIntelligentSuggestionEngineSlot;

// The process-wide engine (an AppServices slot).
std::shared_ptr<IntelligentSuggestionEngine> get_intelligent_suggestion_engine();
std::vector<IntelligentSuggestion> generate_intelligent_suggestions(const QString& project_path,
                                                                    const QString& current_file,
                                                                    const QString& current_code,
                                                                    int64_t cursor_position);

}  // namespace zelo::assist::project
