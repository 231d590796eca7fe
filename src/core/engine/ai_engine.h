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

#include "core/analysis/code_validator.h"
#include "core/common/result.h"
#include "core/common/stop_event.h"
#include "core/engine/chat_options.h"
#include "core/engine/chat_stream.h"
#include "core/engine/engine_seams.h"
#include "core/turn/guarded_path_set.h"
#include "core/engine/model_message.h"
#include "core/engine/ollama_client.h"
#include "core/engine/pending_command_approvals.h"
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
namespace zelo::assist {
class AssistEngineFactory;
}
namespace zelo::tracking {
struct QuestionRequest;
}

namespace zelo::engine {

class ContextManager;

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
  // The context store (ai_context.json); by default one of the engine's own
  // in the application folder. Either way it renders with the engine's
  // prompt manager.
  std::shared_ptr<ContextManager> context_manager;
  // The analysis and reasoning engines of the assistive operations; by
  // default the stand-ins.
  std::shared_ptr<assist::AssistEngineFactory> assist_engines;
  // The check of one parsed file action (its plain record) in the
  // background chat; by default the engine's CodeValidator.
  std::function<std::vector<analysis::ValidationIssue>(const nlohmann::ordered_json&)> validate_action;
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
  // The interpreter the user chose, recorded when it changes (nothing here
  // reads it back).
  QString python_path() const;
  void set_python_path(const QString& path);

  // --- chat ---
  // One model call: the whole reply in `text`, or (stream) a lazy `stream`.
  // The stop event ends either: a stopped stream ends, a stopped whole reply
  // comes back empty with `stopped` set. `stop` is the event of this call
  // alone, in place of the shared stop_event (a call that the turn's Stop
  // must not end, and that its caller ends on its own); it must outlive the
  // call, and a stream. Whoever answered (a provider, the local server, the
  // engine's own texts, the optimised engine's reply cache), the reply
  // passes shown_reply() last.
  ChatReply chat(const ModelMessages& messages, const ChatOptions& options = {}, bool stream = false,
                 bool is_continuation = false, const common::StopEvent* stop = nullptr);
  // The whole reply's text (empty when stopped).
  QString chat_text(const ModelMessages& messages, const ChatOptions& options = {}, bool is_continuation = false,
                    const common::StopEvent* stop = nullptr);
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
  // listing fails (a key the answer echoed is masked). Blocking network
  // calls (up to 20 s); `stop` (none: never) ends one early, with an empty
  // list.
  common::Result<QStringList> list_provider_models(const QString& provider, const common::StopEvent* stop = nullptr);
  common::Result<QStringList> list_anthropic_models(const common::StopEvent* stop = nullptr);
  common::Result<QStringList> list_openai_models(const common::StopEvent* stop = nullptr);
  common::Result<QStringList> list_xai_models(const common::StopEvent* stop = nullptr);
  common::Result<QStringList> list_deepseek_models(const common::StopEvent* stop = nullptr);
  common::Result<QStringList> list_kimi_models(const common::StopEvent* stop = nullptr);
  common::Result<QStringList> list_azure_deployments(const common::StopEvent* stop = nullptr);
  common::Result<QStringList> list_openrouter_models(const common::StopEvent* stop = nullptr);
  common::Result<QStringList> list_google_models(const common::StopEvent* stop = nullptr);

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
  // store. Always true.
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

  // --- assistance (ai_engine_assist.cpp) ---
  // Each operation catches its own failures and answers its fallback. The
  // records it answers hold "error" exactly when it failed.
  //
  // Builds the four analysis engines, each in its own guard (a failure
  // leaves that engine missing). The last step of construction.
  void _init_autonomous_features();
  // Autonomy decisions: each reads its gate setting (missing counts as on);
  // off, or on any failure (logged), the fallback; otherwise the
  // process-wide autonomy manager decides and logs the decision.
  bool should_auto_fix_error(const QString& error_type, const QString& error_severity, const QString& fix_complexity);
  QString select_test_strategy(int64_t code_complexity, int64_t function_count, bool has_external_deps);
  QString determine_review_depth(int64_t change_size, bool is_critical_file, const QString& author_experience);
  bool should_refactor_now(double technical_debt_score, int64_t code_smell_count,
                           const QString& current_sprint_phase = QStringLiteral("development"));
  QString determine_doc_level(bool is_public_api, int64_t function_complexity, bool has_examples);
  nlohmann::ordered_json analyze_imports_autonomous(const QString& code, const QString& file_path);
  QString select_optimization_level(bool performance_critical, int64_t current_complexity,
                                    const QString& user_preference = QStringLiteral("balanced"));
  QString determine_security_level(bool handles_user_input, bool has_network_ops, bool file_operations);
  QStringList select_context_files(const QString& main_file, const QStringList& all_files,
                                   int64_t max_context_size = 10);
  QString evaluate_action_confidence(double confidence_score, const QString& action_type, const QString& impact_level);
  // Assistance operations.
  QStringList auto_complete(const QString& code, int64_t cursor_position, const QString& file_path);
  // {"issues", "metrics"}, or {"error"}.
  nlohmann::ordered_json analyze_code(const QString& code, const QString& file_path);
  // {"errors", "fixes", "success"}, or {"error"}.
  nlohmann::ordered_json auto_fix_errors(const QString& code, const QString& language = QStringLiteral("python"));
  nlohmann::ordered_json intelligent_suggestions(const QString& code, int64_t cursor_position,
                                                 const QString& file_path);
  // {"success", "refactored_code", "errors", "warnings", "type"}, or
  // {"error"}.
  nlohmann::ordered_json smart_refactor(const QString& code, const QString& refactor_type = QStringLiteral("general"));
  QStringList predict_next_action(const nlohmann::ordered_json& context);
  // {"optimizations", "optimized_code", "success"}, or {"error"}.
  nlohmann::ordered_json auto_optimize(const QString& code, const QString& language = QStringLiteral("python"));
  // {"action", "result", "autonomous"}, or {"error"}: "create" with
  // "function", or "analyze", is answered by rule; anything else is one
  // whole-reply chat with the request as the only message.
  nlohmann::ordered_json process_autonomous(const QString& request);
  // One whole-reply chat with the prompt as the only message, no options.
  QString _call_ai(const QString& prompt);
  // The action records with "issues" set to the issue records of each.
  nlohmann::ordered_json _validate_actions(const nlohmann::ordered_json& actions);
  // Always empty: the engine has no tool engine.
  nlohmann::ordered_json get_tool_usage_stats() const;

  // --- reasoning pre-pass, questions, background chat (ai_engine_tasks.cpp) ---
  // The reasoning result for a request about the open file, or an error
  // record ({"error", "request"}, plus "file_path" when it failed before the
  // reasoning engine ran). Runs on the turn's worker. While the reasoning
  // engine is not available it answers that at once, with no pipeline run,
  // no model call and no change of state.
  nlohmann::ordered_json process_pipeline_request(const QString& file_path, const QString& file_content,
                                                  const QString& user_message);
  // Drives the reasoning engine and the execution state (analyzing,
  // planning, executing, recovering, completed, or error); without reasoning,
  // process_autonomous.
  nlohmann::ordered_json process_with_reasoning(const QString& request,
                                                const nlohmann::ordered_json& context = nullptr);
  // Questions to the user through the process-wide question manager. They
  // block until the answer or the time-out, so they are refused (nothing,
  // logged) on the UI thread, which delivers the answer. Nothing when the
  // setting interactive_options_enabled is off, after a time-out or on any
  // failure.
  std::optional<QString> ask_user_question(const QString& question, const nlohmann::ordered_json& options,
                                           int timeout = 300);
  // True for "yes", false for any other answer.
  std::optional<bool> ask_user_confirm(const QString& question, int timeout = 300);
  void set_interactive_ui_callback(std::function<void(const tracking::QuestionRequest&)> callback);
  // The background chat: records the message, builds the context store's
  // prompt and runs one model call on the engine's executor (four workers,
  // started on first use). The callback runs on that worker with
  // {"response", "actions", "validation_enabled"} or {"error"}; a caller
  // that touches widgets posts to the UI itself. False when nothing was
  // started (a blank message, or the executor stopped).
  using StreamingChatCallback = std::function<void(const nlohmann::ordered_json& result)>;
  bool streaming_chat(const QString& message, StreamingChatCallback callback = nullptr);
  // Asks the first ask_user_option call of the reply whose options decode;
  // the text for the explanation, or nothing when no call was asked.
  std::optional<QString> _parse_and_execute_interactive_calls(const QString& response);
  // Sets the stop event and joins the executor's workers (queued tasks are
  // dropped). Run by the destructor; a derived engine whose chat uses its
  // own members calls it first in its own destructor.
  void stop_background_tasks();

  // --- pending approvals of model terminal commands ---
  void add_pending_command(const QString& command,
                           PendingCommandApprovals::ApprovalCallback approval_callback = nullptr,
                           PendingCommandApprovals::ApprovalCallback rejection_callback = nullptr);
  bool approve_pending_command(const QString& command);
  void reject_pending_command(const QString& command);
  void clear_pending_commands();
  QStringList pending_commands() const;

  // --- shared objects ---
  workspace::FileManager* file_manager() const { return file_manager_; }
  // The project's shell: the one given in the dependencies, else a Terminal
  // over the file manager's root (the current folder without a project),
  // built on first use; its shell process starts with its first command.
  // Any thread.
  terminal::Terminal& terminal();
  std::shared_ptr<config::PromptManager> prompt_manager() const;
  // A copy of the prompt manager, taken under the prompt lock: an editor
  // works on it while turns keep rendering from the original.
  std::unique_ptr<config::PromptManager> copy_prompt_manager() const;
  std::shared_ptr<ContextManager> context_manager() const;
  const OllamaClient& ollama() const { return *ollama_; }

  // The one stop signal: the UI sets it to end the running model call and
  // clears it before a new turn.
  common::StopEvent stop_event;
  turn::GuardedPathSet read_files_cache;
  turn::GuardedPathSet failed_reads_cache;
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

 protected:
  // The reply as the model (or the engine on its behalf) wrote it: every
  // step of chat() but the mask. The optimised engine puts its reply cache
  // in front, so the cache keeps and replays what the model wrote.
  virtual ChatReply written_reply(const ModelMessages& messages, const ChatOptions& options, bool is_continuation,
                                  bool stream, const common::StopEvent& stop);
  // The one place a reply's text enters the engine's readers: every secret
  // the application holds now is masked in the whole reply, or in each
  // record of the stream, whose text records keep what the model wrote for
  // the tool calls that write project files
  // (ChatStreamChunk::text_for_project_files). Failure texts are masked
  // before any cut.
  static ChatReply shown_reply(ChatReply written);
  // The same mask for a whole text from a model or a provider outside a
  // reply's stream (a whole reply, a model listing, a listing's failure).
  static QString shown_reply_text(const QString& text);

 private:
  // The steps of written_reply(), in the order they run.
  // Resolves "Auto Model" once, for good; nothing when the stop event ended
  // the resolution (the name then stays "Auto Model").
  std::optional<QString> resolve_model(const common::StopEvent& stop);
  // The rate limit and the input screening; a refusal is the reply.
  std::optional<ChatReply> admit(const QString& model, const ModelMessages& messages, bool stream,
                                 bool is_continuation);
  // The system message in front of the caller's messages.
  ModelMessages build(const ModelMessages& messages, const ChatOptions& options, bool is_continuation);
  // The messages trimmed to the model's input budget when they exceed it.
  ModelMessages fit(ModelMessages messages) const;
  // A hosted provider when the router takes the call, else the local server;
  // the answer as the model wrote it.
  ChatReply dispatch(const QString& model, const ModelMessages& messages, const nlohmann::ordered_json& backend_options,
                     bool stream, const common::StopEvent& stop);

  std::pair<int64_t, int64_t> model_limits(const QString& model, int64_t def_ctx, int64_t def_max) const;
  std::optional<QString> render_runtime(const QString& name, const std::map<QString, std::optional<QString>>& values);
  ChatReply local_chat(const QString& model, const ModelMessages& messages,
                       const nlohmann::ordered_json& backend_options, bool stream, const common::StopEvent& stop);
  ChatReply failure_reply(const QString& text, const QString& reason, bool stream) const;

  mutable std::mutex _model_mutex;
  QString _model_name;
  QString _python_path;
  workspace::FileManager* file_manager_;
  mutable std::mutex _prompt_mutex;
  std::shared_ptr<config::PromptManager> prompt_manager_;
  mutable std::mutex _state_mutex;
  EngineStateSnapshot _state;

  EngineDependencies deps_;
  std::shared_ptr<OllamaClient> ollama_;
  std::once_flag terminal_once_;
  std::shared_ptr<terminal::Terminal> terminal_;

  // The assistive state (ai_engine_assist.cpp): validator, engines,
  // approvals, the background executor. Declared last, so it goes first.
  struct Assistance;
  void _init_assistance();
  std::shared_ptr<Assistance> assist_;
};

}  // namespace zelo::engine
