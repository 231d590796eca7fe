#pragma once
// A server answer with an error status, kept whole for the caller's retry
// and message rules.
#include <optional>
#include <stdexcept>
#include <string>

namespace zelo::engine::http {

class HttpStatusError : public std::runtime_error {
 public:
  HttpStatusError(const std::string& text, int status, std::string body, std::optional<double> retry_after)
      : std::runtime_error(text), status_(status), body_(std::move(body)), retry_after_(retry_after) {}

  int status() const { return status_; }
  const std::string& body() const { return body_; }
  // Seconds from the Retry-After header, when it held a number.
  std::optional<double> retry_after() const { return retry_after_; }

 private:
  int status_;
  std::string body_;
  std::optional<double> retry_after_;
};

}  // namespace zelo::engine::http
