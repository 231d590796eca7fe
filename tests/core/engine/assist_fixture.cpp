/*
 * Builds the engines that ScriptedAssistEngines hands out. Most factory methods check whether the
 * test has set the matching std::function: if so they return a small adapter that forwards to it,
 * if not they defer to the base factory. The refactoring adapter has no such fallback. Apart from
 * the reasoning adapter, which keeps its own script, the adapters hold a reference to the factory,
 * so the factory must outlive them and they see scripts changed after they were built.
 */
#include "assist_fixture.h"

namespace zelo::test {

using nlohmann::ordered_json;

namespace {

// Owns its script and the tools, so replacing the factory's reason later does not reach an engine
// that was already built.
class ScriptedReasoning final : public assist::ReasoningEngine {
 public:
  ScriptedReasoning(ScriptedAssistEngines::Reason reason, assist::ReasoningTools tools)
      : reason_(std::move(reason)), tools_(std::move(tools)) {}
  ordered_json process_request(const QString& request, const ordered_json& context) override {
    return reason_(request, context, tools_);
  }

 private:
  ScriptedAssistEngines::Reason reason_;
  assist::ReasoningTools tools_;
};

class ScriptedQuality final : public assist::CodeQualityAnalyzer {
 public:
  explicit ScriptedQuality(ScriptedAssistEngines& s) : s_(s) {}
  assist::QualityReport analyze_code_quality(const QString& code, const QString& path) override {
    // The script is looked up at call time. If a test empties it after the adapter was built,
    // std::function throws bad_function_call here.
    return s_.quality(code, path);
  }

 private:
  ScriptedAssistEngines& s_;
};

class ScriptedPredictor final : public assist::ErrorPredictor {
 public:
  explicit ScriptedPredictor(ScriptedAssistEngines& s) : s_(s) {}
  ordered_json predict_code_errors(const QString& code, const QString& language) override {
    return s_.predict(code, language);
  }

 private:
  ScriptedAssistEngines& s_;
};

class ScriptedCompletion final : public assist::CompletionEngine {
 public:
  explicit ScriptedCompletion(ScriptedAssistEngines& s) : s_(s) {}
  // Only the code reaches the script; the other two arguments are dropped, so a script cannot
  // check them.
  ordered_json generate_completions(const QString& code, int64_t, const QString&) override { return s_.complete(code); }

 private:
  ScriptedAssistEngines& s_;
};

class ScriptedSuggestions final : public assist::SuggestionEngine {
 public:
  explicit ScriptedSuggestions(ScriptedAssistEngines& s) : s_(s) {}
  ordered_json generate_intelligent_suggestions(const QString& project, const QString& file, const QString&,
                                                int64_t) override {
    return s_.suggest(project, file);
  }

 private:
  ScriptedAssistEngines& s_;
};

class ScriptedRefactoring final : public assist::Refactoring {
 public:
  explicit ScriptedRefactoring(ScriptedAssistEngines& s) : s_(s) {}
  ordered_json get_refactoring_suggestions(const QString&, const QString& path) override {
    // A non-fatal check: another path fails the running test, but the suggestions are still
    // returned and the caller carries on.
    EXPECT_EQ(path, "temp.py");
    return s_.refactoring_suggestions;
  }
  assist::RefactoringResult apply_smart_refactoring(const QString& code, const ordered_json& suggestion,
                                                    const QString& path) override {
    EXPECT_EQ(path, "temp.py");
    // Only the latest suggestion is kept; a second call overwrites the first.
    s_.applied = suggestion;
    // The marker line makes the change visible in the result: code "x\n" comes back as "x\n#
    // done\n".
    return {true, code + "# done\n", {}, {"kontrol et"}};
  }

 private:
  ScriptedAssistEngines& s_;
};

}  // namespace

std::unique_ptr<assist::ReasoningEngine> ScriptedAssistEngines::make_reasoning_engine(workspace::FileManager* files,
                                                                                      assist::ReasoningTools tools) {
  // The tools are moved on one path only, so the scripted branch below still receives them whole.
  if (!reason) return AssistEngineFactory::make_reasoning_engine(files, std::move(tools));
  return std::make_unique<ScriptedReasoning>(reason, std::move(tools));
}

std::unique_ptr<assist::CodeQualityAnalyzer> ScriptedAssistEngines::make_quality_analyzer() {
  if (!quality) return AssistEngineFactory::make_quality_analyzer();
  return std::make_unique<ScriptedQuality>(*this);
}

std::unique_ptr<assist::ErrorPredictor> ScriptedAssistEngines::make_error_predictor() {
  if (!predict) return AssistEngineFactory::make_error_predictor();
  return std::make_unique<ScriptedPredictor>(*this);
}

std::unique_ptr<assist::CompletionEngine> ScriptedAssistEngines::make_completion_engine() {
  // Tested before the script, so the flag wins even when complete is set.
  if (throw_completion) throw std::runtime_error("no model for completions");
  if (!complete) return AssistEngineFactory::make_completion_engine();
  return std::make_unique<ScriptedCompletion>(*this);
}

std::unique_ptr<assist::SuggestionEngine> ScriptedAssistEngines::make_suggestion_engine() {
  if (!suggest) return AssistEngineFactory::make_suggestion_engine();
  return std::make_unique<ScriptedSuggestions>(*this);
}

std::unique_ptr<assist::Refactoring> ScriptedAssistEngines::make_refactoring() {
  // With nothing scripted, the suggestions are the empty array the field starts with.
  return std::make_unique<ScriptedRefactoring>(*this);
}

}  // namespace zelo::test
