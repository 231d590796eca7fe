#pragma once
// The client of the local model server (Ollama's REST API): the installed
// models (GET /api/tags) and chat (POST /api/chat), whole or streamed as
// newline-delimited JSON records.
//
// The server's address comes from the environment variable OLLAMA_HOST when
// it is set, else from the settings `ollama_host` and `ollama_port`; without
// either it is http://127.0.0.1:11434.
#include <QString>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "core/common/stop_event.h"
#include "core/engine/chat_stream.h"
#include "core/engine/http/http_transport.h"

namespace zelo::engine {

class OllamaClient {
 public:
  static constexpr const char* kDefaultBaseUrl = "http://127.0.0.1:11434";
  static constexpr int kDefaultPort = 11434;

  // An empty base address is resolved with resolve_base_url().
  explicit OllamaClient(std::shared_ptr<http::HttpTransport> transport = http::default_http_transport(),
                        std::string base_url = {});

  // OLLAMA_HOST, else the settings, else the default; normalised.
  static std::string resolve_base_url();
  // "host", "host:port", "scheme://host[:port][/path]" into a base address:
  // http is assumed without a scheme, and port 11434 without a scheme and
  // port; trailing slashes are dropped; empty text gives the default.
  static std::string normalize_host(const std::string& host);

  const std::string& base_url() const { return base_url_; }

  // The server's model records ("models" of /api/tags), in its order.
  // Throws NetworkError or HttpStatusError.
  nlohmann::ordered_json list(const common::StopEvent* stop = nullptr) const;

  // A whole reply: the server's record ({"message": {"content": ...}, ...}).
  // Throws NetworkError, HttpStatusError, or std::runtime_error for an
  // answer that is not JSON.
  nlohmann::ordered_json chat(const std::string& model, const nlohmann::ordered_json& messages,
                              const nlohmann::ordered_json& options, const common::StopEvent* stop = nullptr) const;

  // A streamed reply. Nothing is sent until the first next(); failures of
  // the request, error answers, error records and undecodable lines are
  // thrown from next(). Setting `stop` ends the stream (next() gives
  // nothing) and closes the connection.
  std::unique_ptr<ChatStream> chat_stream(const std::string& model, const nlohmann::ordered_json& messages,
                                          const nlohmann::ordered_json& options,
                                          const common::StopEvent* stop = nullptr) const;

  // The request body of /api/chat.
  static std::string chat_body(const std::string& model, const nlohmann::ordered_json& messages,
                               const nlohmann::ordered_json& options, bool stream);

  // Time-outs, in milliseconds. Loading a model can keep the first byte of a
  // chat waiting for minutes; the stop event ends any wait.
  long connect_timeout_ms = 10000;
  long list_idle_timeout_ms = 30000;
  long chat_idle_timeout_ms = 600000;

 private:
  std::shared_ptr<http::HttpTransport> transport_;
  std::string base_url_;
};

// Turns an error answer of the server into the exception the callers see:
// the server's "error" text when its body holds one, else the status.
[[noreturn]] void raise_ollama_status_error(int status, const std::string& body,
                                            const std::optional<double>& retry_after);

}  // namespace zelo::engine
