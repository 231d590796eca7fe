#pragma once
// The project's HTTP client interface. Every call runs on the caller's
// thread and blocks it; the optional stop event ends a transfer promptly.
// Tests substitute a fake that replays canned bytes.
#include <memory>

#include "core/common/stop_event.h"
#include "core/engine/http/http_request.h"
#include "core/engine/http/http_response.h"
#include "core/engine/http/http_stream.h"
#include "core/services/slot_key.h"

namespace zelo::engine::http {

class HttpTransport {
 public:
  virtual ~HttpTransport() = default;

  // Sends the request and waits for the status line and headers. Throws
  // NetworkError when no answer comes. When the stop event is set first, the
  // returned stream is already stopped (status 0).
  virtual std::unique_ptr<HttpStream> open(const HttpRequest& request, const common::StopEvent* stop = nullptr) = 0;

  // open() and the whole body. Error statuses are returned, not thrown.
  HttpResponse send(const HttpRequest& request, const common::StopEvent* stop = nullptr);
};

// The slot of the process-wide HTTP transport in the application services.
extern const services::SlotKey<HttpTransport> kHttpTransportSlot;

// The process-wide transport, as chosen by the composition root (libcurl, in
// the application).
std::shared_ptr<HttpTransport> default_http_transport();

// Test runs turn this on at start: every transport then refuses, before
// anything is resolved or sent, a request whose host is not a loopback
// address (127.0.0.0/8, ::1, localhost), so that no test can reach a real
// service through a default address. Off in the application.
void restrict_to_loopback(bool on);
bool restricted_to_loopback();
// True when the URL's host is a loopback address; false for anything that
// does not parse.
bool is_loopback_url(const std::string& url);
// True when the request can only reach this machine: its URL's host is a
// loopback address, or the request pins that host and port to loopback
// addresses only (so no name is resolved).
bool stays_on_loopback(const HttpRequest& request);

}  // namespace zelo::engine::http
