#pragma once
// The meeting point between a thread that wants the user's answer to a
// question and the UI that shows it. The asking thread registers a
// QuestionRequest, hands it to the one UI callback and blocks until the
// answer arrives through submit_response() or the time-out passes.
//
// ask_user() blocks and must never run on the UI thread, which delivers the
// answer. The lock guards the pending questions and their answer slots and is
// never held while waiting or while calling the UI callback.
#include <QString>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <vector>

#include "core/common/clock.h"
#include "core/tracking/question_request.h"
#include "core/services/slot_key.h"

namespace zelo::tracking {

class InteractiveOptionsManager {
 public:
  // An answer is any value but null: an option id for single and confirm
  // questions, whatever the UI submits for the others.
  using Answer = nlohmann::ordered_json;
  using UiCallback = std::function<void(const QuestionRequest&)>;

  explicit InteractiveOptionsManager(const common::Clock& clock = common::system_clock());

  // `options` is a list of records with "id" and "label" and optionally
  // "description" and "emoji". A list that is not of that shape registers
  // nothing, is logged and answers nothing.
  std::optional<Answer> ask_user(const QString& question, const nlohmann::ordered_json& options,
                                 OptionType option_type = OptionType::SINGLE, int timeout_seconds = 300);
  std::optional<Answer> ask_user(const QString& question, std::vector<UserOption> options,
                                 OptionType option_type = OptionType::SINGLE, int timeout_seconds = 300);

  // Stores the answer of a pending question; other ids are ignored. A null
  // answer leaves the question unanswered.
  void submit_response(const QString& question_id, const Answer& response);
  void set_ui_callback(UiCallback callback);
  // Pending questions in registration order.
  std::vector<QuestionRequest> get_pending_questions() const;

  std::optional<Answer> ask_single_choice(const QString& question, const nlohmann::ordered_json& options,
                                          int timeout_seconds = 300);
  std::optional<Answer> ask_multiple_choice(const QString& question, const nlohmann::ordered_json& options,
                                            int timeout_seconds = 300);
  std::optional<Answer> ask_text_input(const QString& question, int timeout_seconds = 300);
  // true for "yes", false for any other non-empty answer, nothing when no
  // answer (or an empty one) came.
  std::optional<bool> ask_confirm(const QString& question, int timeout_seconds = 300);

 private:
  QString next_question_id();
  void remove_locked(const QString& question_id);

  const common::Clock& clock_;
  mutable std::mutex mutex_;
  std::condition_variable answered_;
  std::vector<QuestionRequest> pending_questions_;          // registration order
  std::map<QString, std::optional<Answer>> responses_;     // answer slot per pending id
  UiCallback ui_callback_;
  int64_t last_id_ms_ = 0;
};

// The slot of the process-wide question manager in the application services.
extern const services::SlotKey<InteractiveOptionsManager> kInteractiveOptionsManagerSlot;

// The process-wide manager.
InteractiveOptionsManager& get_interactive_manager();

// Shortcuts on the process-wide manager.
std::optional<InteractiveOptionsManager::Answer> ask_single_choice(const QString& question,
                                                                   const nlohmann::ordered_json& options,
                                                                   int timeout_seconds = 300);
std::optional<InteractiveOptionsManager::Answer> ask_multiple_choice(const QString& question,
                                                                     const nlohmann::ordered_json& options,
                                                                     int timeout_seconds = 300);
std::optional<InteractiveOptionsManager::Answer> ask_text_input(const QString& question, int timeout_seconds = 300);
std::optional<bool> ask_confirm(const QString& question, int timeout_seconds = 300);

}  // namespace zelo::tracking
