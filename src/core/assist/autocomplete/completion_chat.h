#pragma once
// The model behind the editor's model-assisted completion: one blocking
// call with one user message. The chat engine's is EngineCompletionChat
// (core/engine/engine_completion_chat.h, above this folder); tests script
// their own.
//
// Threads: called on the completion workers, several at once.
#include <QString>
#include <optional>

#include "core/common/stop_event.h"

namespace zelo::assist::autocomplete {

// A model's reply in its two forms, of the same length: `shown` with every
// secret the application holds masked (the list's rows, anything logged),
// `written` as the model wrote it (what accepting a suggestion inserts into
// the user's file, which may hold the key the reply quotes).
struct CompletionReply {
  QString shown;
  QString written;
};

class CompletionChat {
 public:
  virtual ~CompletionChat() = default;
  // The reply; nothing when `stop` ended the call first or the engine
  // answered with a text of its own in place of a model's. A failure may
  // throw.
  virtual std::optional<CompletionReply> ask(const QString& prompt, const common::StopEvent& stop) = 0;
};

}  // namespace zelo::assist::autocomplete
