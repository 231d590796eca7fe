#pragma once
// A whole response: status, headers and body.
#include <optional>
#include <string>

#include "core/engine/http/http_headers.h"

namespace zelo::engine::http {

struct HttpResponse {
  int status = 0;
  HttpHeaders headers;
  std::string body;
  // True when the stop event ended the transfer; the body is then partial.
  bool stopped = false;

  bool ok() const { return status >= 200 && status < 300; }
  std::optional<double> retry_after() const {
    const auto value = headers.get("Retry-After");
    return value ? parse_retry_after(*value) : std::nullopt;
  }
};

}  // namespace zelo::engine::http
