#pragma once
// What the agent turn needs of the chat engine: a streamed model call, the
// shared stop signal and the current model name. The window's AIEngine
// serves it through AIEngineChat; tests and benchmarks script it.
//
// Threads: chat_stream runs on the turn's worker thread and the stream is
// pulled there; the stop event is set from any thread (Stop, the send road,
// shutdown) and ends a stream within one poll of its connection.
#include <QString>
#include <memory>

#include "core/common/stop_event.h"
#include "core/engine/chat_options.h"
#include "core/engine/chat_stream.h"
#include "core/engine/model_message.h"

namespace zelo::engine {
class AIEngine;
}

namespace zelo::agent {

class ChatEngine {
 public:
  virtual ~ChatEngine() = default;
  // Opens the reply stream of one model call (never a continuation of an
  // earlier reply). May throw; a stream may throw from next().
  virtual std::unique_ptr<engine::ChatStream> chat_stream(const engine::ModelMessages& messages,
                                                          const engine::ChatOptions& options) = 0;
  virtual common::StopEvent& stop_event() = 0;
  virtual QString model_name() const = 0;
};

// The AIEngine behind the interface (not owned; it outlives this).
class AIEngineChat final : public ChatEngine {
 public:
  explicit AIEngineChat(engine::AIEngine& engine) : engine_(engine) {}
  std::unique_ptr<engine::ChatStream> chat_stream(const engine::ModelMessages& messages,
                                                  const engine::ChatOptions& options) override;
  common::StopEvent& stop_event() override;
  QString model_name() const override;

 private:
  engine::AIEngine& engine_;
};

}  // namespace zelo::agent
