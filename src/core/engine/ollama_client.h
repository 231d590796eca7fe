#pragma once
// The client of the local model server (Ollama's REST API): the installed
// models (GET /api/tags) and chat (POST /api/chat), whole or streamed as
// newline-delimited JSON records.
//
// Every call runs on the caller's thread; the optional stop event ends any
// wait (connecting, the first byte, the body) within one poll slice.
// Failures are thrown (NetworkError, HttpStatusError with the status and
// Retry-After, std::runtime_error for a body that is not what the API
// sends), so the status of a refused call is not lost on the way up.
//
// The server's address comes from the environment variable OLLAMA_HOST when
// it is set, else from the settings `ollama_host` and `ollama_port`; without
// either it is http://127.0.0.1:11434. A client built without an address
// looks it up again for every request, so an applied change of the
// settings takes effect at the next one.
#include <QString>
#include <QStringList>
#include <cstdint>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>

#include "core/common/stop_event.h"
#include "core/engine/chat_stream.h"
#include "core/engine/http/http_transport.h"
#include "core/engine/model_message.h"

namespace zelo::engine {

class OllamaClient {
 public:
  static constexpr const char* kDefaultBaseUrl = "http://127.0.0.1:11434";
  static constexpr int kDefaultPort = 11434;

  // An empty base address is resolved with resolve_base_url() at each
  // request.
  explicit OllamaClient(std::shared_ptr<http::HttpTransport> transport = http::default_http_transport(),
                        const QString& base_url = {});

  // OLLAMA_HOST, else the settings, else the default; normalised.
  static QString resolve_base_url();
  // The trimmed OLLAMA_HOST when it is set (it then decides the address).
  static std::optional<QString> address_from_environment();
  // The address the settings `ollama_host` and `ollama_port` give: a host
  // that names a scheme or a port keeps it; otherwise the port is added
  // when it is one (1 to 65535). Empty host: the default.
  static QString base_url_for(const QString& host, int64_t port);
  // "host", "host:port", "scheme://host[:port][/path]" into a base address:
  // http is assumed without a scheme, and port 11434 without a scheme and
  // port; trailing slashes are dropped; empty text gives the default.
  static QString normalize_host(const QString& host);

  // The address the next request goes to.
  QString base_url() const { return base_url_.isEmpty() ? resolve_base_url() : base_url_; }

  // The names of the installed models (GET /api/tags), in the server's
  // order: each record's "model", else its "name". Empty when the stop event
  // ended the call. Throws NetworkError or HttpStatusError.
  QStringList model_names(const common::StopEvent* stop = nullptr) const;

  // A whole reply: the server's record ({"message": {"content": ...}, ...}),
  // or nothing when the stop event ended the call first. Throws
  // NetworkError, HttpStatusError, or std::runtime_error for an answer that
  // is not JSON or carries an "error".
  std::optional<nlohmann::ordered_json> chat(const QString& model, const ModelMessages& messages,
                                             const nlohmann::ordered_json& options,
                                             const common::StopEvent* stop = nullptr) const;

  // A streamed reply. Nothing is sent until the first next(); failures of
  // the request, error answers, error records and undecodable lines are
  // thrown from next(). Setting `stop` ends the stream (next() gives
  // nothing) and closes the connection.
  std::unique_ptr<ChatStream> chat_stream(const QString& model, const ModelMessages& messages,
                                          const nlohmann::ordered_json& options,
                                          const common::StopEvent* stop = nullptr) const;

  // The request body of /api/chat (UTF-8 JSON).
  static std::string chat_body(const QString& model, const ModelMessages& messages,
                               const nlohmann::ordered_json& options, bool stream);

  // Time-outs, in milliseconds. Loading a model can keep the first byte of a
  // chat waiting for minutes; the stop event ends any wait.
  long connect_timeout_ms = 10000;
  long list_idle_timeout_ms = 30000;
  long chat_idle_timeout_ms = 600000;

 private:
  std::shared_ptr<http::HttpTransport> transport_;
  QString base_url_;  // empty: looked up at each request
};

// Turns an error answer of the server into the exception the callers see:
// the server's "error" text when its body holds one, else the status.
[[noreturn]] void raise_ollama_status_error(int status, const std::string& body,
                                            const std::optional<double>& retry_after);

}  // namespace zelo::engine
