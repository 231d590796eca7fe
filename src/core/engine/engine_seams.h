#pragma once
// The services the chat engine calls that are built elsewhere: the rate
// limiter, the input screener, provider routing, the behaviour controls of
// whole replies and the context managers. Each is a small interface with a
// null implementation; the engine reaches the process-wide instances through
// lazy accessors, and a component that provides the real service installs it
// there (tests hand fakes to the engine directly).
#include <QString>
#include <QStringList>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>

#include "core/common/stop_event.h"
#include "core/engine/chat_stream.h"
#include "core/engine/model_message.h"

namespace zelo::engine {

// Sliding-window call limiter keyed by text.
class ChatRateLimiter {
 public:
  virtual ~ChatRateLimiter() = default;
  // True when a call under `key` may go ahead (and counts it).
  virtual bool allow(const QString& key) = 0;
};

// Screening of text sent to a model; findings are logged, never enforced.
class InputScreener {
 public:
  virtual ~InputScreener() = default;
  virtual void sanitize_ai_input(const QString& text) = 0;
};

// What a chat call returns: the whole reply text, or a stream.
struct ChatReply {
  QString text;
  std::unique_ptr<ChatStream> stream;  // set for streamed calls
  // A whole reply that the stop event ended before it arrived; `text` is
  // then empty. (A stopped stream simply ends.)
  bool stopped = false;
};

// Hands a call to a hosted provider's adapter when the model name names one.
class ProviderRouter {
 public:
  virtual ~ProviderRouter() = default;
  // Nothing when the call is for the local model server. `stop` is the
  // engine's stop event: setting it ends the call, whole or streamed.
  virtual std::optional<ChatReply> try_provider_chat(const QString& model_name, const ModelMessages& messages,
                                                     const nlohmann::ordered_json& backend_options, bool stream,
                                                     const common::StopEvent& stop) = 0;
  // The model ids a hosted provider offers for its saved key. Throws with
  // the text to show when the listing fails (this router knows none).
  virtual QStringList list_models(const QString& provider);
};

// Clipping and loop detection applied to whole replies of the local server.
class BehaviorControls {
 public:
  virtual ~BehaviorControls() = default;
  virtual QString enforce_response_limits(const QString& reply) = 0;
  virtual QString enforce_thought_limit(const QString& reply) = 0;
  // True when the reply repeats recent replies (a loop).
  virtual bool detect_loop(const QString& reply) = 0;
  virtual void reset_response_history() = 0;
  virtual QString loop_recovery_message() = 0;
};

// The engine's context store (ai_context.json) and the shared context window
// manager; the engine only builds them and hands over its prompt manager.
class EngineContextManager {
 public:
  virtual ~EngineContextManager() = default;
  virtual void on_prompts_reloaded() {}
};

// --- null implementations ---

class AllowAllRateLimiter final : public ChatRateLimiter {
 public:
  bool allow(const QString&) override { return true; }
};

class SilentInputScreener final : public InputScreener {
 public:
  void sanitize_ai_input(const QString&) override {}
};

class LocalOnlyProviderRouter final : public ProviderRouter {
 public:
  std::optional<ChatReply> try_provider_chat(const QString&, const ModelMessages&, const nlohmann::ordered_json&, bool,
                                             const common::StopEvent&) override {
    return std::nullopt;
  }
};

class PassThroughBehaviorControls final : public BehaviorControls {
 public:
  QString enforce_response_limits(const QString& reply) override { return reply; }
  QString enforce_thought_limit(const QString& reply) override { return reply; }
  bool detect_loop(const QString&) override { return false; }
  void reset_response_history() override {}
  QString loop_recovery_message() override { return {}; }
};

class NullContextManager final : public EngineContextManager {};

// --- process-wide instances, created on first use ---
//
// Each accessor creates its instance once (thread-safe) and gives the same
// instance afterwards; install_* replaces it for the rest of the process.

std::shared_ptr<ChatRateLimiter> _get_rate_limiter();
std::shared_ptr<InputScreener> _get_input_sanitizer();
std::shared_ptr<EngineContextManager> _get_context_manager();
void install_rate_limiter(std::shared_ptr<ChatRateLimiter> limiter);
void install_input_sanitizer(std::shared_ptr<InputScreener> screener);
void install_context_manager(std::shared_ptr<EngineContextManager> manager);

}  // namespace zelo::engine
