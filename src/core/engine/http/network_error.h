#pragma once
// A transfer that failed below HTTP: the request never reached a server, or
// the connection broke or went silent after it was made.
#include <cstddef>
#include <stdexcept>
#include <string>

namespace zelo::engine::http {

class NetworkError : public std::runtime_error {
 public:
  NetworkError(const std::string& text, bool connected, bool timed_out = false, int code = 0, bool permanent = false)
      : std::runtime_error(text), connected_(connected), timed_out_(timed_out), code_(code), permanent_(permanent) {}

  // False: no connection was made (name resolution, refused connection, TLS
  // failure, connect time-out), so the request was certainly not delivered
  // and may be sent again. True: the failure came after connecting.
  bool connected() const { return connected_; }
  bool timed_out() const { return timed_out_; }
  // The transport's own failure code (libcurl's), 0 when none applies.
  int code() const { return code_; }
  // True when sending the same request again cannot succeed: a scheme the
  // client does not speak, an address it cannot parse, a host this run may
  // not reach. Nothing was sent.
  bool permanent() const { return permanent_; }

 private:
  bool connected_;
  bool timed_out_;
  int code_;
  bool permanent_;
};

// The request's connect check refused every address the connection could
// use; nothing was sent. The text is the check's own.
class BlockedAddressError : public NetworkError {
 public:
  explicit BlockedAddressError(const std::string& text) : NetworkError(text, false, false, 0, true) {}
};

// The body passed the request's size limit; the transfer was ended.
// `received` counts every body byte taken from the connection, the block
// that passed the limit included.
class ResponseTooLargeError : public NetworkError {
 public:
  ResponseTooLargeError(const std::string& text, size_t received, int code)
      : NetworkError(text, true, false, code), received_(received) {}
  size_t received() const { return received_; }

 private:
  size_t received_;
};

}  // namespace zelo::engine::http
