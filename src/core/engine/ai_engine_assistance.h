#pragma once
// The assistive state of AIEngine, shared by its assistive sources (not a
// public header).
#include <memory>

#include "core/analysis/code_validator.h"
#include "core/assist/assist_engines.h"
#include "core/assist/multimodal_understanding.h"
#include "core/common/task_pool.h"
#include "core/engine/ai_engine.h"
#include "core/engine/pending_command_approvals.h"
#include "core/logging/log.h"

namespace zelo::engine {

// The engine's log.
inline std::shared_ptr<spdlog::logger> engine_log() {
  static const auto logger = logging::get_logger("core.ai_engine");
  return logger;
}

struct AIEngine::Assistance {
  std::shared_ptr<assist::AssistEngineFactory> factory;
  analysis::CodeValidator code_validator;
  std::unique_ptr<assist::ReasoningEngine> reasoning_engine;
  std::unique_ptr<assist::Refactoring> refactoring;
  std::unique_ptr<assist::CompletionEngine> completion_engine;
  std::unique_ptr<assist::CodeQualityAnalyzer> quality_analyzer;
  std::unique_ptr<assist::ErrorPredictor> error_predictor;
  std::unique_ptr<assist::SuggestionEngine> suggestion_engine;
  // Built with the engine; `AIEngine::enable_multimodal` gates its use.
  std::unique_ptr<assist::MultiModalUnderstanding> multimodal;
  PendingCommandApprovals approvals;
  // The background chat's four workers. Last: stopped and joined before
  // the engines its tasks use go.
  common::TaskPool executor{"ai-engine-task", 4};

  bool reasoning_available() const { return reasoning_engine && reasoning_engine->available(); }
};

}  // namespace zelo::engine
