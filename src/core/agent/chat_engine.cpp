/*
 * Forwards each ChatEngine call to the AIEngine held by reference; stop_event hands out the
 * engine's own event, so setting or clearing it acts on the engine directly.
 */
#include "core/agent/chat_engine.h"

#include "core/engine/ai_engine.h"

namespace zelo::agent {

std::unique_ptr<engine::ChatStream> AIEngineChat::chat_stream(const engine::ModelMessages& messages,
                                                              const engine::ChatOptions& options) {
  return engine_.chat_stream(messages, options, /*is_continuation=*/false);
}

common::StopEvent& AIEngineChat::stop_event() { return engine_.stop_event; }

QString AIEngineChat::model_name() const { return engine_.model_name(); }

}  // namespace zelo::agent
