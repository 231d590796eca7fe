#pragma once
// The services the chat engine calls that are built elsewhere: the rate
// limiter, the input screener, provider routing and the behaviour controls
// of whole replies. Each is a small interface;
// the engine takes what its dependencies name and otherwise the real
// service: the process-wide limiter and screener through the lazy accessors
// below, and guards of its own built from its sizes. The null
// implementations stand in for tests and for services not built yet.
#include <QString>
#include <QStringList>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>

#include "core/common/stop_event.h"
#include "core/engine/chat_stream.h"
#include "core/engine/model_message.h"
#include "core/engine/sanitization_result.h"
#include "core/services/slot_key.h"

namespace zelo::engine {

class ContextWindowManager;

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
  virtual AiInputScreening sanitize_ai_input(const QString& text) = 0;
};

// What a chat call returns: the whole reply text, or a stream.
struct ChatReply {
  // What is shown, stored, logged and sent on: every secret the application
  // holds masked (AIEngine::shown_reply).
  QString text;
  std::unique_ptr<ChatStream> stream;  // set for streamed calls
  // A whole reply that the stop event ended before it arrived; `text` is
  // then empty. (A stopped stream simply ends.)
  bool stopped = false;
  // Who answers: the hosted provider's name ("Kimi", "OpenAI", ...) or
  // "Ollama" for the local model server; empty for the engine's own texts.
  QString answered_by;

  // The whole reply as the model wrote it, before the mask: for what goes
  // into the user's files (a completion accepted into a file that holds a
  // key keeps the key) and nothing else. A reply the mask did not pass
  // gives its `text`.
  QString text_for_project_files() const { return written_ ? *written_ : text; }

 private:
  friend class AIEngine;
  std::optional<QString> written_;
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
  // `stop` (none: never) ends the request; the list is then empty.
  virtual QStringList list_models(const QString& provider, const common::StopEvent* stop = nullptr);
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

// --- null implementations ---

class AllowAllRateLimiter final : public ChatRateLimiter {
 public:
  bool allow(const QString&) override { return true; }
};

class SilentInputScreener final : public InputScreener {
 public:
  AiInputScreening sanitize_ai_input(const QString&) override { return {}; }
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

// --- process-wide instances, created on first use ---
//
// Each accessor creates its instance once (thread-safe) and gives the same
// instance afterwards.

// The slots of the limiter and the screener the engine asks, in the
// application services. The composition root chooses them: in the
// application, the shared RateLimiter, whose limits for the engine's calls
// are the settings ai_rate_limit_calls and ai_rate_limit_window (100 and 60)
// as read when it is first asked for, and the shared InputSanitizer.
extern const services::SlotKey<ChatRateLimiter> kChatRateLimiterSlot;
extern const services::SlotKey<InputScreener> kInputScreenerSlot;

// The engine's limiter and screener.
std::shared_ptr<ChatRateLimiter> _get_rate_limiter();
std::shared_ptr<InputScreener> _get_input_sanitizer();
// The shared context window manager, sized by the setting
// ai_context_max_tokens (rebuilt when that changes to another positive
// size).
std::shared_ptr<const ContextWindowManager> _get_context_manager();
// Replaces the instance for the rest of the process; null forgets it, so the
// next use creates it again.
void install_rate_limiter(std::shared_ptr<ChatRateLimiter> limiter);
void install_input_sanitizer(std::shared_ptr<InputScreener> screener);

}  // namespace zelo::engine
