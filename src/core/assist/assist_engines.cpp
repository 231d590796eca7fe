#include "core/assist/assist_engines.h"

#include "core/assist/multimodal_understanding.h"

namespace zelo::assist {

using nlohmann::ordered_json;

namespace {

// The stand-ins: engines that are not there. The chat engine never calls
// their operations; should a caller do so anyway, they find nothing.

class AbsentCompletionEngine final : public CompletionEngine {
 public:
  bool available() const override { return false; }
  // An explicit array, since a default-constructed json value would be null rather than an empty
  // list.
  ordered_json generate_completions(const QString&, int64_t, const QString&) override { return ordered_json::array(); }
};

class AbsentQualityAnalyzer final : public CodeQualityAnalyzer {
 public:
  bool available() const override { return false; }
  // The empty braces keep the report's member defaults: issues is an empty array and metrics an
  // empty object, neither null.
  QualityReport analyze_code_quality(const QString&, const QString&) override { return {}; }
};

class AbsentErrorPredictor final : public ErrorPredictor {
 public:
  bool available() const override { return false; }
  ordered_json predict_code_errors(const QString&, const QString&) override { return ordered_json::array(); }
};

class AbsentSuggestionEngine final : public SuggestionEngine {
 public:
  bool available() const override { return false; }
  ordered_json generate_intelligent_suggestions(const QString&, const QString&, const QString&, int64_t) override {
    return ordered_json::array();
  }
};

// Its interface has no available(), so callers cannot tell it apart up front; its answers must
// therefore be usable as they are.
class NoRefactoring final : public Refactoring {
 public:
  ordered_json get_refactoring_suggestions(const QString&, const QString&) override { return ordered_json::array(); }
  RefactoringResult apply_smart_refactoring(const QString& code, const ordered_json&, const QString&) override {
    // Fields in order: success, refactored_code, errors, warnings. The input comes back unchanged,
    // so a caller that takes the code without checking success loses no text.
    return {false, code, {}, {}};
  }
};

class AbsentReasoningEngine final : public ReasoningEngine {
 public:
  bool available() const override { return false; }
  ordered_json process_request(const QString&, const ordered_json&) override {
    // The nested braces form a one-key object, not an array, because the inner pair starts with a
    // string.
    return ordered_json{{"error", "Reasoning engine not available"}};
  }
};

}  // namespace

std::unique_ptr<CompletionEngine> AssistEngineFactory::make_completion_engine() {
  return std::make_unique<AbsentCompletionEngine>();
}

std::unique_ptr<CodeQualityAnalyzer> AssistEngineFactory::make_quality_analyzer() {
  return std::make_unique<AbsentQualityAnalyzer>();
}

std::unique_ptr<ErrorPredictor> AssistEngineFactory::make_error_predictor() {
  return std::make_unique<AbsentErrorPredictor>();
}

std::unique_ptr<SuggestionEngine> AssistEngineFactory::make_suggestion_engine() {
  return std::make_unique<AbsentSuggestionEngine>();
}

std::unique_ptr<Refactoring> AssistEngineFactory::make_refactoring() { return std::make_unique<NoRefactoring>(); }

// Both arguments go unused; the tools are destroyed with the call, so this engine never calls
// back.
std::unique_ptr<ReasoningEngine> AssistEngineFactory::make_reasoning_engine(workspace::FileManager*, ReasoningTools) {
  return std::make_unique<AbsentReasoningEngine>();
}

std::unique_ptr<MultiModalUnderstanding> AssistEngineFactory::make_multimodal_understanding() {
  return std::make_unique<MultiModalUnderstanding>();
}

}  // namespace zelo::assist
