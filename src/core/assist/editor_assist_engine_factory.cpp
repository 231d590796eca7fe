/*
 * Adapts the editor's assistance engines to the interfaces the chat engine uses. Each adapter
 * forwards a call to a typed engine or function and turns the typed results into JSON or the
 * interface's own result records. The factory methods at the end build a new object on every call,
 * so adapters that hold an engine as a member share no instance with each other. The reasoning
 * engine needs no adapter and is returned directly.
 */
#include "core/assist/editor_assist_engine_factory.h"

#include "core/assist/autocomplete/smart_completion_engine.h"
#include "core/assist/project/intelligent_suggestion_engine.h"
#include "core/assist/quality/code_quality_analyzer.h"
#include "core/assist/reasoning/advanced_reasoning_engine.h"
#include "core/assist/quality/error_predictor.h"
#include "core/assist/quality/refactoring_engine.h"
#include "core/assist/quality/smart_refactoring.h"

namespace zelo::assist {

namespace {

// The smart completion engine, answering in the chat engine's records.
class SmartCompletion final : public CompletionEngine {
 public:
  nlohmann::ordered_json generate_completions(const QString& code, int64_t cursor_position,
                                              const QString& file_path) override {
    // Starts as an array so that no suggestions gives an empty list; a default-constructed JSON
    // value would be null.
    nlohmann::ordered_json out = nlohmann::ordered_json::array();
    for (const auto& suggestion : engine_.generate_completions(code, cursor_position, file_path)) {
      out.push_back(suggestion.to_json());
    }
    return out;
  }

 private:
  // Held by value, so what this engine learns is separate from the process-wide one and ends with
  // the adapter.
  autocomplete::SmartCompletionEngine engine_;
};

// The quality analyser, answering in the chat engine's records.
class QualityAnalyzer final : public CodeQualityAnalyzer {
 public:
  // Only the issues and the metrics are carried over into the report, each through its own
  // to_json.
  QualityReport analyze_code_quality(const QString& code, const QString& file_path) override {
    const auto analysis = analyzer_.analyze_code_quality(code, file_path);
    QualityReport report;
    for (const auto& issue : analysis.issues) report.issues.push_back(issue.to_json());
    report.metrics = analysis.metrics.to_json();
    return report;
  }

 private:
  quality::CodeQualityAnalyzer analyzer_;
};

// Turns each predicted error into a JSON record, in the order the predictor returns them.
class Predictor final : public ErrorPredictor {
 public:
  nlohmann::ordered_json predict_code_errors(const QString& code, const QString& language) override {
    nlohmann::ordered_json out = nlohmann::ordered_json::array();
    for (const auto& p : predictor_.predict_code_errors(code, language)) out.push_back(p.to_json());
    return out;
  }

 private:
  quality::ErrorPredictor predictor_;
};

// Holds no engine: both methods call free functions of the quality namespace, so several adapters
// work on the same underlying state.
class SmartRefactoringFunctions final : public Refactoring {
 public:
  nlohmann::ordered_json get_refactoring_suggestions(const QString& code, const QString& file_path) override {
    nlohmann::ordered_json out = nlohmann::ordered_json::array();
    for (const auto& s : quality::get_refactoring_suggestions(code, file_path)) out.push_back(s.to_json());
    return out;
  }
  RefactoringResult apply_smart_refactoring(const QString& code, const nlohmann::ordered_json& suggestion,
                                            const QString& file_path) override {
    // The suggestion comes back as JSON and is rebuilt into the typed record first, so it should
    // have the shape that get_refactoring_suggestions hands out. The typed result is then copied
    // field by field, in the order RefactoringResult declares them.
    const auto r = quality::apply_smart_refactoring(code, quality::RefactoringSuggestion::from_json(suggestion),
                                                    file_path);
    return {r.success, r.refactored_code, r.errors, r.warnings};
  }
};

// Project-aware suggestions with a project analysis of their own: the
// chat engine's cache and analyser share nothing with the editor's, so a
// turn's worker never meets the UI thread's analysis.
class ProjectSuggestions final : public SuggestionEngine {
 public:
  // Chains the three members: the engine asks context_ for a project's context, and context_ asks
  // the analyser for its structure. The engine's callback captures this, so the object must stay
  // at its address; it is built on the heap and handed out by pointer, never copied or moved. The
  // context's callback holds its own shared pointer to the analyser instead. The other two
  // suggestion sources are left empty.
  ProjectSuggestions()
      : analyzer_(std::make_shared<project::ProjectStructureAnalyzer>()),
        context_([analyzer = analyzer_](const QString& path) { return analyzer->analyze_project_structure(path); }),
        engine_(project::SuggestionSources{
            [this](const QString& path) { return context_.understand_project_context(path); }, {}, {}}) {}

  nlohmann::ordered_json generate_intelligent_suggestions(const QString& project_path, const QString& current_file,
                                                          const QString& code, int64_t cursor_position) override {
    nlohmann::ordered_json out = nlohmann::ordered_json::array();
    for (const auto& s : engine_.generate_intelligent_suggestions(project_path, current_file, code, cursor_position))
      out.push_back(s.to_json());
    return out;
  }

 private:
  // The order of these members matters. They are built from top to bottom, so the analyser exists
  // when context_'s callback copies it, and they are destroyed in reverse, so engine_ goes before
  // the context_ its callback uses.
  std::shared_ptr<project::ProjectStructureAnalyzer> analyzer_;
  project::ContextUnderstandingEngine context_;
  project::IntelligentSuggestionEngine engine_;
};

}  // namespace

std::unique_ptr<SuggestionEngine> EditorAssistEngineFactory::make_suggestion_engine() {
  // Each call starts with a new analyser and context engine, so nothing analysed through an
  // earlier suggestion engine carries over.
  return std::make_unique<ProjectSuggestions>();
}

std::unique_ptr<ReasoningEngine> EditorAssistEngineFactory::make_reasoning_engine(workspace::FileManager* file_manager,
                                                                               ReasoningTools tools) {
  // The file manager is passed on as a plain pointer without a null check here, and the tools are
  // moved into the new engine.
  return std::make_unique<reasoning::AdvancedReasoningEngine>(file_manager, std::move(tools));
}

std::unique_ptr<CodeQualityAnalyzer> EditorAssistEngineFactory::make_quality_analyzer() {
  return std::make_unique<QualityAnalyzer>();
}

std::unique_ptr<ErrorPredictor> EditorAssistEngineFactory::make_error_predictor() {
  return std::make_unique<Predictor>();
}

std::unique_ptr<Refactoring> EditorAssistEngineFactory::make_refactoring() {
  return std::make_unique<SmartRefactoringFunctions>();
}

std::unique_ptr<CompletionEngine> EditorAssistEngineFactory::make_completion_engine() {
  return std::make_unique<SmartCompletion>();
}

}  // namespace zelo::assist
