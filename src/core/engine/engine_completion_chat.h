#pragma once
// The chat engine as the model behind the editor's model-assisted
// completion: its whole reply, no options, the engine's own system prompt and
// reply cache. The reply comes masked as the engine shows every reply, and
// as the model wrote it for the text a suggestion inserts.
//
// Threads: called on the completion workers, several at once.
#include <QString>
#include <optional>

#include "core/assist/autocomplete/completion_chat.h"
#include "core/common/stop_event.h"

namespace zelo::engine {

class AIEngine;

class EngineCompletionChat final : public assist::autocomplete::CompletionChat {
 public:
  // The engine must outlive this object and every call.
  explicit EngineCompletionChat(AIEngine& engine) : engine_(engine) {}
  // The call runs on `stop` alone: the turn's Stop does not end it, and it
  // ends without touching a running turn.
  std::optional<assist::autocomplete::CompletionReply> ask(const QString& prompt, const common::StopEvent& stop) override;

 private:
  AIEngine& engine_;
};

}  // namespace zelo::engine
