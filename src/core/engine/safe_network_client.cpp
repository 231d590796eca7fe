/*
 * Fetches text over http and https and checks each address it is about to contact. check_url
 * parses the URL, resolves its host and returns both as a CheckedTarget; fetch builds the request
 * from that target, not from the caller's text, and hands the approved addresses to the transport.
 * A redirect target goes through check_url again before the loop follows it. Failures, including
 * exceptions while a hop is running, come back as error texts in the result. The free functions at
 * the end use one client held by the application services.
 */
#include "core/engine/safe_network_client.h"

#include <QUrl>
#include <curl/curl.h>

#include <algorithm>
#include <cmath>
#include <exception>

#include "core/common/text_utils.h"
#include "core/config/settings_access.h"
#include "core/engine/host_address_rules.h"
#include "core/engine/http/cookie_jar.h"
#include "core/engine/http/http_reason_phrase.h"
#include "core/engine/http/http_transport.h"
#include "core/engine/http/network_error.h"
#include "core/logging/log.h"
#include "core/services/app_services.h"

namespace zelo::engine {

using common::Err;
using nlohmann::ordered_json;

namespace {

std::shared_ptr<spdlog::logger> network_log() {
  static const auto logger = logging::get_logger("core.network_security");
  return logger;
}

constexpr const char* kUserAgent = "ZeloAIEditor/1.0";

// A URL the parser refused, read far enough to say why in the rule's terms.
enum class ParseFailure { Other, NoHost, BadPort };

// `failure` and `reason` have a meaning only while `parsed` is empty.
struct ParseOutcome {
  std::optional<ParsedUrl> parsed;
  ParseFailure failure = ParseFailure::Other;
  QString reason;  // the parser's message
};

// A part that is absent or cannot be read gives an empty string. curl allocates the value, so it
// is released here after the copy; curl_free accepts null.
QString curl_part(CURLU* handle, CURLUPart part, unsigned flags = 0) {
  char* value = nullptr;
  QString out;
  if (curl_url_get(handle, part, &value, flags) == CURLUE_OK && value) out = QString::fromUtf8(value);
  curl_free(value);
  return out;
}

// "http" of "http://..." as written (lower case); empty when the text does
// not begin with a scheme.
QString written_scheme(const QString& url) {
  // No colon, or one at the very start, means no scheme. "localhost:8080/x" yields "localhost",
  // which check_url then names as an unsupported protocol.
  const qsizetype colon = url.indexOf(':');
  if (colon <= 0) return {};
  const QString scheme = url.left(colon);
  if (!scheme[0].isLetter() || scheme[0].unicode() > 0x7F) return {};
  for (QChar c : scheme) {
    const bool ok = c.unicode() < 0x80 && (c.isLetterOrNumber() || c == '+' || c == '-' || c == '.');
    if (!ok) return {};
  }
  return scheme.toLower();
}

// "host:port" as written after "scheme://" (user information dropped).
QString written_host_and_port(const QString& url) {
  int start = url.indexOf(QStringLiteral("://"));
  start = start < 0 ? 0 : start + 3;
  int end = start;
  while (end < url.size() && url.at(end) != '/' && url.at(end) != '?' && url.at(end) != '#') ++end;
  const QString authority = url.mid(start, end - start);
  // Without an '@' lastIndexOf gives -1, so mid(0) keeps everything; "user:pw@h:80" becomes
  // "h:80".
  return authority.mid(authority.lastIndexOf('@') + 1);
}

// The port as written ("70000" of "http://h:70000/x").
QString written_port(const QString& url) {
  QString host_port = written_host_and_port(url);
  // The colons inside a bracketed IPv6 address are not port separators: "[::1]:70000" is first cut
  // to ":70000".
  if (host_port.startsWith('[')) host_port = host_port.mid(host_port.indexOf(']') + 1);
  const int colon = host_port.indexOf(':');
  return colon < 0 ? QString() : host_port.mid(colon + 1);
}

// Leaves policy to check_url: it only splits the URL and normalises the host. Every path after the
// handle is made reaches the cleanup at the end.
ParseOutcome parse_url(const QString& url) {
  ParseOutcome outcome;
  CURLU* handle = curl_url();
  if (!handle) {
    outcome.reason = QStringLiteral("out of memory");
    return outcome;
  }
  const QByteArray bytes = url.toUtf8();
  // The flag accepts schemes that curl itself cannot fetch, so that check_url can refuse them with
  // its own message.
  const CURLUcode rc = curl_url_set(handle, CURLUPART_URL, bytes.constData(), CURLU_NON_SUPPORT_SCHEME);
  if (rc != CURLUE_OK) {
    outcome.reason = QString::fromUtf8(curl_url_strerror(rc));
    if (rc == CURLUE_NO_HOST) outcome.failure = ParseFailure::NoHost;
    if (rc == CURLUE_BAD_PORT_NUMBER) outcome.failure = ParseFailure::BadPort;
  } else {
    ParsedUrl parsed;
    parsed.url = curl_part(handle, CURLUPART_URL);
    parsed.scheme = curl_part(handle, CURLUPART_SCHEME).toLower();
    QString host = common::py_lower(common::py_strip(curl_part(handle, CURLUPART_HOST)));
    // The brackets of an IPv6 literal are removed so that the later checks see the bare address.
    if (host.size() >= 2 && host.startsWith('[') && host.endsWith(']')) {
      host = host.mid(1, host.size() - 2);
    } else if (const QByteArray ace = QUrl::toAce(host); !ace.isEmpty()) {
      // A name is judged and resolved in the form the network sees
      // ("ｌｏｃａｌｈｏｓｔ" is "localhost").
      host = QString::fromLatin1(ace).toLower();
    }
    parsed.host = host;
    // The flag supplies the scheme's own port when none is written, such as 443 for https, so the
    // lookup and the pin get a real port.
    parsed.port = curl_part(handle, CURLUPART_PORT, CURLU_DEFAULT_PORT).toInt();
    parsed.path = curl_part(handle, CURLUPART_PATH);
    outcome.parsed = parsed;
  }
  curl_url_cleanup(handle);
  return outcome;
}

// The redirect target: `location` read against the URL that answered.
common::Result<QString> resolve_location(const QString& base, const QString& location) {
  CURLU* handle = curl_url();
  if (!handle) return Err(QStringLiteral("out of memory"));
  QString out;
  CURLUcode rc = curl_url_set(handle, CURLUPART_URL, base.toUtf8().constData(), CURLU_NON_SUPPORT_SCHEME);
  if (rc == CURLUE_OK) {
    rc = curl_url_set(handle, CURLUPART_URL, location.toUtf8().constData(), CURLU_NON_SUPPORT_SCHEME);
  }
  if (rc == CURLUE_OK) out = curl_part(handle, CURLUPART_URL);
  curl_url_cleanup(handle);
  if (rc != CURLUE_OK) return Err(QString::fromUtf8(curl_url_strerror(rc)));
  return out;
}

// Python's requests words an error status this way.
QString status_error_text(int status, const QString& url) {
  const QString kind = status < 500 ? QStringLiteral("Client Error") : QStringLiteral("Server Error");
  // The last three values are filled in by a single arg call, so a "%2F" inside the URL is not
  // mistaken for a place marker.
  return QStringLiteral("%1 %2: %3 for url: %4")
      .arg(status)
      .arg(kind, QString::fromStdString(http::http_reason_phrase(status)), url);
}

// Blanks around the number are allowed. Empty text, trailing characters and values beyond 64 bits
// give nothing.
std::optional<int64_t> whole_number(const std::string& text) {
  bool ok = false;
  const qlonglong value = QString::fromStdString(text).trimmed().toLongLong(&ok);
  if (!ok) return std::nullopt;
  return static_cast<int64_t>(value);
}

}  // namespace

// Only dependencies left empty get a default, so injected ones stay. The settings are read once
// here; a later change does not reach an existing client.
SafeNetworkClient::SafeNetworkClient(SafeNetworkDependencies dependencies) : deps_(std::move(dependencies)) {
  if (!deps_.transport) deps_.transport = http::default_http_transport();
  if (!deps_.resolve) deps_.resolve = resolve_host_addresses;
  if (!deps_.is_blocked) deps_.is_blocked = is_private_or_local_ip;
  if (!deps_.connect_addresses) {
    deps_.connect_addresses = [](const QString&, int, const QStringList& approved) { return approved; };
  }
  const int64_t size_mb = config::get_setting_int("max_response_size_mb", 10);
  const int64_t timeout = config::get_setting_int("network_timeout", 30);
  // A setting of 0 becomes 1 MB and 500 becomes 100 MB.
  max_response_size_mb_ = static_cast<int>(std::clamp<int64_t>(size_mb, 1, 100));
  // validate_timeout returns this value without checking it again, so it has to be in range from
  // here on.
  default_timeout_ = static_cast<int>(std::clamp<int64_t>(timeout, 1, kMaxTimeout));
}

const QStringList& SafeNetworkClient::blocked_domains() {
  static const QStringList domains = [] {
    QStringList out = {QStringLiteral("localhost"), QStringLiteral("127.0.0.1"), QStringLiteral("0.0.0.0"),
                       QStringLiteral("10.")};
    for (int i = 16; i <= 31; ++i) out << QStringLiteral("172.%1.").arg(i);
    out << QStringLiteral("192.168.");
    return out;
  }();
  return domains;
}

const QStringList& SafeNetworkClient::blocked_extensions() {
  static const QStringList extensions = {".exe", ".dll", ".bat", ".cmd", ".sh", ".bin",
                                         ".msi", ".dmg", ".pkg", ".deb", ".rpm"};
  return extensions;
}

bool SafeNetworkClient::_is_private_or_local_ip(const QString& text) const { return deps_.is_blocked(text); }

// An error, an empty answer and an exception from the resolver all become an error, so a success
// holds at least one address.
common::Result<QStringList> SafeNetworkClient::_resolve_host_addresses(const QString& host, int port) const {
  try {
    const auto resolved = deps_.resolve(host, port);
    if (!resolved) return Err(QStringLiteral("DNS resolve hatası: ") + resolved.error());
    if (resolved->isEmpty()) return Err(QStringLiteral("Host icin IP bulunamadi: ") + host);
    return *resolved;
  } catch (const std::exception& e) {
    return Err(QStringLiteral("Host resolve hatası: ") + QString::fromUtf8(e.what()));
  }
}

common::Result<CheckedTarget> SafeNetworkClient::_validate_resolved_target(const ParsedUrl& url) const {
  const QString& host = url.host;
  if (host.isEmpty()) return Err(QStringLiteral("Host bilgisi eksik"));
  // Runs before the lookup, so a host refused by its text causes no DNS query.
  for (const QString& prefix : blocked_domains()) {
    if (host.startsWith(prefix)) return Err(QStringLiteral("Bloklu domain/IP: ") + host);
  }
  CheckedTarget target{url, {}};
  if (is_ip_address(host)) {
    if (_is_private_or_local_ip(host)) return Err(QStringLiteral("Bloklu domain/IP: ") + host);
    // A literal address needs no lookup; the empty address list tells fetch to send no pin.
    return target;
  }
  const auto addresses = _resolve_host_addresses(host, url.port);
  if (!addresses) return Err(addresses.error());
  // One blocked address refuses the host, even if its other addresses are public, since any of
  // them could be the one connected to.
  for (const QString& address : *addresses) {
    if (_is_private_or_local_ip(address)) return Err(QStringLiteral("Bloklu domain/IP: %1 -> %2").arg(host, address));
  }
  target.addresses = *addresses;
  return target;
}

// The order of the checks decides which message the caller sees: scheme, host, addresses, file
// extension, then length. A URL that is too long and also has a blocked host is reported for its
// host.
common::Result<CheckedTarget> SafeNetworkClient::check_url(const QString& url) const {
  if (url.isEmpty()) return Err(QStringLiteral("Geçersiz URL formatı"));
  const ParseOutcome outcome = parse_url(url);
  if (!outcome.parsed) {
    // The parser stops at the first fault; the rule's own order still
    // decides what is reported: the scheme first, then the host and port.
    const QString scheme = written_scheme(url);
    if (scheme != QLatin1String("http") && scheme != QLatin1String("https")) {
      return Err(QStringLiteral("Desteklenmeyen protokol: ") + scheme);
    }
    if (outcome.failure == ParseFailure::NoHost) return Err(QStringLiteral("Host bilgisi eksik"));
    if (outcome.failure == ParseFailure::BadPort) return Err(QStringLiteral("Geçersiz port: ") + written_port(url));
    return Err(QStringLiteral("URL parse hatası: ") + outcome.reason);
  }
  const ParsedUrl& parsed = *outcome.parsed;
  if (parsed.scheme != QLatin1String("http") && parsed.scheme != QLatin1String("https")) {
    return Err(QStringLiteral("Desteklenmeyen protokol: ") + parsed.scheme);
  }
  // The parser reads "http:///x" as the host "x"; as written it names none.
  if (parsed.host.isEmpty() || written_host_and_port(url).isEmpty()) return Err(QStringLiteral("Host bilgisi eksik"));
  auto target = _validate_resolved_target(parsed);
  if (!target) return target;
  // The query is not part of the path and case is ignored, so "/setup.EXE?v=2" is refused for
  // ".exe".
  const QString path = common::py_lower(parsed.path);
  for (const QString& extension : blocked_extensions()) {
    if (path.endsWith(extension)) return Err(QStringLiteral("Bloklu dosya uzantısı: ") + extension);
  }
  if (common::cp_length(url) > kMaxUrlLength) return Err(QStringLiteral("URL çok uzun (max 2000 karakter)"));
  return target;
}

common::Result<void> SafeNetworkClient::validate_url(const QString& url) const {
  const auto checked = check_url(url);
  if (!checked) return Err(checked.error());
  return {};
}

// Wraps the number as JSON so that both overloads follow the same rules.
int SafeNetworkClient::validate_timeout(std::optional<double> timeout) const {
  if (!timeout) return default_timeout_;
  return validate_timeout(ordered_json(*timeout));
}

// Accepts numbers and numeric strings and drops the fraction: "15.9" gives 15. Booleans, null,
// other text and values that are not finite give the default. So does 0.5, which truncates to 0,
// while a value above the maximum is lowered to it.
int SafeNetworkClient::validate_timeout(const ordered_json& timeout) const {
  std::optional<double> seconds;
  if (timeout.is_number()) {
    seconds = timeout.get<double>();
  } else if (timeout.is_string()) {
    bool ok = false;
    const double value = QString::fromStdString(timeout.get<std::string>()).trimmed().toDouble(&ok);
    if (ok) seconds = value;
  }
  if (!seconds || !std::isfinite(*seconds)) return default_timeout_;
  const double whole = std::trunc(*seconds);
  if (whole < 1) return default_timeout_;
  if (whole > kMaxTimeout) {
    // The inner min keeps the cast within the range of int64_t for huge values such as 1e300.
    network_log()->warn("Timeout sınırlandı: {}s -> {}s", static_cast<int64_t>(std::min(whole, 9.0e18)), kMaxTimeout);
    return kMaxTimeout;
  }
  return static_cast<int>(whole);
}

// An undeclared size passes, because fetch also counts the bytes as they arrive. At a limit of 10
// MB, exactly 10485760 bytes still pass.
bool SafeNetworkClient::check_response_size(std::optional<int64_t> declared_bytes) const {
  if (!declared_bytes) return true;
  const int64_t cap = static_cast<int64_t>(max_response_size_mb_) * 1024 * 1024;
  if (*declared_bytes <= cap) return true;
  network_log()->error("Yanıt çok büyük: {:.1f}MB (limit: {}MB)", static_cast<double>(*declared_bytes) / (1024.0 * 1024.0),
               max_response_size_mb_);
  return false;
}

// Each turn of the loop is one hop. Only a redirect that passed its checks starts another turn;
// every other path returns. `redirects` and `body_bytes` are kept up to date on the way, so they
// are also filled in on failure.
SafeFetchResult SafeNetworkClient::fetch(const QString& url, std::optional<double> timeout) const {
  SafeFetchResult result;
  auto target = check_url(url);
  if (!target) {
    result.outcome = Err(QStringLiteral("URL validasyon hatası: ") + target.error());
    return result;
  }
  const int seconds = validate_timeout(timeout);
  const size_t cap = static_cast<size_t>(max_response_size_mb_) * 1024 * 1024;
  // Each hop's request gets this same jar, and another fetch gets its own.
  const auto cookies = std::make_shared<http::CookieJar>();
  const QString size_text = QStringLiteral("Yanıt boyutu limiti aşıldı (%1MB)").arg(max_response_size_mb_);
  // A copy, so that the connect check below does not need to capture the client.
  const auto is_blocked = deps_.is_blocked;

  while (true) {
    // Refers into `target`, so it must not be read once a redirect has replaced `target` below.
    const CheckedTarget& hop = *target;
    const QString refusal_prefix = result.redirects == 0 ? QStringLiteral("URL validasyon hatası: ")
                                                         : QStringLiteral("Redirect validasyon hatası: ");
    http::HttpRequest request = http::HttpRequest::get(hop.url.url.toStdString());
    request.headers.emplace_back("User-Agent", kUserAgent);
    // The same value limits connecting and idle waiting, and each hop gets it anew, so it is not a
    // cap on the total time.
    request.connect_timeout_ms = seconds * 1000L;
    request.idle_timeout_ms = seconds * 1000L;
    request.max_body_bytes = cap;
    request.read_block_bytes = kReadBlockBytes;
    // Through a proxy the connection would go to the proxy's address, and the address checks would
    // judge that one instead of the host's.
    request.ignore_proxy = true;
    request.cookies = cookies;
    // Passes on the addresses that were just checked, so the connection does not depend on a
    // second lookup that might answer differently.
    if (!hop.addresses.isEmpty()) {
      http::HostPin pin{hop.url.host.toStdString(), hop.url.port, {}};
      for (const QString& address : deps_.connect_addresses(hop.url.host, hop.url.port, hop.addresses)) {
        pin.addresses.push_back(address.toStdString());
      }
      request.pin = std::move(pin);
    }
    // Judges the address given at connection time and returns the refusal text, or nothing to
    // accept. It is set for literal addresses as well, which have no pin. The host is captured by
    // value because the hop changes.
    request.connect_check = [is_blocked, host = hop.url.host](const std::string& address)
        -> std::optional<std::string> {
      const QString text = QString::fromStdString(address);
      if (!is_blocked(text)) return std::nullopt;
      return QStringLiteral("Bloklu domain/IP: %1 -> %2").arg(host, text).toStdString();
    };

    // The specific network errors are caught first, each with its own message; std::exception
    // comes last so that it does not take them.
    try {
      auto stream = deps_.transport->open(request);
      const int status = stream->status();
      // Every 3xx status is handled as a redirect and therefore needs a Location header.
      if (status >= 300 && status < 400) {
        // Counts redirects already followed, so at most kMaxRedirects + 1 requests are sent.
        if (result.redirects >= kMaxRedirects) {
          result.outcome = Err(QStringLiteral("Redirect limiti aşıldı (%1)").arg(kMaxRedirects));
          return result;
        }
        const QString location = QString::fromStdString(stream->headers().get("Location").value_or(std::string()));
        // The location is already copied, so the answer can be released before the next lookup and
        // request begin.
        stream.reset();
        if (location.trimmed().isEmpty()) {
          result.outcome = Err(QStringLiteral("Redirect konumu eksik"));
          return result;
        }
        const auto next = resolve_location(hop.url.url, location);
        // A location that cannot be resolved is turned into the same result type, so one branch
        // below reports both kinds of failure.
        auto next_target = next ? check_url(*next) : common::Result<CheckedTarget>(
                                                         Err(QStringLiteral("URL parse hatası: ") + next.error()));
        if (!next_target) {
          result.outcome = Err(QStringLiteral("Redirect validasyon hatası: ") + next_target.error());
          return result;
        }
        target = std::move(next_target);
        ++result.redirects;
        continue;
      }
      if (status >= 400) {
        result.outcome = Err(QStringLiteral("HTTP istek hatası: ") + status_error_text(status, hop.url.url));
        return result;
      }
      // Refuses a body declared too large before any of it is read. A length that is not a number
      // ends the fetch as well.
      if (const auto declared = stream->headers().get("Content-Length")) {
        const auto length = whole_number(*declared);
        if (!length) {
          result.outcome =
              Err(QStringLiteral("İstek hatası: Geçersiz Content-Length: ") + QString::fromStdString(*declared));
          return result;
        }
        if (!check_response_size(length)) {
          result.outcome = Err(QStringLiteral("Yanıt boyutu limiti aşıldı"));
          return result;
        }
      }
      std::string body;
      // The size of `body` serves as the running total, which covers answers without a declared
      // length. Updating body_bytes in the loop keeps the count if a later read throws.
      while (stream->read(body)) {
        result.body_bytes = body.size();
        if (body.size() > cap) {
          result.outcome = Err(size_text);
          return result;
        }
      }
      result.body_bytes = body.size();
      // Bytes that are not valid UTF-8 become replacement characters; the declared charset is not
      // consulted.
      result.outcome = QString::fromUtf8(body.data(), static_cast<qsizetype>(body.size()));
      return result;
    } catch (const http::BlockedAddressError& e) {
      result.outcome = Err(refusal_prefix + QString::fromStdString(e.what()));
    } catch (const http::ResponseTooLargeError& e) {
      result.body_bytes = e.received();
      result.outcome = Err(size_text);
    } catch (const http::NetworkError& e) {
      result.outcome = e.timed_out() ? Err(QStringLiteral("İstek zaman aşımı (%1s)").arg(seconds))
                                     : Err(QStringLiteral("HTTP istek hatası: ") + QString::fromUtf8(e.what()));
    } catch (const std::exception& e) {
      result.outcome = Err(QStringLiteral("İstek hatası: ") + QString::fromUtf8(e.what()));
    }
    // Reached only after one of the handlers above: a failed hop is not tried again.
    return result;
  }
}

// Keeps only the text or the error; callers that need the redirect and byte counts use fetch.
common::Result<QString> SafeNetworkClient::safe_request(const QString& url, std::optional<double> timeout) const {
  return fetch(url, timeout).outcome;
}

common::Result<QString> SafeNetworkClient::safe_web_request(const QString& url, std::optional<double> timeout_seconds) {
  return safe_request(url, timeout_seconds);
}

// constinit forces initialisation at compile time, so the slot is usable even from the
// initialisers of other static objects.
constinit const services::SlotKey<SafeNetworkClient> kSafeNetworkClientSlot{"the safe network client"};

// The factory passes no dependencies, so the constructor fills in all the defaults.
std::shared_ptr<SafeNetworkClient> get_safe_network_client() {
  return services::current().get(kSafeNetworkClientSlot, [] { return std::make_shared<SafeNetworkClient>(); });
}

common::Result<QString> safe_web_request(const QString& url, std::optional<double> timeout) {
  return get_safe_network_client()->safe_request(url, timeout);
}

common::Result<void> validate_url(const QString& url) { return get_safe_network_client()->validate_url(url); }

}  // namespace zelo::engine
