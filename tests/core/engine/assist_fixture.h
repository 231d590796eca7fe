#pragma once
// Shared pieces of the tests of the engine's assistive operations: scripted
// analysis and reasoning engines behind the assist interfaces, a recording
// autonomy manager, and a fixture that puts process-wide stand-ins back
// after each test.
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "core/assist/assist_engines.h"
#include "core/assist/autonomy_manager.h"
#include "core/engine/context_manager.h"
#include "core/services/app_services.h"
#include "core/tracking/interactive_options_manager.h"
#include "engine_fixture.h"

namespace zelo::test {

// Engines the test scripts: each is built only when its script is set,
// otherwise the factory's stand-in is used.
class ScriptedAssistEngines final : public assist::AssistEngineFactory {
 public:
  using Reason = std::function<nlohmann::ordered_json(const QString& request, const nlohmann::ordered_json& context,
                                                      const assist::ReasoningTools& tools)>;
  Reason reason;
  std::function<assist::QualityReport(const QString& code, const QString& path)> quality;
  std::function<nlohmann::ordered_json(const QString& code, const QString& language)> predict;
  std::function<nlohmann::ordered_json(const QString& code)> complete;
  std::function<nlohmann::ordered_json(const QString& project, const QString& file)> suggest;
  nlohmann::ordered_json refactoring_suggestions = nlohmann::ordered_json::array();
  // What apply_smart_refactoring was given.
  nlohmann::ordered_json applied;
  bool throw_completion = false;

  std::unique_ptr<assist::ReasoningEngine> make_reasoning_engine(workspace::FileManager* files,
                                                                 assist::ReasoningTools tools) override;
  std::unique_ptr<assist::CodeQualityAnalyzer> make_quality_analyzer() override;
  std::unique_ptr<assist::ErrorPredictor> make_error_predictor() override;
  std::unique_ptr<assist::CompletionEngine> make_completion_engine() override;
  std::unique_ptr<assist::SuggestionEngine> make_suggestion_engine() override;
  std::unique_ptr<assist::Refactoring> make_refactoring() override;
};

// Gives the scripted decision for every question and records the calls.
class RecordingAutonomyManager final : public assist::AutonomyManager {
 public:
  assist::AutonomyDecision decision;
  bool fail = false;
  std::vector<std::string> asked;
  std::vector<QString> logged;

  assist::AutonomyDecision should_auto_fix(const QString&, const QString&, const QString&) override {
    return answer("should_auto_fix");
  }
  assist::AutonomyDecision select_test_strategy(int64_t, int64_t, bool) override {
    return answer("select_test_strategy");
  }
  assist::AutonomyDecision determine_review_depth(int64_t, bool, const QString&) override {
    return answer("determine_review_depth");
  }
  assist::AutonomyDecision should_refactor_now(double, int64_t, const QString&) override {
    return answer("should_refactor_now");
  }
  assist::AutonomyDecision determine_doc_level(bool, int64_t, bool) override { return answer("determine_doc_level"); }
  assist::AutonomyDecision analyze_imports(const QString&, const QString&) override {
    return answer("analyze_imports");
  }
  assist::AutonomyDecision select_optimization_level(bool, int64_t, const QString&) override {
    return answer("select_optimization_level");
  }
  assist::AutonomyDecision determine_security_level(bool, bool, bool) override {
    return answer("determine_security_level");
  }
  assist::AutonomyDecision select_context_files(const QString&, const QStringList&, int64_t) override {
    return answer("select_context_files");
  }
  assist::AutonomyDecision evaluate_confidence(double, const QString&, const QString&) override {
    return answer("evaluate_confidence");
  }
  void log_decision(const assist::AutonomyDecision& d) override { logged.push_back(d.action); }

 private:
  assist::AutonomyDecision answer(const char* what) {
    asked.push_back(what);
    if (fail) throw std::runtime_error("rules broken");
    return decision;
  }
};

// The engine fixture; process-wide stand-ins installed by a test are
// dropped afterwards, so the next use builds the defaults again.
class AssistTest : public EngineTest {
 protected:
  void TearDown() override {
    services::current().install(assist::kAutonomyManagerSlot, nullptr);
    services::current().install(tracking::kInteractiveOptionsManagerSlot, nullptr);
    EngineTest::TearDown();
  }

  std::shared_ptr<RecordingAutonomyManager> install_autonomy() {
    auto manager = std::make_shared<RecordingAutonomyManager>();
    services::current().install(assist::kAutonomyManagerSlot, manager);
    return manager;
  }

  // An engine over the scripted engines, with its own context store.
  std::unique_ptr<engine::AIEngine> make_assisted(engine::EngineDependencies deps = {},
                                                  workspace::FileManager* files = nullptr) {
    deps.assist_engines = engines;
    if (!deps.context_manager) {
      deps.context_manager = std::make_shared<engine::ContextManager>(30000, 20, builtin_prompts(),
                                                                      prompt_dir.file("ai_context.json"));
    }
    return make_engine(QStringLiteral("qwen3.5:2b"), std::move(deps), files);
  }

  // The local server answers every whole-reply chat with `text`.
  void serve_reply(const std::string& text) {
    server.route("POST", "/api/chat",
                 ScriptedReply::json(nlohmann::ordered_json{{"model", "qwen3.5:2b"},
                                                            {"message", {{"role", "assistant"}, {"content", text}}},
                                                            {"done", true}}
                                         .dump()));
  }

  std::shared_ptr<ScriptedAssistEngines> engines = std::make_shared<ScriptedAssistEngines>();
};

}  // namespace zelo::test
