// The reasoning pre-pass of AIEngine, its question calls to the user and the
// background chat task.
#include <QCoreApplication>
#include <QRegularExpression>
#include <QThread>
#include <exception>

#include "core/analysis/ai_editor_pipeline.h"
#include "core/common/guarded_call.h"
#include "core/common/json_io.h"
#include "core/common/name_table.h"
#include "core/common/regex_factory.h"
#include "core/common/text_utils.h"
#include "core/config/settings_access.h"
#include "core/engine/ai_engine.h"
#include "core/engine/ai_engine_assistance.h"
#include "core/engine/context_manager.h"
#include "core/protocol/plain_value.h"
#include "core/protocol/response_parser.h"
#include "core/tracking/interactive_options_manager.h"
#include "core/workspace/file_manager.h"

namespace zelo::engine {

using common::from_utf8;
using common::to_utf8;
using nlohmann::ordered_json;

namespace {

// Limits the text only: with seven issues, five are listed in the explanation while the returned
// actions still carry all seven.
constexpr int kShownValidationIssues = 5;
// How long a question found in a model reply waits for the user. In the background chat this wait
// holds one of the pool's workers.
constexpr int kInteractiveTimeoutSeconds = 300;

// The plan summary: the four fields of the reasoning engine's plan, null
// for a missing field; null without a plan.
ordered_json plan_summary(const ordered_json& result) {
  const auto plan = result.find("plan");
  // The shape is checked first because value() below throws on anything but an object.
  if (plan == result.end() || !plan->is_object()) return nullptr;
  ordered_json out = ordered_json::object();
  for (const char* key : {"goal", "estimated_time", "required_tools", "success_criteria"}) {
    out[key] = plan->value(key, ordered_json());
  }
  return out;
}

// A question waits for the answer the UI thread delivers; asked on the UI
// thread itself it could only time out, with the window frozen meanwhile.
bool on_ui_thread() {
  // Without an application object there is no UI thread to freeze, so the answer is false and
  // questions are allowed.
  const QCoreApplication* app = QCoreApplication::instance();
  return app && QThread::currentThread() == app->thread();
}

ordered_json code_action_record(const protocol::CodeAction& action) {
  // An absent value becomes null, which keeps it apart from an empty string, and each record has
  // the same eight members. The parentheses matter: ordered_json{text} in braces would make a
  // one-element array.
  const auto optional_text = [](const std::optional<QString>& v) { return v ? ordered_json(to_utf8(*v)) : ordered_json(); };
  const auto optional_int = [](const std::optional<int>& v) { return v ? ordered_json(*v) : ordered_json(); };
  return ordered_json{{"action_type", to_utf8(common::name_of(action.action_type))},
                      {"file_path", to_utf8(action.file_path)},
                      {"content", optional_text(action.content)},
                      {"old_content", optional_text(action.old_content)},
                      {"new_content", optional_text(action.new_content)},
                      {"line_start", optional_int(action.line_start)},
                      {"line_end", optional_int(action.line_end)},
                      {"confidence", action.confidence}};
}

// Options as the question manager takes them: a list of records.
bool is_option_list(const ordered_json& options) {
  // An empty list passes, since all_of is true on an empty range. [{"id": "a"}] passes too, while
  // ["a"] and a lone {"id": "a"} do not.
  return options.is_array() && std::all_of(options.begin(), options.end(), [](const auto& o) { return o.is_object(); });
}

}  // namespace

// --- reasoning pre-pass ---

ordered_json AIEngine::process_pipeline_request(const QString& file_path, const QString& file_content,
                                                const QString& user_message) {
  // Refuses before any state changes: no last_error is stored and no ERROR is reported.
  // process_with_reasoning, called directly, would fall back to process_autonomous here instead.
  if (!assist_->reasoning_available()) {
    return ordered_json{{"error", "Reasoning engine not available"}, {"request", to_utf8(user_message)}};
  }
  // Stores the error text before reporting ERROR, so code reacting to the state change can already
  // read last_error. The inner block ends the lock first: each _set_state call in these methods is
  // made with _state_mutex released, and new ones should keep to that.
  const auto fail = [&](const QString& error) {
    {
      std::lock_guard lock(_state_mutex);
      _state.last_error = to_utf8(error);
    }
    _set_state(AIExecutionState::ERROR, ordered_json{{"error", to_utf8(error)}});
  };
  try {
    const analysis::PipelineRequest request =
        analysis::create_ai_request_from_pipeline(file_path, file_content, user_message);
    // The pipeline can report failure in two ways, through this field or by throwing, and both end
    // in `fail`. An empty error text counts as no error.
    if (request.error && !request.error->isEmpty()) {
      fail(*request.error);
      return ordered_json{{"error", to_utf8(*request.error)}};
    }
    // Anything but an object is replaced by an empty one, because the keyed writes below throw on
    // a list or a text. Those writes also win over members of the same name in the reasoning
    // context.
    ordered_json context = request.reasoning_context.is_object() ? request.reasoning_context : ordered_json::object();
    context["pipeline_metadata"] = request.metadata.is_object() ? request.metadata : ordered_json::object();
    context["pipeline_context"] = to_utf8(request.context);
    context["file_path"] = to_utf8(file_path);
    // A failure of the reasoning engine is turned into an error record inside this call, so it
    // does not reach the catch below. That catch covers the building of the request and what
    // process_autonomous lets through.
    return process_with_reasoning(user_message, context);
  } catch (const std::exception& e) {
    engine_log()->error("Pipeline reasoning error: {}", e.what());
    fail(from_utf8(e.what()));
    return ordered_json{{"error", e.what()}, {"file_path", to_utf8(file_path)}, {"request", to_utf8(user_message)}};
  }
}

// Reports ANALYZING and PLANNING, runs the engine once, then derives the remaining states from the
// finished result: EXECUTING, RECOVERING if there were fallback actions, and COMPLETED. A listener
// therefore sees EXECUTING after process_request has returned, not while it works. A
// std::exception in between ends in ERROR and an error record.
ordered_json AIEngine::process_with_reasoning(const QString& request, const ordered_json& context) {
  // The fallback gets the request alone; `context` is not passed on.
  if (!enable_reasoning.load() || !assist_->reasoning_available()) return process_autonomous(request);
  const ordered_json given = context.is_object() ? context : ordered_json::object();
  {
    // Clears what the previous run left before ANALYZING is reported. One lock covers all six
    // fields, so a reader that takes it never sees the new goal beside the old error.
    std::lock_guard lock(_state_mutex);
    _state.current_goal = to_utf8(request);
    _state.current_plan = nullptr;
    _state.current_step = nullptr;
    _state.last_error = nullptr;
    _state.retry_count = 0;
    _state.approval_required = false;
  }
  _set_state(AIExecutionState::ANALYZING, ordered_json{{"request", to_utf8(request)}});
  try {
    _set_state(AIExecutionState::PLANNING);
    ordered_json result = assist_->reasoning_engine->process_request(request, given);
    // Caught below, so a list or a text from the engine ends as ERROR with this message instead of
    // the less clear one value() would throw.
    if (!result.is_object()) throw std::runtime_error("the reasoning result is not a record");

    // The state gets only this summary, while the caller gets the whole result. Without a plan the
    // summary is null, and EXECUTING is still reported with {"plan": null}.
    const ordered_json plan = plan_summary(result);
    set_current_plan(plan);
    _set_state(AIExecutionState::EXECUTING, ordered_json{{"plan", plan}});

    const ordered_json execution = result.value("execution", ordered_json::object());
    // value() uses its default only for a missing key: {"execution": null} gives null here, on
    // which another value() would throw. The shape check treats that as no fallback actions, so a
    // finished result is not turned into an error.
    const ordered_json fallback = execution.is_object() ? execution.value("fallback_actions", ordered_json::array())
                                                        : ordered_json::array();
    if (fallback.is_array() && !fallback.empty()) {
      {
        std::lock_guard lock(_state_mutex);
        // This counts the fallback actions the result lists. With three of them retry_count is 3,
        // and current_step is the description of the first, or null if that entry is no record or
        // has no description.
        _state.retry_count = static_cast<int64_t>(fallback.size());
        _state.current_step =
            fallback.front().is_object() ? fallback.front().value("description", ordered_json()) : ordered_json();
      }
      _set_state(AIExecutionState::RECOVERING, ordered_json{{"fallback_actions", fallback}});
    }

    // Cleared before COMPLETED is reported, so the step set while recovering does not outlive the
    // run.
    set_current_step(nullptr);
    const ordered_json final_result = result.value("final_result", ordered_json::object());
    // The same guard as for `execution`: a final result that is no object gives a confidence of
    // 0.0 instead of an exception.
    const ordered_json confidence =
        final_result.is_object() ? final_result.value("final_confidence", ordered_json(0.0)) : ordered_json(0.0);
    _set_state(AIExecutionState::COMPLETED, ordered_json{{"final_confidence", confidence}});
    return result;
  } catch (const std::exception& e) {
    engine_log()->error("Reasoning process error: {}", e.what());
    {
      std::lock_guard lock(_state_mutex);
      // Goal, plan and step are left as they were when the failure came; the next run clears them.
      _state.last_error = e.what();
    }
    _set_state(AIExecutionState::ERROR, ordered_json{{"error", e.what()}});
    return ordered_json{{"error", e.what()}, {"request", to_utf8(request)}};
  }
}

// --- questions ---

namespace {

// Whether questions may be put to the user. A setting that cannot be read
// (the store fails, or the value is not a flag) is logged and the question
// is asked all the same: a broken settings file must not end the turn.
bool questions_enabled(const char* skipping) {
  const common::Result<bool> enabled = config::read_setting_bool("interactive_options_enabled", true);
  if (!enabled) {
    engine_log()->warn("Could not check interactive_options setting: {}", enabled.error());
    return true;
  }
  if (!*enabled) engine_log()->info("Interactive options disabled in settings, skipping {}", skipping);
  return *enabled;
}

}  // namespace

// Blocks until the user answers or the wait ends. Nothing is returned alike when questions are
// switched off, when no answer came, when called on the UI thread and on a std::exception; only
// the log tells these apart.
std::optional<QString> AIEngine::ask_user_question(const QString& question, const ordered_json& options, int timeout) {
  if (!questions_enabled("question")) return std::nullopt;
  try {
    // Thrown for the catch below, so a caller on the UI thread gets a logged error and no answer,
    // not an exception.
    if (on_ui_thread()) throw std::logic_error("a question cannot wait on the UI thread, which delivers its answer");
    const auto answer =
        tracking::get_interactive_manager().ask_user(question, options, tracking::OptionType::SINGLE, timeout);
    if (!answer) return std::nullopt;
    // A text answer is taken as it is, since dumping it as JSON would put quotes around it. Other
    // answers, such as a list, become JSON text.
    return answer->is_string() ? from_utf8(answer->get_ref<const std::string&>())
                               : from_utf8(common::dump_json(*answer, -1, false));
  } catch (const std::exception& e) {
    engine_log()->error("Ask user question error: {}", e.what());
    return std::nullopt;
  }
}

// Has three outcomes: true for "yes", false for another answer, and nothing when there was no
// answer or the question could not be put. Callers must keep nothing apart from false.
std::optional<bool> AIEngine::ask_user_confirm(const QString& question, int timeout) {
  if (!questions_enabled("confirm")) return std::nullopt;
  try {
    if (on_ui_thread()) throw std::logic_error("a question cannot wait on the UI thread, which delivers its answer");
    static const ordered_json options = ordered_json::array({
        {{"id", "yes"}, {"label", "Evet"}, {"description", "Onayla"}, {"emoji", "Y"}},
        {{"id", "no"}, {"label", "Hayir"}, {"description", "Reddet"}, {"emoji", "N"}},
    });
    const auto answer =
        tracking::get_interactive_manager().ask_user(question, options, tracking::OptionType::CONFIRM, timeout);
    if (!answer || !protocol::plain_truthy(*answer)) return std::nullopt;
    // Compared with the option's id, not its label, so the "yes" here and the one in the table
    // above must change together.
    return *answer == "yes";
  } catch (const std::exception& e) {
    engine_log()->error("Ask confirm error: {}", e.what());
    return std::nullopt;
  }
}

void AIEngine::set_interactive_ui_callback(std::function<void(const tracking::QuestionRequest&)> callback) {
  try {
    tracking::get_interactive_manager().set_ui_callback(std::move(callback));
  } catch (const std::exception& e) {
    engine_log()->error("Set interactive callback error: {}", e.what());
  }
}

// --- background chat ---

bool AIEngine::streaming_chat(const QString& message, StreamingChatCallback callback) {
  // A blank message is refused before anything is stored, so it leaves no trace in the history.
  if (common::py_strip(message).isEmpty()) return false;
  // The task holds its own reference, so prompt and reply go to the same store even if the engine
  // is given another one meanwhile.
  const std::shared_ptr<ContextManager> store = deps_.context_manager;
  // Stored on the caller's thread, so messages sent one after another keep their order. Replies
  // are stored as their tasks end, and with four workers a later one may come first.
  store->add_chat_message(QStringLiteral("user"), message);

  if (const auto current = file_manager_ ? file_manager_->current_file() : std::nullopt;
      current && !current->isEmpty()) {
    // An unreadable file is only logged and the chat goes on. In that case, as with an empty file,
    // the context already stored is left alone.
    const common::Result<QString> read = file_manager_->safe_read_file(*current);
    if (!read) {
      engine_log()->warn("Aktif dosya okunamadı: {}", read.error());
    } else if (!read->isEmpty()) {
      store->update_file_context(*current, *read);
    }
  }

  QString prompt;
  {
    // The store renders with the engine's prompt manager.
    std::lock_guard lock(_prompt_mutex);
    // Rendered before the task is queued, so messages added while it waits for a worker do not
    // change this prompt.
    prompt = store->get_optimized_prompt(message);
  }

  // The return value tells whether the task was accepted, not whether the chat succeeded; that
  // comes through the callback, on the worker's thread. The task uses `this`, so the pool must be
  // joined before the engine goes.
  return assist_->executor.submit([this, store, prompt, callback = std::move(callback)] {
    ordered_json result;
    try {
      const QString reply = _call_ai(prompt);
      protocol::ResponseParser parser;
      const std::vector<protocol::CodeAction> parsed = parser.parse_response(reply);
      QString explanation = parser.extract_explanation(reply);
      // This may wait for the user, which delays the callback as long. The answer is only appended
      // to the explanation; it is not sent back to the model here.
      if (const auto interactive = _parse_and_execute_interactive_calls(reply)) {
        explanation += QStringLiteral("\n\n[INTERACTIVE] ") + *interactive;
      }

      ordered_json actions = ordered_json::array();
      for (const auto& action : parsed) actions.push_back(code_action_record(action));
      // Read once, so that `validation_enabled` in the result matches what was done even if the
      // setting changes during the task.
      const bool validation = enable_validation.load();
      if (validation && !actions.empty()) {
        actions = _validate_actions(actions);
        QStringList messages;
        for (const auto& action : actions) {
          for (const auto& issue : action.value("issues", ordered_json::array())) {
            messages << protocol::plain_text(protocol::plain_get(issue, "message"));
          }
        }
        if (!messages.isEmpty()) {
          explanation += QStringLiteral("\n\n[WARNING] Validation Issues Found:\n");
          for (const QString& text : messages.mid(0, kShownValidationIssues)) explanation += "- " + text + "\n";
        }
      }

      // The raw reply is stored, without the interactive answer or the warnings added to the
      // explanation. If a step above throws, no reply is stored.
      store->add_assistant_message(reply);
      result = ordered_json{
          {"response", to_utf8(explanation)}, {"actions", std::move(actions)}, {"validation_enabled", validation}};
    } catch (const std::exception& e) {
      engine_log()->error("Streaming chat hatası: {}", e.what());
      // On failure the record holds `error` alone, so the callback should look for that before
      // reading `response`.
      result = ordered_json{{"error", e.what()}};
    }
    // The callback is called once, with the outcome; what it throws stops here.
    if (!callback) return;
    if (const auto error = common::call_guarded([&] { callback(result); })) {
      engine_log()->error("Streaming chat callback failed: {}", *error);
    }
  });
}

// Puts at most one question to the user: malformed calls are skipped, and the first usable one
// decides the result, answered or not. Nothing is returned when the reply holds no usable call.
std::optional<QString> AIEngine::_parse_and_execute_interactive_calls(const QString& response) {
  // The lazy (.*?) ends at the nearest closing tag, so two calls in one reply give two matches
  // instead of one long one. DotAll lets a body run over several lines.
  static const QRegularExpression call_re =
      common::make_regex(R"re(<call\s+name=["']ask_user_option["']>(.*?)</call>)re",
                         common::RegexFlag::IgnoreCase | common::RegexFlag::DotAll);
  static const QRegularExpression question_re =
      common::make_regex(R"re(<parameter\s+name=["']question["']>(.*?)</parameter>)re", common::RegexFlag::DotAll);
  static const QRegularExpression options_re =
      common::make_regex(R"re(<parameter\s+name=["']options["']>(.*?)</parameter>)re", common::RegexFlag::DotAll);

  const common::RegexMatches calls = common::re_find_all(call_re, response, u"the reply");
  // A search the engine gave up on asks nothing: the first call may be among
  // those it never reached.
  if (calls.failed) return std::nullopt;
  for (const QRegularExpressionMatch& call : calls.matches) {
    const QString body = call.captured(1);
    const auto question = common::re_search_checked(question_re, body, u"a question call");
    const auto options = common::re_search_checked(options_re, body, u"a question call");
    // An empty optional means the search itself failed, a missing match that the parameter is not
    // there. Either way the next call is tried.
    if (!question || !options || !question->hasMatch() || !options->hasMatch()) continue;
    const QString question_text = common::py_strip(question->captured(1));
    const auto decoded = common::parse_json_checked(to_utf8(common::py_strip(options->captured(1))));
    if (!decoded) {
      engine_log()->error("[INTERACTIVE] Error parsing options: {}", decoded.error());
      continue;
    }
    if (!is_option_list(*decoded)) {
      engine_log()->error("[INTERACTIVE] Error parsing options: the options are not a list of records");
      continue;
    }
    engine_log()->info("[INTERACTIVE] Asking user: {}", question_text);
    const auto answer = ask_user_question(question_text, *decoded, kInteractiveTimeoutSeconds);
    // Both returns end the loop, so a reply with several calls never makes the user wait through
    // more than one question.
    if (answer && !answer->isEmpty()) return QStringLiteral("Kullanıcı seçimi: ") + *answer;
    return QStringLiteral("Kullanıcı yanıt vermedi (timeout)");
  }
  return std::nullopt;
}

}  // namespace zelo::engine
