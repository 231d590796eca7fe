#pragma once
// The model behind the editor's model-assisted completion: one blocking
// call with one user message. EngineCompletionChat is the chat engine's
// (its whole reply, no options, the engine's own system prompt and reply
// cache); tests script their own.
//
// Threads: called on the completion workers, several at once.
#include <QString>
#include <optional>

#include "core/common/stop_event.h"

namespace zelo::engine {
class AIEngine;
}

namespace zelo::assist::autocomplete {

class CompletionChat {
 public:
  virtual ~CompletionChat() = default;
  // The reply text; nothing when `stop` ended the call first or the engine
  // answered with a text of its own in place of a model's. A failure may
  // throw.
  virtual std::optional<QString> ask(const QString& prompt, const common::StopEvent& stop) = 0;
};

class EngineCompletionChat final : public CompletionChat {
 public:
  // The engine must outlive this object and every call.
  explicit EngineCompletionChat(engine::AIEngine& engine) : engine_(engine) {}
  // The call runs on `stop` alone: the turn's Stop does not end it, and it
  // ends without touching a running turn.
  std::optional<QString> ask(const QString& prompt, const common::StopEvent& stop) override;

 private:
  engine::AIEngine& engine_;
};

}  // namespace zelo::assist::autocomplete
