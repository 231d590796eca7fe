#include "core/engine/http/http_transport.h"

#include <curl/curl.h>

#include <atomic>
#include <cctype>
#include <cstdlib>
#include <optional>

#include "core/services/app_services.h"

namespace zelo::engine::http {

namespace {
std::atomic<bool> g_loopback_only{false};
}  // namespace

HttpResponse HttpTransport::send(const HttpRequest& request, const common::StopEvent* stop) {
  HttpResponse response;
  auto stream = open(request, stop);
  response.status = stream->status();
  response.headers = stream->headers();
  response.body = stream->read_all();
  response.stopped = stream->stopped();
  return response;
}

constinit const services::SlotKey<HttpTransport> kHttpTransportSlot{"the HTTP transport"};

std::shared_ptr<HttpTransport> default_http_transport() { return services::current().get(kHttpTransportSlot); }

void restrict_to_loopback(bool on) { g_loopback_only = on; }
bool restricted_to_loopback() { return g_loopback_only; }

namespace {

struct UrlHostPort {
  std::string host;  // lower case, IPv6 without brackets
  int port = 0;
};

std::optional<UrlHostPort> host_and_port(const std::string& url) {
  CURLU* handle = curl_url();
  if (!handle) return std::nullopt;
  std::optional<UrlHostPort> out;
  if (curl_url_set(handle, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK) {
    char* host = nullptr;
    char* port = nullptr;
    if (curl_url_get(handle, CURLUPART_HOST, &host, 0) == CURLUE_OK && host &&
        curl_url_get(handle, CURLUPART_PORT, &port, CURLU_DEFAULT_PORT) == CURLUE_OK && port) {
      UrlHostPort parsed;
      parsed.host = host;
      parsed.port = std::atoi(port);
      for (char& c : parsed.host) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      if (parsed.host.size() >= 2 && parsed.host.front() == '[' && parsed.host.back() == ']') {
        parsed.host = parsed.host.substr(1, parsed.host.size() - 2);
      }
      out = parsed;
    }
    curl_free(host);
    curl_free(port);
  }
  curl_url_cleanup(handle);
  return out;
}

// localhost, ::1, or 127.0.0.0/8 written as a dotted quad.
bool is_loopback_host(const std::string& host) {
  if (host == "localhost" || host == "::1") return true;
  if (host.rfind("127.", 0) != 0) return false;
  int dots = 0;
  for (char c : host) {
    if (c == '.') {
      ++dots;
    } else if (!std::isdigit(static_cast<unsigned char>(c))) {
      return false;
    }
  }
  return dots == 3;
}

}  // namespace

bool is_loopback_url(const std::string& url) {
  const auto parsed = host_and_port(url);
  return parsed && is_loopback_host(parsed->host);
}

bool stays_on_loopback(const HttpRequest& request) {
  const auto parsed = host_and_port(request.url);
  if (!parsed) return false;
  if (is_loopback_host(parsed->host)) return true;
  const auto& pin = request.pin;
  if (!pin || pin->addresses.empty() || pin->port != parsed->port) return false;
  std::string pinned_host = pin->host;
  for (char& c : pinned_host) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (pinned_host != parsed->host) return false;
  for (const auto& address : pin->addresses) {
    if (address == "localhost" || !is_loopback_host(address)) return false;
  }
  return true;
}

}  // namespace zelo::engine::http
