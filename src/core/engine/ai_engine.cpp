/*
 * Carries a chat call from the caller's messages to a reply that can be shown, and holds the
 * engine's state, model name and prompts. `chat` goes through `written_reply`, which settles the
 * model, asks the rate limiter, puts a system message in front, masks held secrets, trims to the
 * token budget and dispatches to the hosted router or, when that gives nothing, to Ollama;
 * `shown_reply` then masks the way back. Separate mutexes guard the model name, the prompt manager
 * and the state. A failed dispatch becomes reply text, while a failure in building the system
 * message reaches the caller.
 */
#include "core/engine/ai_engine.h"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <chrono>
#include <exception>
#include <utility>

#include "core/common/masked_cut.h"
#include "core/common/enum_names.h"
#include "core/common/held_secrets.h"
#include "core/common/text_utils.h"
#include "core/config/adaptive_access.h"
#include "core/config/prompt_manager.h"
#include "core/config/provider_settings.h"
#include "core/config/settings_access.h"
#include "core/engine/ai_engine_assistance.h"
#include "core/engine/context_manager.h"
#include "core/engine/masked_chat_stream.h"
#include "core/protocol/engine_reply_texts.h"
#include "core/engine/http/network_error.h"
#include "core/engine/response_guards.h"
#include "core/engine/providers/hosted_provider_router.h"
#include "core/logging/log.h"
#include "core/protocol/plain_value.h"
#include "core/intent/turn_intent.h"
#include "core/terminal/terminal.h"
#include "core/workspace/file_manager.h"

namespace zelo::engine {

using nlohmann::ordered_json;
using common::from_utf8;
using common::to_utf8;

namespace {

// Signed, like the snapshot bound below, so that both compare with std::ssize without a signed and
// unsigned mix.
constexpr std::ptrdiff_t kMaxStateHistory = 50;
constexpr std::ptrdiff_t kSnapshotHistory = 10;
constexpr int kFileListLimit = 60;
// Sent to Ollama as stop sequences: generation ends when the model starts to write the next
// speaker's turn itself.
const char* const kStopMarkers[] = {"\n\nUser:", "\n\nAssistant:", "\n\nSystem:"};

// The parts are read as UTF-8, which the Turkish texts need, and joined without a newline at the
// end.
QString lines(std::initializer_list<const char*> parts) {
  QStringList out;
  for (const char* p : parts) out << QString::fromUtf8(p);
  return out.join('\n');
}

// A positive whole-number setting, or nothing.
std::optional<int64_t> positive_setting(const std::string& key) {
  const int64_t v = config::get_setting_int(key, 0);
  return v > 0 ? std::optional<int64_t>(v) : std::nullopt;
}

ordered_json stop_markers() {
  ordered_json stop = ordered_json::array();
  for (const char* m : kStopMarkers) stop.push_back(m);
  return stop;
}

// The name tables of the engine's closed sets.
constexpr std::pair<AIExecutionState, const char*> kStateNames[] = {
    {AIExecutionState::IDLE, "idle"},
    {AIExecutionState::ANALYZING, "analyzing"},
    {AIExecutionState::PLANNING, "planning"},
    {AIExecutionState::EXECUTING, "executing"},
    {AIExecutionState::RECOVERING, "recovering"},
    {AIExecutionState::WAITING_USER, "waiting_user"},
    {AIExecutionState::COMPLETED, "completed"},
    {AIExecutionState::ERROR, "error"},
};

constexpr std::pair<AutoModelSource, const char*> kAutoModelSourceNames[] = {
    {AutoModelSource::CONFIGURED, "configured"},
    {AutoModelSource::DISCOVERED, "discovered"},
    {AutoModelSource::BUILT_IN, "built_in"},
};

// What a prompt's {enabled_tools} reads: the same three tools whatever the
// engine's own list holds.
const QString kEnabledToolsText = QStringLiteral("File Operations, Terminal, Web Search");

// Wall-clock seconds since the epoch, with a fraction. The system clock can be set back, so
// timestamps in the history need not rise; the order of the records is what counts.
double now_seconds() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

}  // namespace

QString execution_state_name(AIExecutionState state) { return common::enum_name(kStateNames, state); }

std::optional<AIExecutionState> execution_state_from_name(const QString& name) {
  return common::enum_from_name(kStateNames, name);
}

QString auto_model_source_name(AutoModelSource source) {
  return common::enum_name(kAutoModelSourceNames, source);
}

ordered_json StateRecord::to_json() const {
  ordered_json out = ordered_json::object();
  out["state"] = to_utf8(execution_state_name(state));
  out["timestamp"] = timestamp;
  out["goal"] = goal;
  out["current_step"] = current_step;
  // The extra values go in last, so one named "goal" or "state" replaces the field written above
  // it. Values that are not an object are left out.
  if (values.is_object()) {
    for (const auto& [key, value] : values.items()) out[key] = value;
  }
  return out;
}

ordered_json EngineStateSnapshot::to_json() const {
  ordered_json out = ordered_json::object();
  out["current_state"] = to_utf8(execution_state_name(current_state));
  out["current_goal"] = current_goal;
  out["current_plan"] = current_plan;
  out["current_step"] = current_step;
  out["last_error"] = last_error;
  out["retry_count"] = retry_count;
  out["approval_required"] = approval_required;
  out["execution_mode"] = to_utf8(execution_mode);
  ordered_json recent = ordered_json::array();
  // Writes each record the snapshot holds; the cut to the newest ten is made in
  // `get_state_snapshot`, not here.
  for (const auto& record : history) recent.push_back(record.to_json());
  out["recent_history"] = std::move(recent);
  return out;
}

// --- texts ---

const std::map<QString, QString>& INTENT_PROMPT_RULES() {
  // Built once at the first call and kept for the life of the process, so the returned reference
  // stays valid. The keys are lower case because `get_system_prompt` lowers the profile name
  // before it looks one up.
  static const std::map<QString, QString> rules = {
      {"chat", lines({"ACTIVE INTENT: CHAT", "- Prioritize direct answers and discussion.",
                      "- Do not modify files or use tools unless the user explicitly switches to implementation.",
                      "- Keep responses concise and conversational."})},
      {"analyze_explain",
       lines({"ACTIVE INTENT: ANALYZE / EXPLAIN", "- Prefer understanding existing code before suggesting changes.",
              "- You have access to the current project files and may inspect them directly with read/search style "
              "tools.",
              "- If the user asks to review code, inspect the available project files first instead of asking whether "
              "you can see them.",
              "- Start with file/code inspection when project context exists, then give concrete improvement "
              "suggestions.",
              "- Do not modify files unless the user explicitly asks for implementation after the analysis."})},
      {"create", lines({"ACTIVE INTENT: CREATE", "- Treat this as project/file creation or large feature scaffolding.",
                        "- Use WRITE_FILE for new files and follow multi-file orchestration rules.",
                        "- Plan when the task spans multiple files or phases."})},
      {"edit", lines({"ACTIVE INTENT: EDIT", "- This is an existing-code modification request.",
                      "- Read the target area first, then prefer SEARCH_REPLACE for focused edits.",
                      "- Avoid unnecessary file creation or broad rewrites."})},
      {"debug_fix", lines({"ACTIVE INTENT: DEBUG / FIX", "- Focus on root cause analysis before editing.",
                           "- Use logs, traceback clues, and targeted reads/searches first.",
                           "- Apply minimal, high-confidence fixes and validate them."})},
      {"test_run", lines({"ACTIVE INTENT: TEST / RUN", "- Prioritize execution, verification, and interpreting results.",
                          "- Terminal usage is allowed for running and checking commands.",
                          "- Avoid unrelated code changes unless a failing result clearly requires a fix."})},
  };
  return rules;
}

// Stands in for the "chat_system" template when that renders to nothing.
QString chat_fallback_prompt() {
  return lines({"You are in Chat Mode.", "", "Goal: Have a natural conversation with the user.", "", "Rules:",
                "1. Do not output tool calls (no WRITE_FILE / SEARCH_REPLACE / READ_FILE / TERMINAL).",
                "2. Do not create, modify, or delete files.", "3. Keep answers concise and helpful.",
                "4. If the user asks to change code, explain what you would do, but do not apply changes.",
                "5. Keep responses focused and concise"});
}

// Stands in for the "main_system" template when that renders to nothing. It goes through the same
// template renderer, so text added here that looks like a placeholder may be replaced.
QString builder_fallback_prompt() {
  return lines({
      "You are a senior software developer inside Zelo AI Agent.",
      "",
      "GOAL:",
      "Apply the user's request directly. Keep the output low-noise and keep the work moving.",
      "",
      "WORK STYLE:",
      "1. Prefer the smallest useful next action over long planning.",
      "2. Use only the tools that move the task forward.",
      "3. For simple changes, act instead of explaining.",
      "4. Ask the user only when you are blocked on missing external input.",
      "5. Prefer exact relative paths (e.g. site/header.php) over bare base names; when the target is uncertain, "
      "discover or read it first.",
      "",
      "TODO / COMPLETION FAIL-SAFE:",
      "- Keep an active TODO_LIST stable; do not emit a fresh full list that restarts the plan.",
      "- Fold newly found work into the current task unless it truly needs a new one.",
      "- When you re-emit the list, use only the \"[ ]\" and \"[x]\" markers.",
      "- For each finished task emit exactly one <TASK_COMPLETED index=\"N\">exact task text</TASK_COMPLETED> "
      "with angle brackets.",
      "- Use <ALL_TASKS_COMPLETED> only when the request is genuinely finished.",
      "",
      "SEARCH_REPLACE RULES (VERY IMPORTANT):",
      "- Use short, unique search anchors of 5 to 10 lines.",
      "- Never put the whole file in the search parameter.",
      "- Never put truncated text (\"...\" or \"[kesildi]\") in the search parameter.",
      "- Split large changes into several small operations.",
      "- Use WRITE_FILE for new files or whole rewrites.",
      "",
      "RESPONSE LENGTH RULES:",
      "- Keep replies direct and low-noise.",
      "- When the content is heavy, send one focused tool batch.",
      "- A file over 800 lines is written with one WRITE_FILE holding all of its content; never split it across "
      "replies.",
      "- Finish the current tool call before stopping, and never emit an empty <TASK_COMPLETED> tag.",
      "- When continuing, do not repeat code you already sent.",
      "",
      "EXAMPLE (CORRECT):",
      "WRITE_FILE: test.txt",
      "---",
      "Hello from Zelo AI Agent",
      "---",
      "",
      "EXAMPLE (WRONG):",
      "## PLAN (TODO_LIST)",
      "1. Analyse the request",
      "2. Write the files",
      "3. Test the result",
      "## ARAÇ KULLANIMI",
      "vs...",
  });
}

// --- construction ---

AIEngine::AIEngine(const QString& model_name, workspace::FileManager* file_manager,
                   std::shared_ptr<config::PromptManager> prompt_manager, EngineDependencies deps)
    : file_manager_(file_manager), prompt_manager_(std::move(prompt_manager)), deps_(std::move(deps)) {
  _model_name = model_name;
  // The setting may itself hold "auto"; the name then stays unresolved until `resolve_model`
  // settles it at the first chat. No lock is taken, since no other thread can have the engine yet.
  if (model_name == QLatin1String("auto")) {
    _model_name = config::get_setting_string("ai_model", QString::fromUtf8(kDefaultModelName));
  }
  ollama_ = deps_.ollama ? deps_.ollama : std::make_shared<OllamaClient>();
  // The router is filled in before anything can use it; `list_provider_models` relies on this and
  // calls it without a null test.
  if (!deps_.provider_router) deps_.provider_router = providers::make_default_provider_router();
  if (!prompt_manager_) prompt_manager_ = std::make_shared<config::PromptManager>();

  const auto history = config::try_adaptive_get_int("max_history_size");
  const auto response_chars = config::try_adaptive_get_int("max_response_chars");
  // The two adaptive values are taken as a pair. If either is absent both come from the fallback
  // below, so a tuned value is never mixed with a computed one.
  if (history && response_chars) {
    max_history_size = *history;
    max_response_chars = *response_chars;
  } else {
    max_history_size = 10;
    const int64_t def_ctx = positive_setting("ai_context_length").value_or(16000);
    const int64_t def_max = positive_setting("ai_max_tokens").value_or(4096);
    // Allows four characters for each token of the model's output limit, and at least 2000. A
    // limit of 4096 tokens gives 16384 characters; one of 400 gives 1600, raised to 2000.
    max_response_chars = std::max<int64_t>(2000, 4 * model_limits(_model_name, def_ctx, def_max).second);
  }
  max_thought_chars = ResponseLimits::thought_limit_for(max_response_chars);
  // Comes after the three limits are settled because the guards are built from them. Guards handed
  // in by the caller are used as they are and do not receive these limits.
  if (!deps_.behavior) {
    deps_.behavior =
        std::make_shared<ResponseGuards>(ResponseLimits{max_history_size, max_response_chars, max_thought_chars});
  }
  _init_assistance();
}

// The background work is stopped here, in the body, because the members are destroyed right after
// it and a task still running could use them.
AIEngine::~AIEngine() { stop_background_tasks(); }

terminal::Terminal& AIEngine::terminal() {
  // The terminal is made at the first use, and threads that arrive together get the same one. The
  // project root is read at that moment. If making it throws, the flag stays unset and the next
  // call tries again.
  std::call_once(terminal_once_, [this] {
    if (deps_.terminal) {
      terminal_ = deps_.terminal;
      return;
    }
    std::optional<QString> root;
    if (file_manager_) root = file_manager_->root_path();
    terminal_ = std::make_shared<terminal::Terminal>(root);
  });
  return *terminal_;
}

QString AIEngine::model_name() const {
  std::lock_guard lock(_model_mutex);
  return _model_name;
}

QString AIEngine::python_path() const {
  std::lock_guard lock(_model_mutex);
  return _python_path;
}

void AIEngine::set_python_path(const QString& path) {
  std::lock_guard lock(_model_mutex);
  _python_path = path;
}

// Takes effect at the next chat call: one already under way works with its own copy of the name,
// taken at its start.
void AIEngine::set_model_name(const QString& name) {
  std::lock_guard lock(_model_mutex);
  _model_name = name;
}

std::shared_ptr<config::PromptManager> AIEngine::prompt_manager() const {
  std::lock_guard lock(_prompt_mutex);
  return prompt_manager_;
}

// The copy is made under the lock, so a reload by `update_system_context` cannot change the
// manager halfway through. The caller owns the result, which is null when there is no manager.
std::unique_ptr<config::PromptManager> AIEngine::copy_prompt_manager() const {
  std::lock_guard lock(_prompt_mutex);
  if (!prompt_manager_) return nullptr;
  return std::make_unique<config::PromptManager>(*prompt_manager_);
}

std::pair<int64_t, int64_t> AIEngine::model_limits(const QString& model, int64_t def_ctx, int64_t def_max) const {
  // An injected source is used alone and its exceptions pass through. Only the built-in lookup
  // falls back to the given defaults when it throws.
  if (deps_.model_limits) return deps_.model_limits(model, def_ctx, def_max);
  try {
    const auto limits = config::get_effective_model_limits(model, def_ctx, def_max);
    return {limits.context_length, limits.max_tokens};
  } catch (const std::exception& e) {
    engine_log()->debug("Model limits unavailable: {}", e.what());
    return {def_ctx, def_max};
  }
}

// --- state ---

void AIEngine::_set_state(AIExecutionState new_state, const ordered_json& values) {
  std::lock_guard lock(_state_mutex);
  _state.current_state = new_state;
  // The record takes copies of the goal and step as they are now, so setting a new goal later
  // leaves the past entries as they were.
  StateRecord record;
  record.state = new_state;
  record.timestamp = now_seconds();
  record.goal = _state.current_goal;
  record.current_step = _state.current_step;
  if (values.is_object()) record.values = values;
  _state.history.push_back(std::move(record));
  if (std::ssize(_state.history) > kMaxStateHistory) {
    // Drops from the front, oldest first. As each call adds one record, the 51st entry pushes out
    // exactly one.
    _state.history.erase(_state.history.begin(), _state.history.end() - kMaxStateHistory);
  }
}

EngineStateSnapshot AIEngine::get_state_snapshot() const {
  std::lock_guard lock(_state_mutex);
  // The whole state is copied under the lock and only the copy is cut to its ten newest records;
  // the engine keeps up to fifty. The caller may keep the result without any lock.
  EngineStateSnapshot out = _state;
  if (std::ssize(out.history) > kSnapshotHistory) {
    out.history.erase(out.history.begin(), out.history.end() - kSnapshotHistory);
  }
  return out;
}

AIExecutionState AIEngine::current_state() const {
  std::lock_guard lock(_state_mutex);
  return _state.current_state;
}

// Like the plan and step setters, this adds no history record. The new goal appears in the history
// with the next `_set_state`.
void AIEngine::set_current_goal(const ordered_json& goal) {
  std::lock_guard lock(_state_mutex);
  _state.current_goal = goal;
}

void AIEngine::set_current_plan(const ordered_json& plan) {
  std::lock_guard lock(_state_mutex);
  _state.current_plan = plan;
}

void AIEngine::set_current_step(const ordered_json& step) {
  std::lock_guard lock(_state_mutex);
  _state.current_step = step;
}

bool AIEngine::update_system_context(bool reload_prompts) {
  std::lock_guard lock(_prompt_mutex);
  // The reload comes before the hand-over, so the context manager receives the manager with its
  // prompts already renewed. Both steps happen under one lock, which keeps a render from running
  // between them.
  if (reload_prompts && prompt_manager_) prompt_manager_->reload();
  if (deps_.context_manager) deps_.context_manager->set_prompt_manager(prompt_manager_);
  return true;
}

// --- system prompt ---

QString AIEngine::_get_tools_description() const {
  if (!enable_tools.load()) return QStringLiteral("Araçlar devre dışı.");
  return QStringLiteral("\n") +
         lines({"Mevcut Araçlar:", "- File Operations: Dosya okuma ve yazma işlemleri",
                "- Terminal Commands: Sistem komutları çalıştırma",
                "  - foreground=True: Ön planda çalıştır, çıktıyı kullanıcıya göster",
                "  - foreground=False: Arka planda çalıştır (varsayılan)", "- Web Search: İnternet arama yapma",
                "- Directory Operations: Klasör yönetimi", "- Code Execution: Kod çalıştırma"}) +
         QStringLiteral("\n");
}

QStringList AIEngine::get_enabled_tools() const { return {}; }

std::optional<QString> AIEngine::render_runtime(const QString& name,
                                                const std::map<QString, std::optional<QString>>& values) {
  // Held for the whole render, so the prompts cannot be reloaded while one is being filled in.
  // Callers treat nothing and an empty text alike and turn to their fallback.
  std::lock_guard lock(_prompt_mutex);
  if (!prompt_manager_) return std::nullopt;
  return prompt_manager_->render_runtime_prompt(name, values);
}

QString AIEngine::get_system_prompt(const QString& mode, const std::optional<QString>& intent_profile,
                                    const ordered_json& intent_state) {
  // The trimmed, lower-cased mode only picks the template: " Chat " selects the chat prompt, and
  // any other text, also an empty one, selects the main prompt. The template's own {mode} gets the
  // text as it was given.
  const bool chat_mode = common::py_lower(common::py_strip(mode)) == QLatin1String("chat");
  const QString template_name = chat_mode ? QStringLiteral("chat_system") : QStringLiteral("main_system");

  QStringList files;
  if (file_manager_ && file_manager_->root_path()) files = file_manager_->list_files(std::nullopt, true);
  // At most 60 names go into the prompt. In a project of 200 files the other 140 are left out
  // without a note, which keeps a large project from filling the context. Without a project root
  // the list is empty and the prompt says so.
  const QString file_list = files.isEmpty() ? QStringLiteral("No files yet. (Empty project)")
                                            : files.mid(0, kFileListLimit).join(QStringLiteral(", "));
  const QStringList read = read_files_cache.sorted();
  const QStringList failed = failed_reads_cache.sorted();
  // Empty when nothing was read, and the heading is part of the value, so a template can hold the
  // placeholder without showing a bare label. The failed reads work the same way.
  const QString read_info = read.isEmpty() ? QString() : "\nFILES YOU HAVE READ: " + read.join(", ");
  const QString failed_info =
      failed.isEmpty() ? QString() : "\nFILES THAT DO NOT EXIST (DO NOT try to read these): " + failed.join(", ");

  const config::PromptValues values = {
      {"file_list", file_list},           {"read_files_info", read_info},
      {"failed_reads_info", failed_info}, {"tools_description", _get_tools_description()},
      {"enabled_tools", kEnabledToolsText}, {"message", QString()},
      {"mode", mode},
  };
  // A missing template and one that renders to nothing are treated alike: the built-in text is
  // rendered with the same values, so the model does not start without instructions.
  QString prompt = render_runtime(template_name, values).value_or(QString());
  if (prompt.isEmpty()) {
    prompt = config::PromptManager::render_prompt_template(chat_mode ? chat_fallback_prompt() : builder_fallback_prompt(),
                                                           values);
  }

  if (intent_profile) {
    const auto& rules = INTENT_PROMPT_RULES();
    const auto it = rules.find(common::py_lower(common::py_strip(*intent_profile)));
    // An unknown profile name adds nothing and is no error. The rules follow the template text,
    // and the hints below follow the rules.
    if (it != rules.end()) prompt += QStringLiteral("\n\n") + it->second;
  }

  // Hints are an extra: if they cannot be built, the failure is logged and the prompt goes out
  // without them. A null intent state is passed on as an empty object.
  try {
    const ordered_json state = intent_state.is_null() ? ordered_json::object() : intent_state;
    const QString hints = deps_.intent_hints ? deps_.intent_hints(state)
                                             : intent::build_intent_prompt_hints(intent::IntentInput(state));
    if (!hints.isEmpty()) prompt += QStringLiteral("\n\n") + hints;
  } catch (const std::exception& e) {
    engine_log()->debug("Intent prompt hints unavailable: {}", e.what());
  }
  return prompt;
}

QString AIEngine::_build_continuation_state_context() const {
  QStringList out;
  {
    // The lock covers only the reading of `_state` and is released before the file caches are read
    // below.
    std::lock_guard lock(_state_mutex);
    out << "ENGINE STATE: " + execution_state_name(_state.current_state);
    if (protocol::plain_truthy(_state.current_goal)) out << "GOAL: " + protocol::plain_text(_state.current_goal);
    if (protocol::plain_truthy(_state.current_step))
      out << "CURRENT STEP: " + protocol::plain_text(_state.current_step);
    if (protocol::plain_truthy(_state.current_plan)) {
      // The plan is the one value here with a length bound, 500, so a long plan does not crowd out
      // the rest of the context.
      out << "PLAN: " + common::masked_left(protocol::plain_text(_state.current_plan), 500);
    }
  }
  const QStringList read = read_files_cache.sorted();
  // Takes the last five names of the sorted list, which are not necessarily the five read latest.
  // With eight files the slice starts at index 3; with three, 3 - 5 gives -2 and the bound at 0
  // keeps all of them.
  if (!read.isEmpty()) out << "FILES READ: " + read.mid(std::max<qsizetype>(0, read.size() - 5)).join(", ");
  const QStringList failed = failed_reads_cache.sorted();
  if (!failed.isEmpty()) out << "FAILED READS: " + failed.mid(std::max<qsizetype>(0, failed.size() - 5)).join(", ");
  return out.join('\n');
}

QString AIEngine::_build_continuation_base_prompt() {
  const config::PromptValues values = {{"context", _build_continuation_state_context()}};
  // Three steps, each tried when the one before gave no text: the "continuation_execution" prompt,
  // the "continuation" prompt, then a fixed sentence. Only the first two can receive the state
  // context, since the fixed sentence has no place for it.
  QString base = render_runtime(QStringLiteral("continuation_execution"), values).value_or(QString());
  if (base.isEmpty()) base = render_runtime(QStringLiteral("continuation"), values).value_or(QString());
  if (base.isEmpty()) {
    base = QStringLiteral(
        "Continue from where you left off. Send only the missing code block. Do not repeat the full file content. "
        "Watch the token limit.");
  }
  return base;
}

QString AIEngine::_build_continuation_system_message() {
  const QString base = _build_continuation_base_prompt();
  const QStringList read = read_files_cache.sorted();
  // Repeated here although the state context also lists files: when the base is the fixed
  // sentence, that context is not in it, and this note is what still names the files read.
  const QString files_note =
      read.isEmpty() ? QString() : "\nFILES READ: " + read.mid(std::max<qsizetype>(0, read.size() - 5)).join(", ");
  return base + "\n\nWORKING CONTEXT:\n" + files_note +
         "\n\nIMPORTANT: If you don't remember state, use READ_FILE. Then immediate tool call.";
}

// --- budget ---

RuntimeChatLimits AIEngine::_resolve_runtime_chat_limits() const {
  const int64_t def_ctx = positive_setting("ai_context_length").value_or(16000);
  const int64_t def_max = positive_setting("ai_max_tokens").value_or(4096);
  const auto [model_ctx, model_max] = model_limits(model_name(), def_ctx, def_max);
  // These two settings override the model's own window and output limit. Zero or a negative number
  // means unset.
  const int64_t cfg_window = config::get_setting_int("ai_context_max_tokens", 0);
  const int64_t cfg_reserve = config::get_setting_int("ai_context_reserve_tokens", 0);

  int64_t window = cfg_window > 0 ? cfg_window : model_ctx;
  int64_t reserve = cfg_reserve > 0 ? cfg_reserve : model_max;
  // Still possible after the choice above, because the model's limits may themselves be zero or
  // negative. The next sources are the configured defaults and then 16000.
  if (window <= 0) window = model_ctx > 0 ? model_ctx : (def_ctx > 0 ? def_ctx : 16000);
  window = std::max<int64_t>(1024, window);
  // Caps the reply's share so that 1024 tokens stay for the input. With a window of 4096 and a
  // reserve of 4096, the ceiling is 3072, the reserve drops to 3072 and the input budget is 1024.
  const int64_t ceiling = std::max<int64_t>(512, window - 1024);
  if (reserve <= 0) reserve = model_max > 0 ? model_max : (def_max > 0 ? def_max : 4096);
  reserve = std::max<int64_t>(512, std::min(reserve, ceiling));
  // With the plain defaults, a window of 16000 and a reserve of 4096 give an input budget of 11904
  // tokens.
  return {window, reserve, std::max<int64_t>(1024, window - reserve)};
}

int64_t AIEngine::_estimate_message_tokens(const ModelMessage& message) {
  // A rough estimate of four code points to a token, rounded down: 10 characters count as 2. The
  // floor of 1 gives even an empty message a cost, so a long run of them still uses up the budget.
  return std::max<int64_t>(1, common::cp_length(message.content) / 4);
}

ModelMessages AIEngine::_optimize_message_history(const ModelMessages& messages, int64_t input_budget) const {
  std::vector<const ModelMessage*> system;
  std::vector<const ModelMessage*> others;
  // Both lists point into `messages`, so nothing is copied until the result is put together. Order
  // within each list is kept.
  for (const auto& m : messages) (m.role == QLatin1String("system") ? system : others).push_back(&m);
  // Up to three non-system messages are returned as they are, even over budget: there is too
  // little history to drop.
  if (others.size() <= 3) return messages;

  int64_t system_tokens = 0;
  for (const auto* m : system) system_tokens += _estimate_message_tokens(*m);
  // System messages are never dropped, so their cost comes off first. The floor of 256 leaves room
  // for the conversation when they alone use up the budget.
  const int64_t others_budget = std::max<int64_t>(256, input_budget - system_tokens);

  // The first user request is kept in front when it fits; its size is taken
  // from the tail's budget either way.
  const auto first_user =
      std::find_if(others.begin(), others.end(), [](const ModelMessage* m) { return m->role == QLatin1String("user"); });
  const ModelMessage* anchor = nullptr;
  int64_t first_user_tokens = 0;
  if (first_user != others.end()) {
    first_user_tokens = _estimate_message_tokens(**first_user);
    if (first_user_tokens < others_budget) anchor = *first_user;
  }
  // With an input budget of 11904 and 904 system tokens, 11000 are left; a first request of 1000
  // leaves 10000 for the tail. A first request of 12000 does not fit, is not kept as anchor, and
  // the tail falls to the floor of 128.
  const int64_t tail_budget = std::max<int64_t>(128, others_budget - first_user_tokens);

  // Newest first; the newest always stays, and the first that does not fit
  // ends the walk.
  std::vector<const ModelMessage*> kept;
  int64_t used = 0;
  for (auto it = others.rbegin(); it != others.rend(); ++it) {
    // Skipped by address, because its tokens were already taken from the tail's budget; counting
    // it here would charge it twice.
    if (*it == anchor) continue;
    const int64_t tokens = _estimate_message_tokens(**it);
    // The walk stops instead of looking for smaller messages further back, so the tail has no gaps
    // apart from the anchor. With a budget of 300 and sizes 200, 150 and 20 from the newest, only
    // the 200 is kept: 350 is too much, and the 20 is not tried.
    if (!kept.empty() && used + tokens > tail_budget) break;
    kept.push_back(*it);
    used += tokens;
  }
  // Collected newest first, so it is turned round to give the model the conversation in its
  // original order.
  std::reverse(kept.begin(), kept.end());

  ModelMessages out;
  for (const auto* m : system) out.push_back(*m);
  if (anchor) {
    // Compared by content, unlike the walk above: when the user repeated the first request word
    // for word and the repeat is in the tail, the request is not sent twice.
    const bool present = std::any_of(kept.begin(), kept.end(), [&](const ModelMessage* m) { return *m == *anchor; });
    if (!present) out.push_back(*anchor);
  }
  for (const auto* m : kept) out.push_back(*m);
  engine_log()->info("Context optimized: kept {} non-system messages within ~{} token budget", out.size() - system.size(),
              input_budget);
  return out;
}

// --- models ---

QStringList AIEngine::get_models() {
  try {
    // A failed listing and an Ollama without models look the same to the caller: an empty list.
    // The difference is only in the log.
    return ollama_->model_names();
  } catch (const std::exception& e) {
    engine_log()->error("Failed to get Ollama models: {}", e.what());
    return {};
  }
}

AutoModelChoice AIEngine::resolve_auto_model(const QString& configured, const common::StopEvent* stop) {
  const QString wanted = common::py_strip(configured);
  // A real name in the settings wins at once, without asking Ollama and without a check that the
  // model is installed. Blank text and the auto name count as no choice.
  if (!wanted.isEmpty() && wanted != QLatin1String(kAutoModelName)) return {wanted, AutoModelSource::CONFIGURED};
  QStringList listed;
  try {
    for (const QString& name : ollama_->model_names(stop)) {
      const QString n = common::py_strip(name);
      // The auto name is dropped from the listing too, since choosing it would leave the model
      // unresolved.
      if (!n.isEmpty() && n != QLatin1String(kAutoModelName)) listed << n;
    }
  } catch (const std::exception& e) {
    engine_log()->error("Failed to get Ollama models: {}", e.what());
  }
  // Embedding, reranking and speech models cannot chat.
  static const char* const utility_words[] = {"embed", "embedding", "rerank", "whisper"};
  for (const QString& n : listed) {
    // A plain substring test on the lower-cased name: "nomic-embed-text" contains "embed" and is
    // passed over. The first name without such a word wins, in the order Ollama lists them.
    const QString lower = common::py_lower(n);
    const bool utility = std::any_of(std::begin(utility_words), std::end(utility_words),
                                     [&](const char* w) { return lower.contains(QLatin1String(w)); });
    if (!utility) return {n, AutoModelSource::DISCOVERED};
  }
  // Only utility models were found. The first of them is still preferred to the built-in name,
  // because it is at least known to be installed.
  if (!listed.isEmpty()) return {listed.front(), AutoModelSource::DISCOVERED};
  return {QString::fromLatin1(kDefaultModelName), AutoModelSource::BUILT_IN};
}

QString AIEngine::_resolve_auto_model_name(const QString& configured_model) {
  return resolve_auto_model(configured_model).model;
}

// --- chat ---

QString AIEngine::_format_ai_communication_error(const QString& error_text) {
  return QString::fromUtf8(protocol::kCommunicationFailurePrefix) + common::bounded_error_text(error_text);
}

ChatReply AIEngine::failure_reply(const QString& text, const QString& reason, bool stream) const {
  ChatReply reply;
  if (!stream) {
    reply.text = text;
    return reply;
  }
  // A streaming caller gets the text as a normal chunk followed by a final record with the reason,
  // so it reads a failure with the same loop as a reply. Without streaming only the text is
  // returned and the reason is not passed on.
  reply.stream = std::make_unique<ChunkListStream>(
      std::vector<ChatStreamChunk>{ChatStreamChunk::text(text), ChatStreamChunk::final_record(reason)});
  return reply;
}

namespace {

// The reply of a call the stop event ended before it reached a model.
ChatReply stopped_reply(bool stream) {
  ChatReply reply;
  // A stopped stream is one that ends at once, without even a final record. A plain reply has no
  // such form and carries the `stopped` flag instead.
  if (stream) {
    reply.stream = std::make_unique<ChunkListStream>(std::vector<ChatStreamChunk>{});
  } else {
    reply.stopped = true;
  }
  return reply;
}

}  // namespace

ChatReply AIEngine::chat(const ModelMessages& messages, const ChatOptions& options, bool stream, bool is_continuation,
                         const common::StopEvent* stop) {
  // Masking wraps the whole of `written_reply`, so refusals and error texts pass through it as
  // well as model output. Without a stop event of its own, a call listens to the engine's.
  return shown_reply(written_reply(messages, options, is_continuation, stream, stop ? *stop : stop_event));
}

ChatReply AIEngine::written_reply(const ModelMessages& messages, const ChatOptions& options, bool is_continuation,
                                  bool stream, const common::StopEvent& call_stop) {
  const std::optional<QString> model = resolve_model(call_stop);
  if (!model) return stopped_reply(stream);
  // Runs on the caller's messages before the system message is added, so a refused call does not
  // pay for listing files and rendering prompts, and the screener sees only what the caller sent.
  if (auto refused = admit(*model, messages, stream, is_continuation)) return std::move(*refused);
  engine_log()->info("AI chat: model={}, messages={}, stream={}, continuation={}", *model, messages.size(), stream,
              is_continuation);
  // A failure while the system message is built reaches the caller.
  // Masked as it leaves, with every key held now (also one saved after the
  // chat quoted it), and before fitting may cut it.
  const ModelMessages sent = fit(masked_for_sending(build(messages, options, is_continuation)));
  for (size_t i = 0; i < sent.size(); ++i) {
    // Logs the role and length of a message and not its content.
    engine_log()->debug("Message {}: role={}, length={}", i, sent[i].role, common::cp_length(sent[i].content));
  }
  return dispatch(*model, sent, options.backend, stream, call_stop);
}

std::optional<QString> AIEngine::resolve_model(const common::StopEvent& stop) {
  const QString current = model_name();
  // Once a name is settled the call ends here. Resolution, with its request to Ollama, is only for
  // an engine still set to auto.
  if (current != QLatin1String(kAutoModelName)) return current;
  const QString configured = config::get_setting_string("ai_model", QString());
  const AutoModelChoice choice = resolve_auto_model(configured, &stop);
  // A listing cut short by the stop event proves nothing about the installed
  // models; the name is resolved at the next call instead.
  if (stop.is_set()) return std::nullopt;
  switch (choice.source) {
    case AutoModelSource::CONFIGURED:
      engine_log()->info("Auto Model replaced with configured model: {}", choice.model);
      break;
    case AutoModelSource::DISCOVERED:
      engine_log()->info("Auto Model resolved to discovered local model: {}", choice.model);
      break;
    case AutoModelSource::BUILT_IN:
      engine_log()->warn("Auto Model had no configured or discovered runtime model; using built-in fallback model");
      break;
  }
  // Kept on the engine so that later calls skip the listing. It comes after the stop check above,
  // so an interrupted listing cannot fix the built-in name in place.
  set_model_name(choice.model);
  return choice.model;
}

std::optional<ChatReply> AIEngine::admit(const QString& model, const ModelMessages& messages, bool stream,
                                         bool is_continuation) {
  // Counted apart per model, delivery and kind.
  try {
    auto limiter = deps_.rate_limiter ? deps_.rate_limiter : _get_rate_limiter();
    // A streamed first request to a model named llama3 counts under
    // "ai_chat:llama3:stream:primary". The three values are put in together, so a "%2" inside a
    // model name is not taken for a placeholder.
    const QString key = QStringLiteral("ai_chat:%1:%2:%3")
                            .arg(model, stream ? QStringLiteral("stream") : QStringLiteral("sync"),
                                 is_continuation ? QStringLiteral("continuation") : QStringLiteral("primary"));
    if (limiter && !limiter->allow(key)) {
      engine_log()->warn("[SECURITY] Rate limit exceeded - AI call blocked");
      return failure_reply(QString::fromUtf8(protocol::kRateLimitedReply), QStringLiteral("rate_limited"), stream);
    }
  } catch (const std::exception& e) {
    // A limiter that throws does not block the call; only a clear refusal from `allow` does.
    engine_log()->debug("Rate limit check error (non-critical): {}", e.what());
  }
  // The screener logs what it finds; the call goes on whatever it finds.
  try {
    auto screener = deps_.input_sanitizer ? deps_.input_sanitizer : _get_input_sanitizer();
    if (screener) {
      for (const auto& m : messages) {
        if (!m.content.isEmpty()) screener->sanitize_ai_input(m.content);
      }
    }
  } catch (const std::exception& e) {
    engine_log()->debug("Input sanitization error (non-critical): {}", e.what());
  }
  return std::nullopt;
}

ModelMessages AIEngine::build(const ModelMessages& messages, const ChatOptions& options, bool is_continuation) {
  const QString system_text = is_continuation ? _build_continuation_system_message()
                                              : get_system_prompt(options.mode, options.intent, options.intent_state);
  ModelMessages out;
  out.reserve(messages.size() + 1);
  // The system message names the project's files (those read, the active
  // one); a path may hold a secret the application holds, masked with the
  // rest of the request (masked_for_sending).
  out.push_back(ModelMessage::system(system_text));
  // The caller's messages follow unchanged, including system messages among them;
  // `_optimize_message_history` keeps all of those as well as the one added here.
  out.insert(out.end(), messages.begin(), messages.end());
  return out;
}

ModelMessages AIEngine::fit(ModelMessages messages) const {
  try {
    // The shared context window manager is made sure of here; the engine
    // itself sizes by estimate.
    (void)_get_context_manager();
    // Characters are summed over the whole request and divided once, so this can differ slightly
    // from the per-message estimate used for trimming. With a budget of 11904, 50000 characters
    // count as 12500 tokens and the history is trimmed.
    int64_t total_chars = 0;
    for (const auto& m : messages) total_chars += common::cp_length(m.content);
    const int64_t estimated_tokens = total_chars / 4;
    const int64_t input_budget = _resolve_runtime_chat_limits().input_budget;
    if (estimated_tokens > input_budget) {
      engine_log()->warn("Context size {} tokens exceeds limit {}, optimizing...", estimated_tokens, input_budget);
      return _optimize_message_history(messages, input_budget);
    }
  } catch (const std::exception& e) {
    // When sizing fails, the request goes out at its full length rather than being lost.
    engine_log()->debug("Context optimization error (non-critical): {}", e.what());
  }
  return messages;
}

ChatReply AIEngine::shown_reply(ChatReply reply) {
  if (reply.stream) {
    // The stream is not read here; the wrapper masks chunks as the consumer pulls them, with the
    // mask fetched at this moment.
    reply.stream = std::make_unique<MaskedChatStream>(std::move(reply.stream), *common::held_secret_mask());
  } else {
    QString shown = shown_reply_text(reply.text);
    // Keeps both forms: the exchange puts the masked text into `text` and moves the text as the
    // model wrote it into `written_`. The masked form has to be made first, as the line above
    // does, because the exchange takes the original away.
    reply.written_ = std::exchange(reply.text, std::move(shown));
  }
  return reply;
}

QString AIEngine::shown_reply_text(const QString& text) {
  // Holding the shared pointer keeps this mask alive until the text is done, even if another one
  // takes its place meanwhile. An empty mask returns the text without a pass over it.
  const std::shared_ptr<const common::SecretMask> mask = common::held_secret_mask();
  return mask->empty() ? text : mask->apply(text);
}

ChatReply AIEngine::dispatch(const QString& model, const ModelMessages& messages, const ordered_json& backend_options,
                             bool stream, const common::StopEvent& stop) {
  try {
    if (auto router = deps_.provider_router) {
      // The router answers first. An empty result means that it does not take this model, and the
      // call falls through to Ollama; an exception does not fall through but becomes the error
      // reply below.
      if (auto routed = router->try_provider_chat(model, messages, backend_options, stream, stop)) {
        return std::move(*routed);
      }
    }
    return local_chat(model, messages, backend_options, stream, stop);
  } catch (const std::exception& e) {
    // Covers the opening of a stream but not its reading: the consumer pulls the chunks after this
    // function has returned, so errors raised then do not arrive here.
    engine_log()->error("AI provider chat error: {}", e.what());
    return failure_reply(_format_ai_communication_error(from_utf8(e.what())), QStringLiteral("error"), stream);
  }
}

ChatReply AIEngine::local_chat(const QString& model, const ModelMessages& messages, const ordered_json& backend_options,
                               bool stream, const common::StopEvent& stop) {
  // The two roads keep different defaults and read different budgets for the
  // reply's length.
  ordered_json opts = ordered_json::object();
  const auto num_ctx = config::try_adaptive_get_int("ollama_num_ctx");
  const auto num_predict = config::try_adaptive_get_int(stream ? "ollama_num_predict" : "ai_max_tokens");
  const auto num_thread = config::try_adaptive_get_int("ollama_num_thread");
  // All three tuned values count or none does. If only `ollama_num_thread` is missing, a streamed
  // call still uses 16384, 8192 and 8, so numbers tuned to work together are not combined with
  // fixed ones.
  const bool adaptive_ok = num_ctx && num_predict && num_thread;
  if (stream) {
    engine_log()->info("Starting stream chat...");
    opts["temperature"] = 0.5;
    opts["top_p"] = 0.9;
    opts["repeat_penalty"] = 1.1;
    opts["num_ctx"] = adaptive_ok ? *num_ctx : 16384;
    opts["num_predict"] = adaptive_ok ? *num_predict : 8192;
    opts["num_thread"] = adaptive_ok ? *num_thread : 8;
  } else {
    engine_log()->info("Starting normal chat...");
    opts["temperature"] = 0.1;
    opts["top_p"] = 0.8;
    opts["repeat_penalty"] = 1.2;
    opts["num_ctx"] = adaptive_ok ? *num_ctx : positive_setting("ai_context_length").value_or(16000);
    opts["num_predict"] = adaptive_ok ? *num_predict : positive_setting("ai_max_tokens").value_or(4096);
    opts["num_thread"] = adaptive_ok ? *num_thread : 8;
  }
  opts["stop"] = stop_markers();
  if (backend_options.is_object()) {
    // Applied last, so the caller's options win over every default above. A key is replaced whole:
    // a caller's "stop" list takes the place of the markers and is not added to them.
    for (const auto& [k, v] : backend_options.items()) opts[k] = v;
  }

  ChatReply reply;
  reply.answered_by = QStringLiteral("Ollama");
  if (stream) {
    // Returned unread, so the length limits and the loop check below, which need the complete
    // text, apply only to whole replies.
    reply.stream = ollama_->chat_stream(model, messages, opts, &stop);
    return reply;
  }
  const std::optional<ordered_json> answer = ollama_->chat(model, messages, opts, &stop);
  // Without an answer the call was ended by its stop event. That is reported by the flag and not
  // as an error text, so it cannot be mistaken for something the model said.
  if (!answer) {
    engine_log()->info("Chat stopped before the reply arrived");
    reply.stopped = true;
    return reply;
  }
  QString text = protocol::plain_text(protocol::plain_get(protocol::plain_get(*answer, "message"), "content"));
  // The thought limit works on the text already cut by the response limit, and the loop check then
  // sees the limited text, not the raw one.
  if (enforce_behavior_control.load()) text = _enforce_thought_limit(_enforce_response_limits(text));
  if (detect_loop(text)) {
    engine_log()->warn("[SECURITY] Loop detected! Resetting response history.");
    // The looping reply is discarded and the recovery message sent in its place. The history is
    // reset with it so that the next reply starts from a clean record.
    reset_response_history();
    reply.text = _get_loop_recovery_message();
    return reply;
  }
  reply.text = text;
  return reply;
}

QString AIEngine::chat_text(const ModelMessages& messages, const ChatOptions& options, bool is_continuation,
                           const common::StopEvent* stop) {
  // Only the text survives: a stopped call and an empty reply both give an empty string. A caller
  // that must tell them apart uses `chat` and reads `stopped`.
  return chat(messages, options, false, is_continuation, stop).text;
}

std::unique_ptr<ChatStream> AIEngine::chat_stream(const ModelMessages& messages, const ChatOptions& options,
                                                  bool is_continuation) {
  // Passes no stop event, so only the engine's own event can end this stream.
  return chat(messages, options, true, is_continuation).stream;
}

// --- hosted provider listings ---

common::Result<QStringList> AIEngine::list_provider_models(const QString& provider, const common::StopEvent* stop) {
  try {
    // What a provider lists is shown in the model menu and stored in the
    // settings file: it passes the engine's mask like a reply.
    QStringList ids = deps_.provider_router->list_models(provider, stop);
    for (QString& id : ids) id = shown_reply_text(id);
    return ids;
  } catch (const std::exception& e) {
    engine_log()->warn("Model listing of {} failed: {}", provider, e.what());
    // The error text is masked too, since a provider's message may quote the key it was given. The
    // log line above receives the text before this step.
    return common::Err(shown_reply_text(from_utf8(e.what())));
  }
}

// This and the listings below differ only in the provider name, which must be one the router
// knows. Errors, masking and stopping are handled in `list_provider_models`.
common::Result<QStringList> AIEngine::list_anthropic_models(const common::StopEvent* stop) {
  return list_provider_models(QStringLiteral("anthropic"), stop);
}
common::Result<QStringList> AIEngine::list_openai_models(const common::StopEvent* stop) {
  return list_provider_models(QStringLiteral("openai"), stop);
}
common::Result<QStringList> AIEngine::list_xai_models(const common::StopEvent* stop) {
  return list_provider_models(QStringLiteral("xai"), stop);
}
common::Result<QStringList> AIEngine::list_deepseek_models(const common::StopEvent* stop) {
  return list_provider_models(QStringLiteral("deepseek"), stop);
}
common::Result<QStringList> AIEngine::list_kimi_models(const common::StopEvent* stop) {
  return list_provider_models(QStringLiteral("kimi"), stop);
}
common::Result<QStringList> AIEngine::list_azure_deployments(const common::StopEvent* stop) {
  return list_provider_models(QStringLiteral("azure"), stop);
}
common::Result<QStringList> AIEngine::list_openrouter_models(const common::StopEvent* stop) {
  return list_provider_models(QStringLiteral("openrouter"), stop);
}
common::Result<QStringList> AIEngine::list_google_models(const common::StopEvent* stop) {
  return list_provider_models(QStringLiteral("google"), stop);
}

}  // namespace zelo::engine
