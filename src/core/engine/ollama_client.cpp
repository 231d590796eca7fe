/*
 * Builds requests for /api/tags and /api/chat, sends them over an injected HTTP transport and
 * turns the answers into model names, a whole JSON reply or a stream of chunks. The base address
 * is read once per call, so the URL and the text of a connection failure name the same server. A
 * streamed chat first just stores its request; the first next() opens the connection, and later
 * calls read on line by line. A refused call ends in raise_ollama_status_error on each of these
 * roads, while a stop shows as an empty result.
 */
#include "core/engine/ollama_client.h"

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <stdexcept>

#include "core/common/held_secrets.h"
#include "core/common/text_utils.h"
#include "core/config/settings_access.h"
#include "core/engine/http/http_status_error.h"
#include "core/engine/http/line_reader.h"
#include "core/engine/http/network_error.h"

namespace zelo::engine {

using nlohmann::ordered_json;

namespace {

// Text of nothing but spaces gives an empty string, since b then meets e; "  a b " gives b = 2 and
// e = 5, so "a b". The casts to unsigned char are needed because std::isspace is undefined for the
// negative values that UTF-8 bytes take where char is signed.
std::string trim_ascii(const std::string& s) {
  size_t b = 0;
  size_t e = s.size();
  while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
  while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
  return s.substr(b, e - b);
}

// Connection failures name the server; failures after connecting keep the
// transport's own text.
[[noreturn]] void rethrow_network(const http::NetworkError& e, const QString& base_url) {
  if (!e.connected()) {
    // The rebuilt error takes over the time-out flag and the code, so callers that sort failures
    // by them can go on doing so.
    throw http::NetworkError("Cannot connect to the local model server at " + common::to_utf8(base_url) + ": " +
                                 e.what(),
                             false, e.timed_out(), e.code());
  }
  throw e;
}

// One /api/chat request that is opened late. Until start() has run, http_ is null; afterwards
// either reader_ is set or ended_ is true. A failed connection, an error answer, an undecodable
// line and an error record set ended_ before they throw, so each is thrown once and the next call
// gives nothing.
class OllamaChatStream final : public ChatStream {
 public:
  OllamaChatStream(std::shared_ptr<http::HttpTransport> transport, http::HttpRequest request, QString base_url,
                   const common::StopEvent* stop)
      : transport_(std::move(transport)), request_(std::move(request)), base_url_(std::move(base_url)), stop_(stop) {}

  std::optional<ChatStreamChunk> next() override {
    if (ended_) return std::nullopt;
    if (!http_) start();
    // start() ends the stream itself when the stop event came during the opening; reader_ is null
    // then and the loop below would dereference it.
    if (ended_) return std::nullopt;
    while (auto line = reader_->next_line()) {
      if (trim_ascii(*line).empty()) continue;
      // With exceptions switched off, a bad line comes back as a discarded value, so the error can
      // quote the line.
      ordered_json record = ordered_json::parse(*line, nullptr, false);
      if (record.is_discarded()) {
        ended_ = true;
        throw std::runtime_error("Invalid JSON in the local model server's stream: " +
                                 common::to_utf8(common::quoted_prefix(*line, 200)));
      }
      if (record.is_object()) {
        // An "error" of null counts as no error. A value that is not a string is shown as its
        // JSON: {"error":{"code":5}} throws the text {"code":5}.
        if (const auto err = record.find("error"); err != record.end() && !err->is_null()) {
          ended_ = true;
          throw std::runtime_error(err->is_string() ? err->get<std::string>() : err->dump());
        }
      }
      return ChatStreamChunk::from_json(record);
    }
    finish();
    return std::nullopt;
  }

 private:
  void start() {
    try {
      http_ = transport_->open(request_, stop_);
    } catch (const http::NetworkError& e) {
      ended_ = true;
      rethrow_network(e, base_url_);
    }
    // Tested before the status, so that a call the caller ended is not reported as a refused one.
    if (http_->stopped()) {
      finish();
      return;
    }
    if (http_->status() < 200 || http_->status() >= 300) {
      ended_ = true;
      // Body, header and status are taken out before the reset below frees the stream they come
      // from.
      const std::string body = http_->read_all();
      const auto retry = http_->headers().get("Retry-After");
      const int status = http_->status();
      http_.reset();
      raise_ollama_status_error(status, body, retry ? http::parse_retry_after(*retry) : std::nullopt);
    }
    reader_ = std::make_unique<http::LineReader>(http_.get());
  }

  void finish() {
    ended_ = true;
    // The reader holds a raw pointer to the stream, so it goes first. The members are declared in
    // the order that gives the destructor the same sequence.
    reader_.reset();
    http_.reset();  // closes the connection
  }

  std::shared_ptr<http::HttpTransport> transport_;
  http::HttpRequest request_;
  QString base_url_;
  // Not owned. It is handed to the transport at the first next(), so it must outlive this stream,
  // not just the call that made it.
  const common::StopEvent* stop_;
  std::unique_ptr<http::HttpStream> http_;
  std::unique_ptr<http::LineReader> reader_;
  bool ended_ = false;
};

}  // namespace

// Status 404 with {"error":"no such model"} gives "no such model (status code: 404)". A body
// without an "error" is used as trimmed text, and the exception also carries the body unchanged.
void raise_ollama_status_error(int status, const std::string& body, const std::optional<double>& retry_after) {
  std::string text;
  const ordered_json parsed = ordered_json::parse(body, nullptr, false);
  if (parsed.is_object() && parsed.contains("error")) {
    const auto& err = parsed["error"];
    text = err.is_string() ? err.get<std::string>() : err.dump();
  } else {
    text = trim_ascii(body);
  }
  // An empty body with status 502 gives "HTTP 502 (status code: 502)".
  if (text.empty()) text = "HTTP " + std::to_string(status);
  throw http::HttpStatusError(text + " (status code: " + std::to_string(status) + ")", status, body, retry_after);
}

// An empty address stays empty as the mark for a lookup at each request; normalize_host would turn
// it into the default, and the settings would not be asked.
OllamaClient::OllamaClient(std::shared_ptr<http::HttpTransport> transport, const QString& base_url)
    : transport_(std::move(transport)), base_url_(base_url.isEmpty() ? QString() : normalize_host(base_url)) {}

QString OllamaClient::normalize_host(const QString& host_in) {
  QString host = host_in.trimmed();
  if (host.isEmpty()) return QString::fromLatin1(kDefaultBaseUrl);
  if (!host.contains(QLatin1String("://"))) {
    // Split off any path, then see whether the authority names a port.
    const qsizetype slash = host.indexOf('/');
    const QString authority = slash < 0 ? host : host.left(slash);
    const QString rest = slash < 0 ? QString() : host.mid(slash);
    // The colons inside a bracketed IPv6 address are no port mark: "[::1]" gets the default port,
    // "[::1]:8080" keeps its own.
    const bool has_port = authority.startsWith('[') ? authority.contains(QLatin1String("]:")) : authority.contains(':');
    host = QStringLiteral("http://") + authority + (has_port ? QString() : QStringLiteral(":%1").arg(kDefaultPort)) +
           rest;
  }
  while (host.size() > 1 && host.endsWith('/')) host.chop(1);
  return host;
}

QString OllamaClient::resolve_base_url() {
  if (const auto env = address_from_environment()) return normalize_host(*env);
  return base_url_for(config::get_setting_string("ollama_host", QStringLiteral("127.0.0.1")),
                      config::get_setting_int("ollama_port", kDefaultPort));
}

std::optional<QString> OllamaClient::address_from_environment() {
  const QString env = qEnvironmentVariable("OLLAMA_HOST").trimmed();
  if (env.isEmpty()) return std::nullopt;
  return env;
}

QString OllamaClient::base_url_for(const QString& host_in, int64_t port) {
  const QString host = host_in.trimmed();
  if (host.isEmpty()) return QString::fromLatin1(kDefaultBaseUrl);
  if (host.contains(QLatin1String("://"))) return normalize_host(host);
  const bool has_port = host.startsWith('[') ? host.contains(QLatin1String("]:")) : host.contains(':');
  if (has_port || port <= 0 || port > 65535) return normalize_host(host);
  return normalize_host(host + QStringLiteral(":%1").arg(port));
}

std::string OllamaClient::chat_body(const QString& model, const ModelMessages& messages, const ordered_json& options,
                                    bool stream) {
  ordered_json body = ordered_json::object();
  body["model"] = common::to_utf8(model);
  body["messages"] = messages_to_json(messages);
  body["stream"] = stream;
  // Null or empty options are left out of the body altogether.
  if (options.is_object() && !options.empty()) body["options"] = options;
  return body.dump();
}

QStringList OllamaClient::model_names(const common::StopEvent* stop) const {
  const QString base = base_url();
  http::HttpRequest request = http::HttpRequest::get(common::to_utf8(base) + "/api/tags");
  request.connect_timeout_ms = connect_timeout_ms;
  request.idle_timeout_ms = list_idle_timeout_ms;
  http::HttpResponse response;
  try {
    response = transport_->send(request, stop);
  } catch (const http::NetworkError& e) {
    rethrow_network(e, base);
  }
  // A stopped call is sorted out before ok() is asked, so it gives an empty list and no status
  // error.
  if (response.stopped) return {};
  if (!response.ok()) raise_ollama_status_error(response.status, response.body, response.retry_after());
  const ordered_json parsed = ordered_json::parse(response.body, nullptr, false);
  if (!parsed.is_object()) throw std::runtime_error("Invalid model list from the local model server");
  QStringList names;
  const auto models = parsed.find("models");
  // An object without a "models" array counts as no models, whereas a body that is no object is an
  // error.
  if (models == parsed.end() || !models->is_array()) return names;
  for (const auto& record : *models) {
    if (!record.is_object()) continue;
    // The break keeps a record with both keys from being listed twice. A "model" that is not a
    // string falls through to "name"; a record with neither is left out.
    for (const char* key : {"model", "name"}) {
      const auto it = record.find(key);
      if (it != record.end() && it->is_string()) {
        names << common::from_utf8(it->get_ref<const std::string&>());
        break;
      }
    }
  }
  return names;
}

std::optional<ordered_json> OllamaClient::chat(const QString& model, const ModelMessages& messages,
                                               const ordered_json& options, const common::StopEvent* stop) const {
  const QString base = base_url();
  http::HttpRequest request =
      http::HttpRequest::post_json(common::to_utf8(base) + "/api/chat", chat_body(model, messages, options, false));
  request.connect_timeout_ms = connect_timeout_ms;
  request.idle_timeout_ms = chat_idle_timeout_ms;
  http::HttpResponse response;
  try {
    response = transport_->send(request, stop);
  } catch (const http::NetworkError& e) {
    rethrow_network(e, base);
  }
  if (response.stopped) return std::nullopt;
  if (!response.ok()) raise_ollama_status_error(response.status, response.body, response.retry_after());
  ordered_json parsed = ordered_json::parse(response.body, nullptr, false);
  if (parsed.is_discarded()) throw std::runtime_error("Invalid JSON reply from the local model server");
  if (parsed.is_object()) {
    // A success status can still come with an "error" in the body, so the record is checked as
    // well.
    if (const auto err = parsed.find("error"); err != parsed.end() && !err->is_null()) {
      throw std::runtime_error(err->is_string() ? err->get<std::string>() : err->dump());
    }
  }
  return parsed;
}

std::unique_ptr<ChatStream> OllamaClient::chat_stream(const QString& model, const ModelMessages& messages,
                                                      const ordered_json& options,
                                                      const common::StopEvent* stop) const {
  const QString base = base_url();
  http::HttpRequest request =
      http::HttpRequest::post_json(common::to_utf8(base) + "/api/chat", chat_body(model, messages, options, true));
  request.connect_timeout_ms = connect_timeout_ms;
  request.idle_timeout_ms = chat_idle_timeout_ms;
  // The stream shares the transport and keeps no reference to this client, so it may outlive it.
  // Address and time-outs are fixed here, before the first next().
  return std::make_unique<OllamaChatStream>(transport_, std::move(request), base, stop);
}

}  // namespace zelo::engine
