/*
 * Wraps libcurl's URL parser so that the rest of the program gets plain strings and no handle to
 * free. parse_url() normalizes scheme and host, and is_loopback_host() relies on that: it expects
 * a lower-case host without brackets.
 */
#include "core/engine/http/url_parts.h"

#include <curl/curl.h>

#include <cctype>
#include <cstdlib>

namespace zelo::engine::http {

namespace {

std::string lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// One part of a parsed handle; empty when the URL has none.
std::string url_part(CURLU* handle, CURLUPart part, unsigned int flags = 0) {
  char* value = nullptr;
  std::string out;
  if (curl_url_get(handle, part, &value, flags) == CURLUE_OK && value) out = value;
  // The string belongs to the caller of curl_url_get(); curl_free() accepts null, so a part that
  // is absent needs no branch.
  curl_free(value);
  return out;
}

}  // namespace

std::optional<UrlParts> parse_url(const std::string& url) {
  CURLU* handle = curl_url();
  if (!handle) return std::nullopt;
  std::optional<UrlParts> out;
  if (curl_url_set(handle, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK) {
    UrlParts parts;
    parts.scheme = lower(url_part(handle, CURLUPART_SCHEME));
    parts.host = lower(url_part(handle, CURLUPART_HOST));
    // "[::1]" becomes "::1", the form is_loopback_host() compares with.
    if (parts.host.size() >= 2 && parts.host.front() == '[' && parts.host.back() == ']') {
      parts.host = parts.host.substr(1, parts.host.size() - 2);
    }
    // A scheme without a known port gives an empty string, which atoi turns into 0.
    parts.port = std::atoi(url_part(handle, CURLUPART_PORT, CURLU_DEFAULT_PORT).c_str());
    parts.user = url_part(handle, CURLUPART_USER);
    parts.password = url_part(handle, CURLUPART_PASSWORD);
    out = std::move(parts);
  }
  curl_url_cleanup(handle);
  return out;
}

bool is_loopback_host(const std::string& host) {
  if (host == "localhost" || host == "::1") return true;
  if (host.rfind("127.", 0) != 0) return false;
  int dots = 0;
  for (char c : host) {
    if (c == '.') {
      ++dots;
    } else if (!std::isdigit(static_cast<unsigned char>(c))) {
      // Refuses names that merely begin like an address, such as "127.0.0.1.example.com".
      return false;
    }
  }
  return dots == 3;
}

}  // namespace zelo::engine::http
