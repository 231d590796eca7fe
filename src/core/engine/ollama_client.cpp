#include "core/engine/ollama_client.h"

#include <cstdlib>
#include <stdexcept>

#include "core/config/settings_access.h"
#include "core/engine/http/http_status_error.h"
#include "core/engine/http/line_reader.h"
#include "core/engine/http/network_error.h"

namespace zelo::engine {

using nlohmann::ordered_json;

namespace {

std::string trim_ascii(const std::string& s) {
  size_t b = 0;
  size_t e = s.size();
  while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
  while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
  return s.substr(b, e - b);
}

// The messages in the server's form: role, content, and images when given.
ordered_json wire_messages(const ordered_json& messages) {
  ordered_json out = ordered_json::array();
  if (!messages.is_array()) return out;
  for (const auto& m : messages) {
    ordered_json w = ordered_json::object();
    if (!m.is_object()) continue;
    w["role"] = m.value("role", std::string());
    const auto content = m.find("content");
    w["content"] = (content != m.end() && content->is_string()) ? *content : ordered_json(std::string());
    if (const auto images = m.find("images"); images != m.end() && images->is_array() && !images->empty()) {
      w["images"] = *images;
    }
    out.push_back(std::move(w));
  }
  return out;
}

// Connection failures name the server; failures after connecting keep the
// transport's own text.
[[noreturn]] void rethrow_network(const http::NetworkError& e, const std::string& base_url) {
  if (!e.connected()) {
    throw http::NetworkError("Cannot connect to the local model server at " + base_url + ": " + e.what(), false,
                             e.timed_out(), e.code());
  }
  throw e;
}

class OllamaChatStream final : public ChatStream {
 public:
  OllamaChatStream(std::shared_ptr<http::HttpTransport> transport, http::HttpRequest request, std::string base_url,
                   const common::StopEvent* stop)
      : transport_(std::move(transport)), request_(std::move(request)), base_url_(std::move(base_url)), stop_(stop) {}

  std::optional<ChatStreamChunk> next() override {
    if (ended_) return std::nullopt;
    if (!http_) start();
    if (ended_) return std::nullopt;
    while (auto line = reader_->next_line()) {
      if (trim_ascii(*line).empty()) continue;
      ordered_json record = ordered_json::parse(*line, nullptr, false);
      if (record.is_discarded()) {
        ended_ = true;
        throw std::runtime_error("Invalid JSON in the local model server's stream: " + line->substr(0, 200));
      }
      if (record.is_object()) {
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
    if (http_->stopped()) {
      finish();
      return;
    }
    if (http_->status() < 200 || http_->status() >= 300) {
      ended_ = true;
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
    reader_.reset();
    http_.reset();  // closes the connection
  }

  std::shared_ptr<http::HttpTransport> transport_;
  http::HttpRequest request_;
  std::string base_url_;
  const common::StopEvent* stop_;
  std::unique_ptr<http::HttpStream> http_;
  std::unique_ptr<http::LineReader> reader_;
  bool ended_ = false;
};

}  // namespace

void raise_ollama_status_error(int status, const std::string& body, const std::optional<double>& retry_after) {
  std::string text;
  const ordered_json parsed = ordered_json::parse(body, nullptr, false);
  if (parsed.is_object() && parsed.contains("error")) {
    const auto& err = parsed["error"];
    text = err.is_string() ? err.get<std::string>() : err.dump();
  } else {
    text = trim_ascii(body);
  }
  if (text.empty()) text = "HTTP " + std::to_string(status);
  throw http::HttpStatusError(text + " (status code: " + std::to_string(status) + ")", status, body, retry_after);
}

OllamaClient::OllamaClient(std::shared_ptr<http::HttpTransport> transport, std::string base_url)
    : transport_(std::move(transport)), base_url_(base_url.empty() ? resolve_base_url() : normalize_host(base_url)) {}

std::string OllamaClient::normalize_host(const std::string& host_in) {
  std::string host = trim_ascii(host_in);
  if (host.empty()) return kDefaultBaseUrl;
  const auto scheme_end = host.find("://");
  if (scheme_end == std::string::npos) {
    // Split off any path, then see whether the authority names a port.
    const auto slash = host.find('/');
    const std::string authority = host.substr(0, slash);
    const std::string rest = slash == std::string::npos ? std::string() : host.substr(slash);
    bool has_port = false;
    if (!authority.empty() && authority.front() == '[') {
      has_port = authority.find("]:") != std::string::npos;
    } else {
      has_port = authority.find(':') != std::string::npos;
    }
    host = "http://" + authority + (has_port ? "" : ":" + std::to_string(kDefaultPort)) + rest;
  }
  while (host.size() > 1 && host.back() == '/') host.pop_back();
  return host;
}

std::string OllamaClient::resolve_base_url() {
  if (const char* env = std::getenv("OLLAMA_HOST"); env && *env && !trim_ascii(env).empty()) {
    return normalize_host(env);
  }
  const std::string host =
      trim_ascii(config::get_setting_string("ollama_host", QStringLiteral("127.0.0.1")).toStdString());
  if (host.empty()) return kDefaultBaseUrl;
  if (host.find("://") != std::string::npos) return normalize_host(host);
  const int64_t port = config::get_setting_int("ollama_port", kDefaultPort);
  const bool bracketed = !host.empty() && host.front() == '[';
  const bool has_port = bracketed ? host.find("]:") != std::string::npos : host.find(':') != std::string::npos;
  if (has_port || port <= 0 || port > 65535) return normalize_host(host);
  return normalize_host(host + ":" + std::to_string(port));
}

std::string OllamaClient::chat_body(const std::string& model, const ordered_json& messages,
                                    const ordered_json& options, bool stream) {
  ordered_json body = ordered_json::object();
  body["model"] = model;
  body["messages"] = wire_messages(messages);
  body["stream"] = stream;
  if (options.is_object() && !options.empty()) body["options"] = options;
  return body.dump();
}

ordered_json OllamaClient::list(const common::StopEvent* stop) const {
  http::HttpRequest request = http::HttpRequest::get(base_url_ + "/api/tags");
  request.connect_timeout_ms = connect_timeout_ms;
  request.idle_timeout_ms = list_idle_timeout_ms;
  http::HttpResponse response;
  try {
    response = transport_->send(request, stop);
  } catch (const http::NetworkError& e) {
    rethrow_network(e, base_url_);
  }
  if (response.stopped) return ordered_json::array();
  if (!response.ok()) raise_ollama_status_error(response.status, response.body, response.retry_after());
  const ordered_json parsed = ordered_json::parse(response.body, nullptr, false);
  if (!parsed.is_object()) throw std::runtime_error("Invalid model list from the local model server");
  const auto models = parsed.find("models");
  if (models == parsed.end() || !models->is_array()) return ordered_json::array();
  return *models;
}

ordered_json OllamaClient::chat(const std::string& model, const ordered_json& messages, const ordered_json& options,
                                const common::StopEvent* stop) const {
  http::HttpRequest request = http::HttpRequest::post_json(base_url_ + "/api/chat", chat_body(model, messages, options, false));
  request.connect_timeout_ms = connect_timeout_ms;
  request.idle_timeout_ms = chat_idle_timeout_ms;
  http::HttpResponse response;
  try {
    response = transport_->send(request, stop);
  } catch (const http::NetworkError& e) {
    rethrow_network(e, base_url_);
  }
  if (response.stopped) throw std::runtime_error("Request stopped");
  if (!response.ok()) raise_ollama_status_error(response.status, response.body, response.retry_after());
  ordered_json parsed = ordered_json::parse(response.body, nullptr, false);
  if (parsed.is_discarded()) throw std::runtime_error("Invalid JSON reply from the local model server");
  if (parsed.is_object()) {
    if (const auto err = parsed.find("error"); err != parsed.end() && !err->is_null()) {
      throw std::runtime_error(err->is_string() ? err->get<std::string>() : err->dump());
    }
  }
  return parsed;
}

std::unique_ptr<ChatStream> OllamaClient::chat_stream(const std::string& model, const ordered_json& messages,
                                                      const ordered_json& options,
                                                      const common::StopEvent* stop) const {
  http::HttpRequest request = http::HttpRequest::post_json(base_url_ + "/api/chat", chat_body(model, messages, options, true));
  request.connect_timeout_ms = connect_timeout_ms;
  request.idle_timeout_ms = chat_idle_timeout_ms;
  return std::make_unique<OllamaChatStream>(transport_, std::move(request), base_url_, stop);
}

}  // namespace zelo::engine
