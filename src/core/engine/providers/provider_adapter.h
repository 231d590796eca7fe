#pragma once
// The base of the hosted model providers. Each provider is one subclass that
// says how a call is set up (address, headers, body); the base sends it,
// reads the whole reply or the event stream, and turns error answers into
// "<Label> API error (<status>): <body>".
//
// Contract of every adapter (what the provider router relies on):
// - Set-up failures (no key, endpoint or deployment, an unreadable setting)
//   throw ProviderError when chat_text() or chat_stream() is called, before
//   anything is sent; a stream's set-up happens before it is returned.
// - chat_text() sends at once and returns the reply text, or nothing when the
//   stop event ended the call. Error answers throw http::HttpStatusError
//   carrying the API error text; network failures throw http::NetworkError
//   with the transport's own text.
// - chat_stream() sends nothing until the first next(); request failures
//   surface there. Text chunks, then exactly one final record.
// - list_models() uses the saved key only (never one lent for a turn), one
//   GET without retry, 20 s time-outs; it throws as above. Its stop event
//   (none: never stopped) ends the request: the listing is then empty. A
//   body that is not JSON (or nested too deeply) fails with a short text.
// - Keys travel only in headers; no header, key or body is logged. They go
//   only to an https address or over plain http to this machine; any other
//   address (or one holding a user name or password) is refused before
//   anything is sent, with "<Label> address <reason>." (a set-up failure).
// - Every failure text made from an answer (error bodies, a stream's error
//   events, the transport's texts, a reply body that is no JSON) has the
//   secrets of the request masked where it is made (request_secrets.h).
//
// Calls run on the caller's thread. An adapter keeps no state between calls
// (xAI keeps its conversation id). A stream keeps its adapter alive when the
// adapter is owned by a shared_ptr (the router's are); the stop event it was
// given must outlive it.
#include <QString>
#include <QStringList>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "core/common/stop_event.h"
#include "core/engine/chat_stream.h"
#include "core/engine/http/http_transport.h"
#include "core/engine/model_message.h"
#include "core/engine/providers/call_settings.h"
#include "core/engine/providers/openai_style.h"
#include "core/engine/providers/provider_config.h"
#include "core/engine/providers/sse_chat_stream.h"

namespace zelo::engine::http {
class HttpStatusError;
}

namespace zelo::engine::providers {

class ProviderSettingsSource;
class RetrySleeper;

// What an adapter talks through; empty members take the running
// application's (libcurl, the settings manager, a sleeper that wakes on the
// stop event).
struct ProviderServices {
  std::shared_ptr<http::HttpTransport> transport;
  std::shared_ptr<ProviderSettingsSource> settings;
  std::shared_ptr<RetrySleeper> sleeper;

  ProviderServices with_defaults() const;
};

// Time-outs of a chat call (connecting, and every read) and of a listing.
inline constexpr long kChatTimeoutMs = 60000;
inline constexpr long kListingTimeoutMs = 20000;

class ProviderAdapter : public std::enable_shared_from_this<ProviderAdapter> {
 public:
  // `base_url` is the provider's API address (trailing slashes dropped).
  ProviderAdapter(QString provider_id, QString label, ProviderServices services, QString base_url);
  virtual ~ProviderAdapter();
  ProviderAdapter(const ProviderAdapter&) = delete;
  ProviderAdapter& operator=(const ProviderAdapter&) = delete;

  // "openai", "xai", ...: the name of the provider in model names.
  const QString& provider_id() const { return provider_id_; }
  // "OpenAI", "xAI", ...: the name in texts and log lines.
  const QString& label() const { return label_; }
  const QString& base_url() const { return base_url_; }

  virtual std::optional<QString> chat_text(const ModelMessages& messages, const QString& raw_model,
                                           const nlohmann::ordered_json& options, const common::StopEvent& stop);
  virtual std::unique_ptr<ChatStream> chat_stream(const ModelMessages& messages, const QString& raw_model,
                                                  const nlohmann::ordered_json& options, const common::StopEvent& stop);
  virtual QStringList list_models(const common::StopEvent* stop = nullptr) = 0;

  // "<Label> API key not set. Use + Add Models... → <Label> to save it."
  QString key_missing_text() const;
  // "<Label> API key not set."
  QString short_key_missing_text() const;

 protected:
  // A call ready to send: the request (sent again as is on a retry) and the
  // model it names.
  struct PreparedCall {
    http::HttpRequest request;
    QString model;
  };

  // Checks the set-up and builds the request; throws ProviderError.
  virtual PreparedCall prepare_call(const ModelMessages& messages, const QString& raw_model,
                                    const nlohmann::ordered_json& options, bool stream) = 0;
  // 4 for the providers that retry, else 1.
  virtual int max_attempts() const { return 1; }
  // The text of a whole reply (OpenAI style by default).
  virtual QString read_reply(const std::string& body) const;
  // The reader of a stream's events (OpenAI style by default).
  virtual std::unique_ptr<SseEventInterpreter> make_interpreter() const;
  // An error answer of a chat call: the API error text by default.
  [[noreturn]] virtual void raise_status_error(const http::HttpStatusError& error, const PreparedCall& call);

  // The key lent for this run, else the saved key (trimmed); the key-missing
  // text when there is none.
  QString effective_key() const;
  // The saved key only (trimmed); the short key-missing text when none.
  QString saved_key() const;
  ProviderConfig config() const;
  // Output limit (with the setting ai_max_tokens), temperature, stop.
  CallSettings call_settings(const nlohmann::ordered_json& options, double default_temperature = 0.1) const;
  // A POST of the JSON body to `url` with the chat time-outs; streams ask for
  // "text/event-stream".
  http::HttpRequest post_json(const std::string& url, const nlohmann::ordered_json& body, bool stream) const;
  // post_json() with "Authorization: Bearer <key>".
  http::HttpRequest post_bearer(const std::string& url, const nlohmann::ordered_json& body, bool stream,
                                const QString& key) const;
  // The plain OpenAI-style call: the effective key, the model part trimmed
  // (else `default_model`), the call settings, the messages mapped, the body
  // with `max_tokens`, POSTed to `path` with the bearer key.
  PreparedCall plain_openai_call(const char* path, const ModelMessages& messages, const QString& raw_model,
                                 const QString& default_model, ImageHandling images,
                                 const nlohmann::ordered_json& options, bool stream) const;
  // A listing: GET with the listing time-outs, no retry; the parsed body
  // (an empty object when `stop` ended it).
  nlohmann::ordered_json fetch_listing(http::HttpRequest request, const common::StopEvent* stop) const;
  // GET `path` with "Authorization: Bearer <saved key>" and `extra`
  // headers; the ids of the listing.
  QStringList list_with_bearer(const char* path, const common::StopEvent* stop,
                               const http::HttpHeaderList& extra = {}) const;
  // Throws http::HttpStatusError with "<Label> API error (<status>): <body>".
  [[noreturn]] void throw_api_error(const http::HttpStatusError& error) const;

  std::string url(const char* path) const;

  ProviderServices services_;

 private:
  std::unique_ptr<http::HttpStream> open_call(const PreparedCall& call, const common::StopEvent& stop);
  double backoff_factor() const;

  QString provider_id_;
  QString label_;
  QString base_url_;
};

// The ids of a listing: when the body is an object whose `data` is a list,
// the `id` of every member that is an object with a non-empty text `id`, in
// order; anything else gives none.
QStringList _extract_model_ids(const nlohmann::ordered_json& listing);

// "Bearer <key>".
std::string bearer(const QString& key);

}  // namespace zelo::engine::providers
