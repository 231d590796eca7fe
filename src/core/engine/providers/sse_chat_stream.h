#pragma once
// A provider's streamed reply as the engine's ChatStream: nothing is sent
// until the first next(); then the request is opened (with its retries),
// events are read by SseEventReader and handed to the provider's
// interpreter, each text it finds comes out as one chunk, and one final
// record ends the stream with the interpreter's reason.
//
// The stop event ends the stream at once: no further text chunk, then the
// final record, and the connection is closed. A failure of the request or of
// the connection (an error event of the provider included, and an event
// that cannot be read: data that is no JSON) is thrown from next() with
// the secrets of the request masked in its text, and ends the stream
// without a final record. Destroying the stream closes its connection.
#include <QString>
#include <deque>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>

#include "core/common/secret_mask.h"
#include "core/common/stop_event.h"
#include "core/engine/chat_stream.h"
#include "core/engine/http/http_stream.h"

namespace zelo::engine::providers {

class SseEventReader;

// What one provider makes of its events.
class SseEventInterpreter {
 public:
  virtual ~SseEventInterpreter() = default;
  // The event's data as received. False when it is not JSON (the stream
  // then fails). By default the data is parsed and handed to on_event().
  virtual bool on_event_data(std::string_view data, std::deque<QString>& texts);
  // The body when it is one JSON document instead of a stream of events (a
  // server or a proxy that ignored the request for a stream sent the whole
  // reply). By default read as one event.
  virtual bool on_whole_body(std::string_view data, std::deque<QString>& texts) { return on_event_data(data, texts); }
  // Appends the event's texts, in order, to `texts`.
  virtual void on_event(const nlohmann::ordered_json& event, std::deque<QString>& texts) = 0;
  // True when the event just read ends the reply.
  virtual bool ended() const { return false; }
  // The final record's reason.
  virtual QString done_reason() const = 0;
  // Called once when reading has ended without a failure (end of the body,
  // the reply's last event, the stop event), before done_reason().
  virtual void on_finish() {}
};

// The failure a provider reports inside its stream: OpenAI-style and Gemini
// streams end a reply that failed after the answer began (an overloaded
// server, a quota, a refused key) with an event whose `error` member is an
// object. Its text is "<label> API error (<code>): <message>": the error's
// `code`, else its `type`, else its `status`, else "stream"; its `message`,
// else the error object as JSON. Nothing for any other event.
std::optional<QString> stream_error_event_text(const QString& label, const nlohmann::ordered_json& event);

class SseChatStream final : public ChatStream {
 public:
  // Opens the request: the stream of a 2xx answer, or nothing when the stop
  // event ended the call first. Throws the call's failures.
  using Opener = std::function<std::unique_ptr<http::HttpStream>()>;

  // `secrets`: what the request carries (masked in every failure text).
  SseChatStream(Opener open, std::unique_ptr<SseEventInterpreter> interpreter, const common::StopEvent* stop,
                QString provider_label, common::SecretMask secrets = {});
  ~SseChatStream() override;

  std::optional<ChatStreamChunk> next() override;

 private:
  ChatStreamChunk finish();
  void close();

  Opener open_;
  std::unique_ptr<SseEventInterpreter> interpreter_;
  const common::StopEvent* stop_;
  QString label_;
  common::SecretMask secrets_;
  std::unique_ptr<http::HttpStream> http_;
  std::unique_ptr<SseEventReader> reader_;
  std::deque<QString> texts_;
  bool opened_ = false;
  bool ending_ = false;  // the interpreter saw the reply's last event
  bool ended_ = false;
};

}  // namespace zelo::engine::providers
