#pragma once
// What a turn sends to the model: the part of the chat history the model
// sees, each entry cut to a character budget, the context blocks of a
// user's request (code context of the open file or the selected text, the
// current problems, a reasoning summary), the last message, and the options
// of the engine call.
//
// assemble_turn_prompt is pure over a snapshot (TurnPromptInputs) that the
// turn gathers on its worker thread: a copy of the history, the settings it
// needs, the selected model, and the context blocks already computed.
#include <QString>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <vector>

#include "core/engine/model_message.h"
#include "core/session/chat_message.h"

namespace zelo::agent {

// The settings a turn's prompt depends on, read once per turn.
struct TurnPromptSettings {
  int64_t context_tokens = 16000;
  int64_t output_tokens = 4096;
  QString fidelity_mode = QStringLiteral("balanced");
  double temperature = 0.1;
  double remote_auto_model_temperature = 0.1;
  bool include_problems = false;
  QString anthropic_speed = QStringLiteral("standard");
  bool anthropic_cache_system = true;
  QString anthropic_cache_mode = QStringLiteral("auto");
  QString anthropic_cache_ttl;
  int64_t anthropic_cache_min_chars = 256;
  int64_t anthropic_cache_max_user_messages = 2;
  QString kimi_api_flavor = QStringLiteral("openai_chat");
};

// Reads them from the settings for the model the turn runs (the record's
// own defaults apply to every field it has).
TurnPromptSettings read_turn_prompt_settings(const QString& effective_model);

// Whether a model selection is "Auto Model" (blanks around it ignored).
bool is_auto_model_name(const QString& model);

// The model meant by a selection: the selection itself, except "Auto
// Model", which is the engine's current model, else the setting ai_model,
// else "Auto Model".
QString resolve_effective_model_name(const QString& selected_model, const QString& engine_model,
                                     const QString& setting_model);

struct TurnPromptInputs {
  QString prompt;
  QString mode = QStringLiteral("builder");  // normalised: "chat" or "builder"
  std::optional<QString> intent_profile;
  nlohmann::ordered_json intent_state = nlohmann::ordered_json::object();
  // No context blocks for a system follow-up (a chat-mode turn is never one).
  bool is_system_followup = false;
  // The whole chat history, in order.
  std::vector<session::ChatMessage> history;
  // After a restore: the leading entries of the active thread the model is
  // given.
  std::optional<int> current_chat_index;
  QString selected_model;
  TurnPromptSettings settings;
  // Context blocks.
  std::optional<QString> open_file_name;  // base name of the file open in the editor
  QString pipeline_context;               // the code context of the open file; empty when none
  std::optional<nlohmann::ordered_json> reasoning;  // the reasoning pre-pass result, when it has no error
  QString problems_text;                  // the current problems as text; empty when none
};

struct AssembledTurnPrompt {
  engine::ModelMessages messages;
  nlohmann::ordered_json options = nlohmann::ordered_json::object();
  int64_t history_window = 0;
  int64_t small_window = 0;
};

AssembledTurnPrompt assemble_turn_prompt(const TurnPromptInputs& inputs);

// The conversation as the model is given it: more than 25 entries become
// the first 2 and the last 20. Only the copy sent is cut; the stored chat
// keeps every entry (and every snapshot its entries name).
inline constexpr size_t kModelHistoryMaxEntries = 25;
inline constexpr size_t kModelHistoryKeepHead = 2;
inline constexpr size_t kModelHistoryKeepTail = 20;
std::vector<session::ChatMessage> cut_history_for_model(std::vector<session::ChatMessage> entries);

// The context text appended to the last message (empty for a system
// follow-up).
QString build_turn_context_text(const TurnPromptInputs& inputs);

}  // namespace zelo::agent
