#pragma once
// One HTTP request as the transport sends it.
#include <string>
#include <utility>
#include <vector>

namespace zelo::engine::http {

// Request headers, sent in this order; names as written.
using HttpHeaderList = std::vector<std::pair<std::string, std::string>>;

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
  // Bodies larger than this fail the transfer; 0 means no limit.
  size_t max_body_bytes = 0;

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
