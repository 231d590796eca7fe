#include "core/engine/http/http_transport.h"

#include <curl/curl.h>

#include <atomic>
#include <cctype>

#include "core/engine/http/curl_transport.h"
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

std::shared_ptr<HttpTransport> default_http_transport() {
  return services::current().http_transport.get([] { return std::make_shared<CurlTransport>(); });
}

void restrict_to_loopback(bool on) { g_loopback_only = on; }
bool restricted_to_loopback() { return g_loopback_only; }

bool is_loopback_url(const std::string& url) {
  CURLU* handle = curl_url();
  if (!handle) return false;
  std::string host;
  if (curl_url_set(handle, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK) {
    char* part = nullptr;
    if (curl_url_get(handle, CURLUPART_HOST, &part, 0) == CURLUE_OK && part) host = part;
    curl_free(part);
  }
  curl_url_cleanup(handle);
  for (char& c : host) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (host == "localhost" || host == "[::1]") return true;
  // 127.0.0.0/8 written as a dotted quad.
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

}  // namespace zelo::engine::http
