#include "core/engine/engine_completion_chat.h"

#include "core/engine/ai_engine.h"
#include "core/engine/model_message.h"

namespace zelo::engine {

std::optional<QString> EngineCompletionChat::ask(const QString& prompt, const common::StopEvent& stop) {
  const QString reply = engine_.chat_text(ModelMessages{ModelMessage::user(prompt)}, {}, false, &stop);
  if (reply.isEmpty() && stop.is_set()) return std::nullopt;
  // The engine's loop recovery may be a text of the user's configuration.
  const QString recovery = engine_._get_loop_recovery_message();
  if (!recovery.isEmpty() && reply == recovery) return std::nullopt;
  return reply;
}

}  // namespace zelo::engine
