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
// stop_event is the shared stop signal: setting it ends the running model
// call, streamed or whole, within one poll of its connection.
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
#include <utility>
#include <vector>

#include "core/common/result.h"
#include "core/common/stop_event.h"
#include "core/engine/chat_options.h"
#include "core/engine/chat_stream.h"
#include "core/engine/engine_seams.h"
#include "core/engine/guarded_path_set.h"
#include "core/engine/model_message.h"
#include "core/engine/ollama_client.h"
#include "core/terminal/terminal_history_entry.h"

namespace zelo::config {
class PromptManager;
}
namespace zelo::workspace {
class FileManager;
}
namespace zelo::terminal {
class Terminal;
}

namespace zelo::engine {

// The engine's execution state. The reasoning road moves it from IDLE
// through ANALYZING, PLANNING, EXECUTING (and RECOVERING) to COMPLETED or
// ERROR; WAITING_USER is named but set by no road.
enum class AIExecutionState { IDLE, ANALYZING, PLANNING, EXECUTING, RECOVERING, WAITING_USER, COMPLETED, ERROR };

// "idle", "analyzing", "planning", "executing", "recovering",
// "waiting_user", "completed", "error": the names the state has in records
// and in the continuation prompt.
QString execution_state_name(AIExecutionState state);
std::optional<AIExecutionState> execution_state_from_name(const QString& name);

// Where the model behind "Auto Model" came from: the setting ai_model, the
// local server's installed models, or the built-in default.
enum class AutoModelSource { CONFIGURED, DISCOVERED, BUILT_IN };
// "configured", "discovered", "built_in".
QString auto_model_source_name(AutoModelSource source);

struct AutoModelChoice {
  QString model;
  AutoModelSource source = AutoModelSource::BUILT_IN;
};

// One entry of the engine's state history: the state entered, when
// (seconds since the epoch), the goal and step at that moment, and the
// further named values the caller passed (a record, possibly empty).
struct StateRecord {
  AIExecutionState state = AIExecutionState::IDLE;
  double timestamp = 0.0;
  nlohmann::ordered_json goal;
  nlohmann::ordered_json current_step;
  nlohmann::ordered_json values = nlohmann::ordered_json::object();

  // {"state", "timestamp", "goal", "current_step", ...values}
  nlohmann::ordered_json to_json() const;
};

// The engine's state: the fields the reasoning road sets and the records of
// the states it entered, oldest first (the engine keeps the last 50, a
// snapshot the last 10).
struct EngineStateSnapshot {
  AIExecutionState current_state = AIExecutionState::IDLE;
  nlohmann::ordered_json current_goal;
  nlohmann::ordered_json current_plan;
  nlohmann::ordered_json current_step;
  nlohmann::ordered_json last_error;
  int64_t retry_count = 0;
  bool approval_required = false;
  QString execution_mode = QStringLiteral("autonomous");
  std::vector<StateRecord> history;

  // The record form, keys in the order above, the history as
  // "recent_history".
  nlohmann::ordered_json to_json() const;
};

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
  // Empty: the hosted providers at their public addresses.
  std::shared_ptr<ProviderRouter> provider_router;
  // By default the engine's own ResponseGuards, sized as the engine is.
  std::shared_ptr<BehaviorControls> behavior;
  std::shared_ptr<EngineContextManager> context_manager;
  // The shell of the terminal operations; by default one of the engine's
  // own, rooted at the file service's root (started on first use).
  std::shared_ptr<terminal::Terminal> terminal;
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
  // The stop event ends either: a stopped stream ends, a stopped whole reply
  // comes back empty with `stopped` set. Virtual: the optimised engine puts
  // its reply cache in front.
  virtual ChatReply chat(const ModelMessages& messages, const ChatOptions& options = {}, bool stream = false,
                 bool is_continuation = false);
  QString chat_text(const ModelMessages& messages, const ChatOptions& options = {}, bool is_continuation = false);
  std::unique_ptr<ChatStream> chat_stream(const ModelMessages& messages, const ChatOptions& options = {},
                                          bool is_continuation = false);

  // The local server's model names in its order; empty on failure (logged).
  QStringList get_models();
  // The configured name when it is set and not "Auto Model"; else the first
  // listed local model that is not an embedding, reranking or speech model;
  // else the first listed one; else the built-in default.
  QString _resolve_auto_model_name(const QString& configured_model = QString());
  // The same, with where the name came from. `stop` ends the listing.
  AutoModelChoice resolve_auto_model(const QString& configured_model, const common::StopEvent* stop = nullptr);

  // --- hosted provider listings ---
  // The model ids each provider offers for its saved key (Azure: the
  // deployments), in the provider's order; or the text to show when the
  // listing fails. Blocking network calls (up to 20 s).
  common::Result<QStringList> list_openai_models();
  common::Result<QStringList> list_xai_models();
  common::Result<QStringList> list_deepseek_models();
  common::Result<QStringList> list_kimi_models();
  common::Result<QStringList> list_azure_deployments();
  common::Result<QStringList> list_openrouter_models();
  common::Result<QStringList> list_google_models();

  // --- system prompt and budget ---
  virtual QString get_system_prompt(const QString& mode = QStringLiteral("builder"),
                                    const std::optional<QString>& intent_profile = std::nullopt,
                                    const nlohmann::ordered_json& intent_state = nullptr);
  QString _get_tools_description() const;
  // Always empty: tools are described by the prompts, not enabled by name.
  QStringList get_enabled_tools() const;
  RuntimeChatLimits _resolve_runtime_chat_limits() const;
  static int64_t _estimate_message_tokens(const ModelMessage& message);
  ModelMessages _optimize_message_history(const ModelMessages& messages, int64_t input_budget) const;
  QString _build_continuation_state_context() const;
  QString _build_continuation_base_prompt();
  // The system message of a continuation call.
  QString _build_continuation_system_message();
  static QString _format_ai_communication_error(const QString& error_text);

  // Reloads the prompt templates (when asked) and hands them to the context
  // manager. Always true.
  bool update_system_context(bool reload_prompts = true);

  // --- execution state ---
  // Enters `new_state` and records it with the further named values (a
  // record; anything else adds none). The history keeps the last 50.
  void _set_state(AIExecutionState new_state,
                  const nlohmann::ordered_json& values = nlohmann::ordered_json::object());
  EngineStateSnapshot get_state_snapshot() const;
  AIExecutionState current_state() const;
  void set_current_goal(const nlohmann::ordered_json& goal);
  void set_current_plan(const nlohmann::ordered_json& plan);
  void set_current_step(const nlohmann::ordered_json& step);

  // --- behaviour controls and thin operations (ai_engine_controls.cpp) ---
  // Whether a whole local reply repeats recent ones (and records it); false,
  // recording nothing, while loop_detection_enabled is off.
  bool detect_loop(const QString& reply);
  static double _calculate_similarity(const QString& a, const QString& b);
  void reset_response_history();
  // Code-point positions.
  static qsizetype _find_soft_truncation_boundary(const QString& text, qsizetype soft_limit, qsizetype hard_limit);
  QString _enforce_response_limits(const QString& reply);
  QString _enforce_thought_limit(const QString& reply);
  QString _get_loop_recovery_message();
  // Runs the command text in the engine's terminal, as given (running it is
  // the job: a caller composing a command from outside input quotes that
  // input). Foreground: waits for the output ("[Terminal Output]:" and the
  // output when shown). Background: returns at once.
  QString execute_terminal_command(const QString& command, bool foreground = false, bool show_output = true,
                                   const std::optional<QString>& working_directory = std::nullopt);
  std::vector<zelo::terminal::TerminalHistoryEntry> get_terminal_history() const;
  void stop_generation();
  void reset_stop_event();
  void set_model(const QString& name);

  // --- shared objects ---
  workspace::FileManager* file_manager() const { return file_manager_; }
  std::shared_ptr<config::PromptManager> prompt_manager() const;
  const OllamaClient& ollama() const { return *ollama_; }

  // The one stop signal: the UI sets it to end the running model call and
  // clears it before a new turn.
  common::StopEvent stop_event;
  GuardedPathSet read_files_cache;
  GuardedPathSet failed_reads_cache;
  // The shared interactive shell (null: the engine has none).
  std::shared_ptr<zelo::terminal::Terminal> terminal;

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
  // The steps of chat(), in the order they run.
  // Resolves "Auto Model" once, for good; nothing when the stop event ended
  // the resolution (the name then stays "Auto Model").
  std::optional<QString> resolve_model();
  // The rate limit and the input screening; a refusal is the reply.
  std::optional<ChatReply> admit(const QString& model, const ModelMessages& messages, bool stream,
                                 bool is_continuation);
  // The system message in front of the caller's messages.
  ModelMessages build(const ModelMessages& messages, const ChatOptions& options, bool is_continuation);
  // The messages trimmed to the model's input budget when they exceed it.
  ModelMessages fit(ModelMessages messages) const;
  // A hosted provider when the router takes the call, else the local server.
  ChatReply dispatch(const QString& model, const ModelMessages& messages, const nlohmann::ordered_json& backend_options,
                     bool stream);

  std::pair<int64_t, int64_t> model_limits(const QString& model, int64_t def_ctx, int64_t def_max) const;
  std::optional<QString> render_runtime(const QString& name, const std::map<QString, std::optional<QString>>& values);
  ChatReply local_chat(const QString& model, const ModelMessages& messages,
                       const nlohmann::ordered_json& backend_options, bool stream);
  ChatReply failure_reply(const QString& text, const QString& reason, bool stream) const;
  common::Result<QStringList> list_provider_models(const QString& provider);

  mutable std::mutex _model_mutex;
  QString _model_name;
  workspace::FileManager* file_manager_;
  mutable std::mutex _prompt_mutex;
  std::shared_ptr<config::PromptManager> prompt_manager_;
  mutable std::mutex _state_mutex;
  EngineStateSnapshot _state;

  EngineDependencies deps_;
  std::shared_ptr<OllamaClient> ollama_;
};

}  // namespace zelo::engine
