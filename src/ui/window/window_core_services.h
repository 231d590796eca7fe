#pragma once
// The core services the main window builds and owns, made in one place so
// that the window keeps to a thin use of the core APIs (the process-wide
// service owner will take this over).
//
// Built on the UI thread, in the window's construction order; the engine is
// built through the one engine factory and its notices are kept for the
// transcript. Throws StartupError when the engine cannot be built.
#include <QString>
#include <memory>
#include <stdexcept>
#include <vector>

#include "core/agent/chat_engine_factory.h"

namespace zelo::turn {
class AgentState;
}
namespace zelo::config {
class PromptManager;
class RecentManager;
}
namespace zelo::engine {
class AIEngine;
}
namespace zelo::lsp {
class LSPManager;
class SimpleLSPFallback;
}
namespace zelo::protocol {
class RealTimeStreamingParser;
}
namespace zelo::requirements {
class RequestSpecCompiler;
class WorkspaceSpecValidator;
}
namespace zelo::session {
class ChatHistory;
}
namespace zelo::workspace {
class FileManager;
}

namespace zelo::ui::window {

// A start-up failure the application cannot run without (the application
// folder is not writable, the engine cannot be built): the entry point shows
// it in one error box and exits with a non-zero status.
class StartupError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct EngineBuilders {
  // The optimised engine; create_optimized_engine over the window's prompt
  // manager when none.
  agent::EngineBuilder optimized;
  // The standard engine; AIEngine over the window's prompt manager when none.
  agent::EngineBuilder standard;
};

class WindowCoreServices {
 public:
  // The file manager (no project root) and the engine, model "qwen3.5:2b".
  WindowCoreServices(const QString& app_dir, const EngineBuilders& engines);
  ~WindowCoreServices();

  // The rest, built after the engine in the window's order.
  void build_managers();

  workspace::FileManager& file_manager() const { return *file_manager_; }
  engine::AIEngine& ai_engine() const { return *ai_engine_; }
  const std::vector<agent::TranscriptNotice>& engine_notices() const { return engine_notices_; }
  config::RecentManager* recent_manager() const { return recent_manager_.get(); }
  // The engine's prompt manager (the window and the engine share one; it is
  // changed only through the engine's prompt lock).
  config::PromptManager& prompt_manager() const { return *prompt_manager_; }
  // The chat history and the agent's shared state (which owns the
  // turn-state records).
  session::ChatHistory& chat_history() const { return *chat_history_; }
  turn::AgentState& agent_state() const { return *agent_state_; }
  lsp::LSPManager* lsp_manager() const { return lsp_manager_.get(); }
  protocol::RealTimeStreamingParser& realtime_parser() const { return *realtime_parser_; }

  // Stops the language servers (idempotent).
  void stop_language_servers();

 private:
  QString app_dir_;
  std::shared_ptr<config::PromptManager> prompt_manager_;
  std::unique_ptr<workspace::FileManager> file_manager_;
  std::unique_ptr<engine::AIEngine> ai_engine_;
  std::vector<agent::TranscriptNotice> engine_notices_;
  std::unique_ptr<config::RecentManager> recent_manager_;
  std::unique_ptr<requirements::RequestSpecCompiler> request_spec_compiler_;
  std::unique_ptr<requirements::WorkspaceSpecValidator> workspace_spec_validator_;
  std::unique_ptr<session::ChatHistory> chat_history_;
  std::unique_ptr<turn::AgentState> agent_state_;
  std::unique_ptr<protocol::RealTimeStreamingParser> realtime_parser_;
  std::unique_ptr<lsp::LSPManager> lsp_manager_;
  std::unique_ptr<lsp::SimpleLSPFallback> lsp_fallback_;
};

}  // namespace zelo::ui::window
