#include "core/assist/editor_assist_engine_factory.h"

#include "core/assist/autocomplete/smart_completion_engine.h"

namespace zelo::assist {

namespace {

// The smart completion engine, answering in the chat engine's records.
class SmartCompletion final : public CompletionEngine {
 public:
  nlohmann::ordered_json generate_completions(const QString& code, int64_t cursor_position,
                                              const QString& file_path) override {
    nlohmann::ordered_json out = nlohmann::ordered_json::array();
    for (const auto& suggestion : engine_.generate_completions(code, cursor_position, file_path)) {
      out.push_back(suggestion.to_json());
    }
    return out;
  }

 private:
  autocomplete::SmartCompletionEngine engine_;
};

}  // namespace

std::unique_ptr<CompletionEngine> EditorAssistEngineFactory::make_completion_engine() {
  return std::make_unique<SmartCompletion>();
}

}  // namespace zelo::assist
