/*
 * Reads a streamed answer into a complete response, holds the slot of the process-wide transport,
 * and decides whether a request stays on this machine. Both loopback checks take the host from
 * parse_url(), and text it cannot parse counts as not loopback. The restriction flag is only
 * stored and reported here; send() does not consult it.
 */
#include "core/engine/http/http_transport.h"

#include <atomic>
#include <cctype>

#include "core/engine/http/url_parts.h"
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
  // Asked after the body, since a stop may come while read_all() is still pulling.
  response.stopped = stream->stopped();
  return response;
}

constinit const services::SlotKey<HttpTransport> kHttpTransportSlot{"the HTTP transport"};

std::shared_ptr<HttpTransport> default_http_transport() { return services::current().get(kHttpTransportSlot); }

void restrict_to_loopback(bool on) { g_loopback_only = on; }
bool restricted_to_loopback() { return g_loopback_only; }

bool is_loopback_url(const std::string& url) {
  const auto parsed = parse_url(url);
  return parsed && is_loopback_host(parsed->host);
}

bool stays_on_loopback(const HttpRequest& request) {
  const auto parsed = parse_url(request.url);
  if (!parsed) return false;
  if (is_loopback_host(parsed->host)) return true;
  const auto& pin = request.pin;
  if (!pin || pin->addresses.empty() || pin->port != parsed->port) return false;
  // parse_url() lowers its host, so the pin's host is lowered to match.
  std::string pinned_host = pin->host;
  for (char& c : pinned_host) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (pinned_host != parsed->host) return false;
  for (const auto& address : pin->addresses) {
    // "localhost" is a name that would still need resolving, so a pin must give numeric addresses.
    if (address == "localhost" || !is_loopback_host(address)) return false;
  }
  return true;
}

}  // namespace zelo::engine::http
