#pragma once
// The parts of a URL as the transport (libcurl's parser) reads them, so that
// a check of an address and the request made to it see the same host.
#include <optional>
#include <string>

namespace zelo::engine::http {

struct UrlParts {
  std::string scheme;    // lower case: "https", "http", "file", ...
  std::string host;      // lower case, IPv6 without brackets; may be empty ("file:///x")
  int port = 0;          // the scheme's default when none is written
  std::string user;      // as written (percent-encoded); empty when none
  std::string password;  // likewise
  bool has_user_info() const { return !user.empty() || !password.empty(); }
};

// Nothing when libcurl cannot parse the text as a URL of a scheme it knows.
std::optional<UrlParts> parse_url(const std::string& url);

// localhost, ::1, or 127.0.0.0/8 written as a dotted quad.
bool is_loopback_host(const std::string& host);

}  // namespace zelo::engine::http
