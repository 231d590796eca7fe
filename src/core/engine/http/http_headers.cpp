/*
 * Keeps response headers in arrival order, repeats included, and reads Retry-After values. Lookups
 * walk the list backwards, so the latest of several equal names is found first.
 */
#include "core/engine/http/http_headers.h"

#include <cctype>
#include <cmath>
#include <cstdlib>

namespace zelo::engine::http {

namespace {

bool iequals(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    // std::tolower is undefined for negative values, which a plain char can hold, hence the casts.
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

std::string trim(const std::string& s) {
  size_t b = 0;
  size_t e = s.size();
  while (b < e && (s[b] == ' ' || s[b] == '\t' || s[b] == '\r' || s[b] == '\n')) ++b;
  while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t' || s[e - 1] == '\r' || s[e - 1] == '\n')) --e;
  return s.substr(b, e - b);
}

}  // namespace

std::optional<std::string> HttpHeaders::get(const std::string& name) const {
  for (auto it = entries_.rbegin(); it != entries_.rend(); ++it) {
    if (iequals(it->first, name)) return it->second;
  }
  return std::nullopt;
}

void HttpHeaders::add_raw_line(const std::string& line) {
  // Only the first colon splits the line, so a value may contain more.
  const auto colon = line.find(':');
  if (colon == std::string::npos || colon == 0) return;  // status line or terminator
  if (line.compare(0, 5, "HTTP/") == 0) return;
  add(trim(line.substr(0, colon)), trim(line.substr(colon + 1)));
}

std::optional<double> parse_retry_after(const std::string& value) {
  const std::string text = trim(value);
  if (text.empty()) return std::nullopt;
  for (char c : text) {
    // Keeps out forms strtod would accept, such as "1e3", "inf" or a sign.
    if (!std::isdigit(static_cast<unsigned char>(c)) && c != '.') return std::nullopt;
  }
  char* end = nullptr;
  const double seconds = std::strtod(text.c_str(), &end);
  // "1.2.3" passes the character test, but strtod stops after "1.2", so the end check rejects it.
  // A digit string long enough to overflow becomes infinite and is rejected too.
  if (end != text.c_str() + text.size() || !std::isfinite(seconds) || seconds < 0) return std::nullopt;
  return seconds;
}

}  // namespace zelo::engine::http
