/*
 * Builds the window's core services in two stages: the constructor makes the prompt manager, the
 * file manager and the engine, and build_managers adds the rest. The accessors that return
 * references to the chat history, agent state and parser dereference pointers that are null until
 * build_managers has run. The engine and the language server manager work with a plain pointer to
 * the file manager, which is declared before them and so destroyed after them.
 */
#include "ui/window/window_core_services.h"

#include <spdlog/spdlog.h>

#include "core/turn/agent_state.h"
#include "core/assist/editor_assist_engine_factory.h"
#include "core/config/prompt_manager.h"
#include "core/config/recent_manager.h"
#include "core/engine/ai_engine.h"
#include "core/engine/optimized_ai_engine.h"
#include "core/logging/qstring_format.h"
#include "core/lsp/lsp_manager.h"
#include "core/lsp/simple_lsp_fallback.h"
#include "core/protocol/real_time_streaming_parser.h"
#include "core/session/chat_history.h"
#include "core/requirements/requested_work_compiler.h"
#include "core/requirements/workspace_validator.h"
#include "core/workspace/file_manager.h"

namespace zelo::ui::window {

WindowCoreServices::WindowCoreServices(const QString& app_dir, const EngineBuilders& engines)
    : app_dir_(app_dir),
      prompt_manager_(std::make_shared<config::PromptManager>()),
      file_manager_(std::make_unique<workspace::FileManager>()) {
  // Either engine gets the assistance engines that have landed.
  auto with_assist_engines = [] {
    engine::EngineDependencies deps;
    deps.assist_engines = std::make_shared<assist::EditorAssistEngineFactory>();
    return deps;
  };
  agent::EngineBuilder optimized = engines.optimized;
  if (!optimized) {
    // The builder captures its own share of the prompt manager, so it does not depend on this
    // object while it runs.
    optimized = [prompts = prompt_manager_, with_assist_engines](const QString& model, workspace::FileManager* files) {
      return engine::create_optimized_engine(model, files, prompts, with_assist_engines());
    };
  }
  agent::EngineBuilder standard = engines.standard;
  if (!standard) {
    standard = [prompts = prompt_manager_, with_assist_engines](const QString& model, workspace::FileManager* files) {
      return std::make_unique<engine::AIEngine>(model, files, prompts, with_assist_engines());
    };
  }
  auto built = agent::create_chat_engine(QString::fromLatin1(engine::kDefaultModelName), file_manager_.get(),
                                         optimized, standard);
  // Throwing here skips the destructor, but the members built so far are still released, and no
  // language server manager exists yet that would need stopping.
  if (!built) throw StartupError(built.error().toStdString());
  ai_engine_ = std::move(built->engine);
  engine_notices_ = std::move(built->notices);
  // One set of prompts: an engine from a builder of its own brings its own
  // manager, and the window edits and reloads that one (through the
  // engine's prompt lock), never a second copy beside it.
  if (auto engine_prompts = ai_engine_->prompt_manager()) prompt_manager_ = std::move(engine_prompts);
}

// The servers are stopped while all members still exist, including the file manager that the root
// provider reads.
WindowCoreServices::~WindowCoreServices() { stop_language_servers(); }

void WindowCoreServices::build_managers() {
  recent_manager_ = std::make_unique<config::RecentManager>(20, app_dir_);
  request_spec_compiler_ = std::make_unique<requirements::RequestSpecCompiler>();
  workspace_spec_validator_ = std::make_unique<requirements::WorkspaceSpecValidator>();
  chat_history_ = std::make_unique<session::ChatHistory>();
  agent_state_ = std::make_unique<turn::AgentState>();
  realtime_parser_ = std::make_unique<protocol::RealTimeStreamingParser>();
  lsp::LSPManagerOptions lsp_options;
  // The root is looked up at each call instead of being stored, so a project opened later is seen
  // without rebuilding the manager.
  lsp_options.root_provider = [files = file_manager_.get()] { return files->root_path(); };
  lsp_manager_ = std::make_unique<lsp::LSPManager>(std::move(lsp_options));
  lsp_fallback_ = std::make_unique<lsp::SimpleLSPFallback>();
}

void WindowCoreServices::stop_language_servers() {
  // The manager is null when build_managers never ran, for example if start-up ended early.
  if (!lsp_manager_) return;
  try {
    lsp_manager_->shutdown_all();
  } catch (const std::exception& e) {
    // The destructor calls this method, and an exception leaving a destructor would end the
    // process, so the failure is only logged.
    spdlog::debug("Language server shutdown failed: {}", e.what());
  }
}

}  // namespace zelo::ui::window
