#pragma once
// A response being received: status and headers are known, the body is
// pulled piece by piece on the caller's thread. Destroying the stream closes
// its connection.
#include <string>

#include "core/engine/http/http_headers.h"

namespace zelo::engine::http {

class HttpStream {
 public:
  virtual ~HttpStream() = default;

  // 0 when the stream was stopped before the status arrived.
  virtual int status() const = 0;
  virtual const HttpHeaders& headers() const = 0;

  // Appends the next received bytes to `out` and returns true; returns false
  // at the end of the body or once the stop event ended the transfer.
  // Throws NetworkError when the connection fails, goes silent longer than
  // the request's idle time-out, or the body passes its size limit. Bytes
  // received before a failure are handed out first.
  virtual bool read(std::string& out) = 0;

  // True once the stop event ended the transfer (read() then returns false).
  virtual bool stopped() const = 0;

  // Reads the rest of the body; stops early when the stream is stopped.
  std::string read_all();
};

}  // namespace zelo::engine::http
