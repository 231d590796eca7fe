#include "core/engine/http/secure_address.h"

#include "core/engine/http/url_parts.h"

namespace zelo::engine::http {

AddressVerdict judge_secure_address(const std::string& url) {
  // "https:///x": libcurl skips the empty host and reads "x" as one; such
  // an address was never meant for a host, so it is refused.
  if (const size_t mark = url.find("://"); mark != std::string::npos && url.compare(mark + 3, 1, "/") == 0)
    return AddressVerdict::malformed;
  const auto parts = parse_url(url);
  if (!parts || parts->host.empty() || (parts->scheme != "https" && parts->scheme != "http"))
    return AddressVerdict::malformed;
  if (parts->has_user_info()) return AddressVerdict::user_info;
  if (parts->scheme == "http" && !is_loopback_host(parts->host)) return AddressVerdict::not_https;
  return AddressVerdict::usable;
}

QString address_refusal_reason(AddressVerdict verdict) {
  switch (verdict) {
    case AddressVerdict::usable:
      return {};
    case AddressVerdict::malformed:
      return QStringLiteral("is not a valid http or https address");
    case AddressVerdict::not_https:
      return QStringLiteral("must use https (plain http only to this machine: localhost, 127.0.0.1, ::1)");
    case AddressVerdict::user_info:
      return QStringLiteral("must not hold a user name or password: the key goes in the API Key field");
  }
  return {};
}

}  // namespace zelo::engine::http
