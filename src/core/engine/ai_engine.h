#pragma once
// The chat engine: the one gateway through which the system talks to a
// language model.
//
// A caller hands it a conversation (role/content messages without a system
// message) and per-call options. The engine resolves "Auto Model", applies
// the rate limit, screens the input, puts its own system message in front,
// trims the history to the model's input budget, and then hands the call to
// a hosted provider (through the provider router) or to the local model
// server. Failures never raise out of chat(): they come back as reply text
// or, for a stream, as a text record and a final record with reason
// "error". A failure while a stream is read reaches its reader, and a
// failure while the system message is built reaches the caller.
//
// Threads: chat() runs on the caller's thread (a turn's worker). The model
// name, the read/failed path sets, the prompt manager and the state record
// are guarded, since the UI thread changes them while a worker reads them.
// stop_event is the shared stop signal: setting it ends a running stream.
#include <QString>
#include <QStringList>
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <tuple>
#include <utility>

#include "core/common/stop_event.h"
#include "core/engine/chat_options.h"
#include "core/engine/chat_stream.h"
#include "core/engine/engine_seams.h"
#include "core/engine/guarded_path_set.h"
#include "core/engine/ollama_client.h"

namespace zelo::config {
class PromptManager;
}
namespace zelo::workspace {
class FileManager;
}

namespace zelo::engine {

// The engine's execution state names.
namespace AIExecutionState {
inline constexpr const char* IDLE = "idle";
inline constexpr const char* ANALYZING = "analyzing";
inline constexpr const char* PLANNING = "planning";
inline constexpr const char* EXECUTING = "executing";
inline constexpr const char* RECOVERING = "recovering";
inline constexpr const char* WAITING_USER = "waiting_user";
inline constexpr const char* COMPLETED = "completed";
inline constexpr const char* ERROR = "error";
}  // namespace AIExecutionState

inline constexpr const char* kDefaultModelName = "qwen3.5:2b";
inline constexpr const char* kAutoModelName = "Auto Model";

// Intent profile key -> the rule text appended to the system prompt.
const std::map<QString, QString>& INTENT_PROMPT_RULES();

// The system prompts used when the prompt templates give nothing.
QString chat_fallback_prompt();
QString builder_fallback_prompt();

// (context window, reply reserve, input budget) in tokens.
struct RuntimeChatLimits {
  int64_t window = 0;
  int64_t reserve = 0;
  int64_t input_budget = 0;
  bool operator==(const RuntimeChatLimits&) const = default;
};

// The collaborators of the engine; empty members take the process-wide
// service (or the null implementation while that service is not built).
struct EngineDependencies {
  std::shared_ptr<OllamaClient> ollama;
  std::shared_ptr<ChatRateLimiter> rate_limiter;
  std::shared_ptr<InputScreener> input_sanitizer;
  std::shared_ptr<ProviderRouter> provider_router;
  std::shared_ptr<BehaviorControls> behavior;
  std::shared_ptr<EngineContextManager> context_manager;
  // (model name, default context, default maximum output) -> the model's
  // (context, maximum output) tokens; by default the settings manager's
  // effective model limits.
  std::function<std::pair<int64_t, int64_t>(const QString&, int64_t, int64_t)> model_limits;
  // The intent hint lines for the system prompt.
  std::function<QString(const nlohmann::ordered_json&)> intent_hints;
};

class AIEngine {
 public:
  // "auto" as model name takes the setting ai_model. Without a prompt
  // manager the engine builds its own (built-ins plus the user's overrides).
  // The file manager is not owned; it must outlive the engine.
  explicit AIEngine(const QString& model_name = QString::fromLatin1(kDefaultModelName),
                    workspace::FileManager* file_manager = nullptr,
                    std::shared_ptr<config::PromptManager> prompt_manager = nullptr, EngineDependencies deps = {});
  virtual ~AIEngine();
  AIEngine(const AIEngine&) = delete;
  AIEngine& operator=(const AIEngine&) = delete;

  // --- the model ---
  QString model_name() const;
  void set_model_name(const QString& name);

  // --- chat ---
  // One model call: the whole reply in `text`, or (stream) a lazy `stream`.
  ChatReply chat(const nlohmann::ordered_json& messages, const ChatOptions& options = {}, bool stream = false,
                 bool is_continuation = false);
  QString chat_text(const nlohmann::ordered_json& messages, const ChatOptions& options = {},
                    bool is_continuation = false);
  std::unique_ptr<ChatStream> chat_stream(const nlohmann::ordered_json& messages, const ChatOptions& options = {},
                                          bool is_continuation = false);

  // The local server's model names in its order; empty on failure (logged).
  QStringList get_models();
  // The configured name when it is set and not "Auto Model"; else the first
  // listed local model that is not an embedding, reranking or speech model;
  // else the first listed one; else the built-in default.
  QString _resolve_auto_model_name(const QString& configured_model = QString());

  // --- system prompt and budget ---
  virtual QString get_system_prompt(const QString& mode = QStringLiteral("builder"),
                                    const std::optional<QString>& intent_profile = std::nullopt,
                                    const nlohmann::ordered_json& intent_state = nullptr);
  QString _get_tools_description() const;
  QString get_enabled_tools() const;
  RuntimeChatLimits _resolve_runtime_chat_limits() const;
  static int64_t _estimate_message_tokens(const nlohmann::ordered_json& message);
  nlohmann::ordered_json _optimize_message_history(const nlohmann::ordered_json& messages,
                                                   int64_t input_budget) const;
  QString _build_continuation_state_context() const;
  QString _build_continuation_base_prompt();
  // The system message of a continuation call.
  QString _build_continuation_system_message();
  static QString _format_ai_communication_error(const QString& error_text);

  // Reloads the prompt templates (when asked) and hands them to the context
  // manager. Always true.
  bool update_system_context(bool reload_prompts = true);

  // --- execution state ---
  void _set_state(const QString& new_state, const nlohmann::ordered_json& values = nlohmann::ordered_json::object());
  nlohmann::ordered_json get_state_snapshot() const;
  QString current_state() const;
  void set_current_goal(const nlohmann::ordered_json& goal);
  void set_current_plan(const nlohmann::ordered_json& plan);
  void set_current_step(const nlohmann::ordered_json& step);

  // --- shared objects ---
  workspace::FileManager* file_manager() const { return file_manager_; }
  std::shared_ptr<config::PromptManager> prompt_manager() const;
  const OllamaClient& ollama() const { return *ollama_; }

  // The one stop signal: the UI sets it to end a running stream and clears
  // it before a new turn.
  common::StopEvent stop_event;
  GuardedPathSet read_files_cache;
  GuardedPathSet failed_reads_cache;

  std::atomic<bool> enable_validation{true};
  std::atomic<bool> enable_reasoning{true};
  std::atomic<bool> enable_tools{true};
  std::atomic<bool> enable_multimodal{true};
  std::atomic<bool> auto_fix{false};
  std::atomic<bool> loop_detection_enabled{true};
  std::atomic<bool> enforce_behavior_control{true};

  // Sizes of the behaviour controls, fixed at construction.
  int64_t max_history_size = 10;
  int64_t max_response_chars = 16384;
  int64_t max_thought_chars = 120;

 private:
  struct StateRecord {
    QString current_state = QString::fromLatin1(AIExecutionState::IDLE);
    nlohmann::ordered_json current_goal;
    nlohmann::ordered_json current_plan;
    nlohmann::ordered_json current_step;
    nlohmann::ordered_json last_error;
    int64_t retry_count = 0;
    bool approval_required = false;
    QString execution_mode = QStringLiteral("autonomous");
    std::vector<nlohmann::ordered_json> state_history;
  };

  std::pair<QString, int> resolve_auto_model_with_source(const QString& configured);
  std::pair<int64_t, int64_t> model_limits(const QString& model, int64_t def_ctx, int64_t def_max) const;
  std::optional<QString> render_runtime(const QString& name, const std::map<QString, std::optional<QString>>& values);
  ChatReply local_chat(const QString& model, const nlohmann::ordered_json& messages,
                       const nlohmann::ordered_json& backend_options, bool stream);
  ChatReply failure_reply(const QString& text, const QString& reason, bool stream) const;

  mutable std::mutex _model_mutex;
  QString _model_name;
  workspace::FileManager* file_manager_;
  mutable std::mutex _prompt_mutex;
  std::shared_ptr<config::PromptManager> prompt_manager_;
  mutable std::mutex _state_mutex;
  StateRecord _state;

  EngineDependencies deps_;
  std::shared_ptr<OllamaClient> ollama_;
};

}  // namespace zelo::engine
