/*
 * Sends a completion prompt to the engine as a lone user message, waits for the whole reply, and
 * gives nothing when the call was stopped empty or the engine answered with its loop recovery
 * text.
 */
#include "core/engine/engine_completion_chat.h"

#include "core/engine/ai_engine.h"
#include "core/engine/model_message.h"

namespace zelo::engine {

std::optional<assist::autocomplete::CompletionReply> EngineCompletionChat::ask(const QString& prompt,
                                                                              const common::StopEvent& stop) {
  const ChatReply reply = engine_.chat(ModelMessages{ModelMessage::user(prompt)}, {}, false, false, &stop);
  if (reply.text.isEmpty() && stop.is_set()) return std::nullopt;
  // The engine's loop recovery may be a text of the user's configuration.
  const QString recovery = engine_._get_loop_recovery_message();
  // Without the emptiness test, an empty reply would match an unset recovery text.
  if (!recovery.isEmpty() && reply.text == recovery) return std::nullopt;
  return assist::autocomplete::CompletionReply{reply.text, reply.text_for_project_files()};
}

}  // namespace zelo::engine
