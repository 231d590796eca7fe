#pragma once
// The chat engine's assistance engines as they have landed: each method
// returns the real engine where one exists and the base class's stand-in
// otherwise. The window hands one to its engine (EngineDependencies).
//
// Today: completion (an engine of its own, separate from the editor's
// process-wide one, so that what the editor learns and what the chat engine
// is asked never share state or a lock), the code quality analyser and the
// error predictor (instances of their own), and the refactoring functions
// (the process-wide engine and applier, which keep no per-caller state but
// the applier's history), the reasoning pre-pass, and project-aware
// suggestions (an engine with its own project analysis and context cache).
#include "core/assist/assist_engines.h"

namespace zelo::assist {

class EditorAssistEngineFactory : public AssistEngineFactory {
 public:
  std::unique_ptr<CompletionEngine> make_completion_engine() override;
  std::unique_ptr<CodeQualityAnalyzer> make_quality_analyzer() override;
  std::unique_ptr<ErrorPredictor> make_error_predictor() override;
  std::unique_ptr<Refactoring> make_refactoring() override;
  std::unique_ptr<SuggestionEngine> make_suggestion_engine() override;
  std::unique_ptr<ReasoningEngine> make_reasoning_engine(workspace::FileManager* file_manager,
                                                         ReasoningTools tools) override;
};

}  // namespace zelo::assist
