/*
 * Builds the mask from the request's headers, its URL and the secrets listed by the caller, in
 * that order. Header names are compared without regard to case. A URL that parse_url() cannot read
 * adds nothing, while the other two sources still count.
 */
#include "core/engine/http/request_secrets.h"

#include <QUrl>
#include <cctype>

#include "core/engine/http/url_parts.h"

namespace zelo::engine::http {

namespace {

bool same_name(const std::string& a, const char* b) {
  const std::string_view other(b);
  if (a.size() != other.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    // std::tolower is undefined for negative values, hence the cast of each char.
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(other[i])))
      return false;
  }
  return true;
}

bool credential_header(const std::string& name) {
  for (const char* known : {"Authorization", "Proxy-Authorization", "api-key", "x-api-key", "x-goog-api-key"}) {
    if (same_name(name, known)) return true;
  }
  return false;
}

// A user or password as the URL writes it, and decoded.
void add_url_part(common::SecretMask& mask, const std::string& written) {
  if (written.empty()) return;
  mask.add(written);
  // An answer may repeat either form: "p%40ss" is masked as written and as "p@ss".
  mask.add(QUrl::fromPercentEncoding(QByteArray::fromStdString(written)));
}

}  // namespace

common::SecretMask secret_mask_of(const HttpRequest& request) {
  common::SecretMask mask;
  for (const auto& [name, value] : request.headers) {
    if (!credential_header(name)) continue;
    mask.add(value);
    // "Bearer <key>": the key alone too.
    if (const size_t blank = value.find(' '); blank != std::string::npos) mask.add(value.substr(blank + 1));
  }
  if (const auto parts = parse_url(request.url)) {
    add_url_part(mask, parts->user);
    add_url_part(mask, parts->password);
  }
  for (const std::string& secret : request.secrets) mask.add(secret);
  return mask;
}

}  // namespace zelo::engine::http
