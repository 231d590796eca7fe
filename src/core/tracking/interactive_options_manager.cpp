/*
 * Passes answers between threads through a map of slots keyed by question id. ask_user() opens an
 * empty slot, calls the UI and waits; submit_response() fills the slot and wakes the waiters; the
 * asking thread then takes the value out and removes the slot and the pending entry together. The
 * other ask functions choose a question type and end in ask_user(), so they block in the same way.
 */
#include "core/tracking/interactive_options_manager.h"

#include <algorithm>
#include <cstdio>

#include "core/common/json_io.h"
#include "core/common/text_utils.h"
#include "core/logging/log.h"
#include "core/services/app_services.h"

namespace zelo::tracking {

using nlohmann::ordered_json;
using Answer = InteractiveOptionsManager::Answer;

namespace {

std::shared_ptr<spdlog::logger> options_log() { return logging::get_logger("interactive_options"); }

// The text and its newline go out in one call, and the flush makes the line visible before a
// callback that may take long.
void console(const std::string& line) {
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

// A value that is not a string becomes its JSON text, so an option id given as the number 3 is
// registered as "3".
QString text_of(const nlohmann::ordered_json& value) {
  if (value.is_string()) return common::from_utf8(value.get_ref<const std::string&>());
  return common::from_utf8(common::dump_json(value, -1, false));
}

// The answer as a log shows it: a text as itself, anything else as JSON.
std::string answer_text(const Answer& answer) {
  return answer.is_string() ? answer.get<std::string>() : common::dump_json(answer, -1, false);
}

// Python truthiness: null, false, 0, and empty texts, lists and records are
// no answer.
bool is_empty_answer(const Answer& answer) {
  if (answer.is_null()) return true;
  if (answer.is_boolean()) return !answer.get<bool>();
  if (answer.is_number()) return answer.get<double>() == 0.0;
  if (answer.is_string()) return answer.get_ref<const std::string&>().empty();
  if (answer.is_array() || answer.is_object()) return answer.empty();
  return false;
}

// An empty list and no value differ here: null options give an empty list, which is valid, while
// one malformed entry rejects the whole list.
std::optional<std::vector<UserOption>> options_from_json(const nlohmann::ordered_json& options) {
  std::vector<UserOption> out;
  if (options.is_null()) return out;
  if (!options.is_array()) return std::nullopt;
  for (const nlohmann::ordered_json& entry : options) {
    if (!entry.is_object()) return std::nullopt;
    const auto id = entry.find("id");
    const auto label = entry.find("label");
    if (id == entry.end() || label == entry.end() || id->is_null() || label->is_null()) return std::nullopt;
    UserOption option{text_of(*id), text_of(*label), {}, {}};
    if (const auto it = entry.find("description"); it != entry.end() && !it->is_null()) option.description = text_of(*it);
    if (const auto it = entry.find("emoji"); it != entry.end() && !it->is_null()) option.emoji = text_of(*it);
    out.push_back(std::move(option));
  }
  return out;
}

// Built once, on first use. The id "yes" is the text that ask_confirm() compares the answer with,
// so the two must change together.
const nlohmann::ordered_json& confirm_options() {
  static const nlohmann::ordered_json options = nlohmann::ordered_json::array({
      {{"id", "yes"}, {"label", "Evet"}, {"description", "Onayla"}, {"emoji", "✅"}},
      {{"id", "no"}, {"label", "Hayır"}, {"description", "Reddet"}, {"emoji", "❌"}},
  });
  return options;
}

}  // namespace

// The clock is kept by reference and must outlive the manager.
InteractiveOptionsManager::InteractiveOptionsManager(const common::Clock& clock) : clock_(clock) {}

QString InteractiveOptionsManager::next_question_id() {
  // With readings of 1000, 1000 and 990 ms the ids are q_1000, q_1001 and q_1002, so a clock that
  // is set back cannot repeat an id either.
  const int64_t now_ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(clock_.system_now().time_since_epoch()).count();
  std::lock_guard lock(mutex_);
  // Two questions in the same millisecond must not share an id, or one asker
  // would take the other's answer: the number always increases.
  last_id_ms_ = std::max(now_ms, last_id_ms_ + 1);
  return QStringLiteral("q_%1").arg(last_id_ms_);
}

std::optional<Answer> InteractiveOptionsManager::ask_user(const QString& question, const nlohmann::ordered_json& options,
                                                          OptionType option_type, int timeout_seconds) {
  auto parsed = options_from_json(options);
  if (!parsed) {
    options_log()->error("ask_user failed: options must be records with id and label");
    return std::nullopt;
  }
  return ask_user(question, std::move(*parsed), option_type, timeout_seconds);
}

std::optional<Answer> InteractiveOptionsManager::ask_user(const QString& question, std::vector<UserOption> options,
                                                          OptionType option_type, int timeout_seconds) {
  QuestionRequest request;
  request.question_id = next_question_id();
  request.question = question;
  request.options = std::move(options);
  request.option_type = option_type;
  request.allow_multiple = option_type == OptionType::MULTIPLE;
  request.timeout_seconds = timeout_seconds;
  const QString id = request.question_id;

  UiCallback callback;
  {
    std::lock_guard lock(mutex_);
    // The slot must exist before the UI hears of the question: submit_response() ignores unknown
    // ids, so a quick answer would otherwise be lost.
    pending_questions_.push_back(request);
    responses_[id] = std::nullopt;
    // A copy is taken so that the call can run without the lock. The callback may then call
    // submit_response() or get_pending_questions(), which lock the same non-recursive mutex.
    callback = ui_callback_;
  }

  // The deadline is set before the callback runs, so time spent there counts: with a time-out of
  // 300 s, a callback that takes 5 s leaves 295 s of waiting.
  const auto deadline = clock_.steady_now() + std::chrono::seconds(timeout_seconds);
  if (callback) {
    console("[DEBUG] Calling UI callback for question: " + common::to_utf8(question));
    try {
      callback(request);
    } catch (const std::exception& e) {
      // A failed callback does not end the question; it stays pending until an answer or the
      // deadline.
      options_log()->error("Question UI callback failed: {}", e.what());
    }
  } else {
    // Without a callback the question can still be found through get_pending_questions() and
    // answered by id.
    console("[DEBUG] No UI callback set!");
  }

  std::unique_lock lock(mutex_);
  while (true) {
    // The slot is checked before the clock and before the first wait. An answer given inside the
    // callback is therefore found although its notification has passed, even with a time-out of 0.
    const auto slot = responses_.find(id);
    if (slot != responses_.end() && slot->second) {
      // The value is moved out first because remove_locked() destroys the slot.
      Answer answer = std::move(*slot->second);
      remove_locked(id);
      return answer;
    }
    const auto now = clock_.steady_now();
    if (now >= deadline) break;
    // Woken at once by an answer; otherwise looks again every 0.1 s.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now);
    // The cast drops fractions of a millisecond, so with 0.4 ms left the wait would be 0 and the
    // loop would spin; the extra millisecond prevents that. With 250.6 ms left, the waits are
    // about 100, 100 and 51 ms.
    answered_.wait_for(lock, std::min(left + std::chrono::milliseconds(1), std::chrono::milliseconds(100)));
  }
  // The lock has been held since the last look at the slot, so no answer can slip in between; a
  // later one finds no slot and is ignored.
  remove_locked(id);
  lock.unlock();
  options_log()->warn("[SECURITY] Question timeout: {}", common::to_utf8(id));
  return std::nullopt;
}

// The caller must hold the lock. Both containers are changed here together, so that each pending
// question keeps exactly one slot.
void InteractiveOptionsManager::remove_locked(const QString& question_id) {
  responses_.erase(question_id);
  pending_questions_.erase(std::remove_if(pending_questions_.begin(), pending_questions_.end(),
                                          [&](const QuestionRequest& q) { return q.question_id == question_id; }),
                           pending_questions_.end());
}

void InteractiveOptionsManager::submit_response(const QString& question_id, const Answer& response) {
  {
    std::lock_guard lock(mutex_);
    const auto slot = responses_.find(question_id);
    if (slot == responses_.end()) return;
    // Until the asker takes it, a later answer replaces an earlier one, and a null empties the
    // slot again.
    slot->second = response.is_null() ? std::nullopt : std::optional<Answer>(response);
    options_log()->info("[SECURITY] User response received: {} = {}", common::to_utf8(question_id), answer_text(response));
  }
  // All askers wait on the same condition variable, so waking just one could pick a thread whose
  // question is still open.
  answered_.notify_all();
}

void InteractiveOptionsManager::set_ui_callback(UiCallback callback) {
  std::lock_guard lock(mutex_);
  ui_callback_ = std::move(callback);
}

std::vector<QuestionRequest> InteractiveOptionsManager::get_pending_questions() const {
  std::lock_guard lock(mutex_);
  return pending_questions_;
}

std::optional<Answer> InteractiveOptionsManager::ask_single_choice(const QString& question,
                                                                   const nlohmann::ordered_json& options, int timeout_seconds) {
  return ask_user(question, options, OptionType::SINGLE, timeout_seconds);
}

std::optional<Answer> InteractiveOptionsManager::ask_multiple_choice(const QString& question,
                                                                     const nlohmann::ordered_json& options, int timeout_seconds) {
  return ask_user(question, options, OptionType::MULTIPLE, timeout_seconds);
}

std::optional<Answer> InteractiveOptionsManager::ask_text_input(const QString& question, int timeout_seconds) {
  // An empty typed list selects the overload that needs no JSON parsing.
  return ask_user(question, std::vector<UserOption>{}, OptionType::TEXT, timeout_seconds);
}

std::optional<bool> InteractiveOptionsManager::ask_confirm(const QString& question, int timeout_seconds) {
  const auto answer = ask_user(question, confirm_options(), OptionType::CONFIRM, timeout_seconds);
  // The text "no" gives false and an empty text gives nothing. A boolean true gives false, since
  // only the text "yes" confirms.
  if (!answer || is_empty_answer(*answer)) return std::nullopt;
  return answer->is_string() && answer->get<std::string>() == "yes";
}

// Constant initialisation makes the slot ready before any dynamic initialiser runs, whatever the
// order of the source files.
constinit const services::SlotKey<InteractiveOptionsManager> kInteractiveOptionsManagerSlot{"the question manager"};

InteractiveOptionsManager& get_interactive_manager() {
  return *services::current().get(kInteractiveOptionsManagerSlot,
                                  [] { return std::make_unique<InteractiveOptionsManager>(); });
}

std::optional<Answer> ask_single_choice(const QString& question, const nlohmann::ordered_json& options, int timeout_seconds) {
  return get_interactive_manager().ask_single_choice(question, options, timeout_seconds);
}

std::optional<Answer> ask_multiple_choice(const QString& question, const nlohmann::ordered_json& options, int timeout_seconds) {
  return get_interactive_manager().ask_multiple_choice(question, options, timeout_seconds);
}

std::optional<Answer> ask_text_input(const QString& question, int timeout_seconds) {
  return get_interactive_manager().ask_text_input(question, timeout_seconds);
}

std::optional<bool> ask_confirm(const QString& question, int timeout_seconds) {
  return get_interactive_manager().ask_confirm(question, timeout_seconds);
}

}  // namespace zelo::tracking
