#pragma once
// One HTTP request as the transport sends it.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace zelo::engine::http {

class CookieJar;

// Request headers, sent in this order; names as written.
using HttpHeaderList = std::vector<std::pair<std::string, std::string>>;

// Connections to `host`:`port` go to these numeric addresses instead of
// what name resolution would answer (IPv6 written without brackets).
struct HostPin {
  std::string host;
  int port = 0;
  std::vector<std::string> addresses;
};

// Called with the numeric address of each connection about to be opened; a
// returned text refuses that address (nothing is sent to it). When no
// address was accepted the request fails with BlockedAddressError carrying
// the text.
using ConnectCheck = std::function<std::optional<std::string>(const std::string& address)>;

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  HttpHeaderList headers;
  std::string body;
  // Time allowed to establish the connection (name resolution, TCP, TLS).
  long connect_timeout_ms = 10000;
  // Time allowed without a received byte once connected (waiting for the
  // answer, and between any two reads of the body).
  long idle_timeout_ms = 60000;
  // Bodies larger than this fail the transfer (ResponseTooLargeError); 0
  // means no limit.
  size_t max_body_bytes = 0;
  // The most body bytes taken from the connection at a time, and so the
  // most a body can pass its limit by; 0: the transport's default.
  size_t read_block_bytes = 0;
  // Proxies named in the environment are used unless this is set.
  bool ignore_proxy = false;
  std::optional<HostPin> pin;
  ConnectCheck connect_check;
  // Cookies received are kept here and sent with the requests that share
  // the jar; without one no cookie is kept or sent.
  std::shared_ptr<CookieJar> cookies;
  // Secrets the body carries (a token, a password) that no text made from
  // the answer may repeat. Keys in the credential headers and a password in
  // the URL count without being listed (request_secrets.h).
  std::vector<std::string> secrets;

  static HttpRequest get(std::string url) {
    HttpRequest r;
    r.url = std::move(url);
    return r;
  }
  static HttpRequest post_json(std::string url, std::string body) {
    HttpRequest r;
    r.method = "POST";
    r.url = std::move(url);
    r.body = std::move(body);
    r.headers.emplace_back("Content-Type", "application/json");
    return r;
  }
};

}  // namespace zelo::engine::http
