#pragma once
// HttpTransport over libcurl. Each request gets its own easy handle driven by
// its own multi handle on the caller's thread: the caller's pulls run
// curl_multi_perform and then wait on the socket in short slices, so the
// stop event is seen within one slice and the idle time-out is measured from
// the last received byte. Nothing is pooled: every request opens a new
// connection, and destroying the stream closes it.
#include <chrono>

#include "core/engine/http/http_transport.h"

namespace zelo::engine::http {

class CurlTransport final : public HttpTransport {
 public:
  // `poll_slice` bounds how long one wait on the socket lasts, and so how
  // long a stop takes to be seen.
  explicit CurlTransport(std::chrono::milliseconds poll_slice = std::chrono::milliseconds(50));

  std::unique_ptr<HttpStream> open(const HttpRequest& request, const common::StopEvent* stop = nullptr) override;

 private:
  std::chrono::milliseconds poll_slice_;
};

}  // namespace zelo::engine::http
