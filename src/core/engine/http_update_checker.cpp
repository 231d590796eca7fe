/*
 * Asks the update service for news or for a download address and turns every outcome into a JSON
 * record. Both requests take their address from update_api_url() and go through ask(), which sorts
 * status, body and exceptions into the service's own object or a failure record. The two differ in
 * how the fields travel (query or form body) and in their failure texts. Only a check's genuine
 * reply is passed on to remember_reply().
 */
#include "core/engine/http_update_checker.h"

#include <QUrl>
#include <QUrlQuery>

#include <exception>

#include "core/common/json_io.h"
#include "core/config/editor_settings.h"
#include "core/config/settings_access.h"
#include "core/engine/http/http_transport.h"
#include "core/engine/http/network_error.h"

namespace zelo::engine {

using nlohmann::ordered_json;

namespace {

// Bounds the memory a reply can take; a larger body ends the transfer with a NetworkError, which
// ask() reports like other failures after connecting.
constexpr size_t kMaxReplyBytes = 1024 * 1024;

ordered_json failure(const QString& text) { return {{"success", false}, {"error", text.toStdString()}}; }

// The failure texts of one kind of request.
struct FailureTexts {
  const char* no_connection;
  const char* timeout;
  const char* invalid;  // a status-200 body that is not a JSON object; empty: `other` with the reason
  const char* other;    // followed by the reason
};

constexpr FailureTexts kCheckTexts{"Cannot connect to update server. Please check your internet connection.",
                                   "Connection timeout. Please try again.", "Invalid response from server.",
                                   "Update check failed: "};
constexpr FailureTexts kDownloadTexts{"Cannot connect to update server.", "Connection timeout.", "",
                                      "Download URL fetch failed: "};

// Keeps a reply apart from a failure record, which is a JSON object too and could not be told from
// it by type.
struct Answer {
  ordered_json record;
  bool from_service = false;  // the service's own reply (status 200, an object)
};

// Sends the request; the service's reply object, or a failure record.
Answer ask(http::HttpTransport& transport, const http::HttpRequest& request, const FailureTexts& texts) {
  try {
    const http::HttpResponse response = transport.send(request);
    if (response.status != 200) return {failure(QStringLiteral("HTTP %1").arg(response.status))};
    auto parsed = common::parse_json_checked(response.body);
    if (!parsed || !parsed->is_object()) {
      // Tests for an empty text, not a null pointer: the check has a fixed sentence here, the
      // download falls through to `other` with the reason.
      if (*texts.invalid) return {failure(QString::fromUtf8(texts.invalid))};
      return {failure(QString::fromUtf8(texts.other) +
                      (parsed ? QStringLiteral("reply is not a JSON object") : parsed.error()))};
    }
    return {std::move(*parsed), true};
  } catch (const http::NetworkError& e) {
    // The order matters: a connect time-out has connected() false and timed_out() possibly true,
    // and must be reported as a missing connection.
    if (!e.connected()) return {failure(QString::fromUtf8(texts.no_connection))};
    if (e.timed_out()) return {failure(QString::fromUtf8(texts.timeout))};
    return {failure(QString::fromUtf8(texts.other) + QString::fromUtf8(e.what()))};
  } catch (const std::exception& e) {
    return {failure(QString::fromUtf8(texts.other) + QString::fromUtf8(e.what()))};
  }
}

// Adds `value` percent-encoded whole: the service reads the query and the
// form as a form, where a bare "+" is a blank and "&" or "=" would start
// another field.
void add_field(QUrlQuery& query, const QString& key, const QString& value) {
  // With this encoding the version "1.0+b" travels as "1.0%2Bb".
  query.addQueryItem(key, QString::fromLatin1(QUrl::toPercentEncoding(value)));
}

}  // namespace

QString service_url_for(const QString& remote_api_url, const QString& path) {
  QUrl url(remote_api_url.trimmed(), QUrl::StrictMode);
  const QString scheme = url.scheme().toLower();
  if (!url.isValid() || url.host().isEmpty() || (scheme != QLatin1String("http") && scheme != QLatin1String("https"))) {
    url = QUrl(QString::fromUtf8(config::DEFAULT_REMOTE_API_URL));
  }
  QUrl origin;
  origin.setScheme(url.scheme().toLower());
  origin.setHost(url.host());
  // port() is -1 when the address names none, and setting -1 keeps the port unwritten.
  origin.setPort(url.port());
  origin.setPath(path);
  return origin.toString(QUrl::FullyEncoded);
}

QString update_url_for(const QString& remote_api_url) {
  return service_url_for(remote_api_url, QStringLiteral("/api/update.php"));
}

HttpUpdateChecker::HttpUpdateChecker(QString app_dir, UpdateServiceOptions options, const common::Clock& clock)
    : UpdateChecker(std::move(app_dir), clock), options_(std::move(options)) {
  // Resolved once, at construction: a transport put into the slot later does not reach this
  // checker.
  if (!options_.transport) options_.transport = http::default_http_transport();
}

// An address given in the options is used as it stands. Otherwise the setting is read on each
// call, so a changed setting takes effect at the next request.
QString HttpUpdateChecker::update_api_url() const {
  if (!options_.url.isEmpty()) return options_.url;
  const QString fallback = QString::fromUtf8(config::DEFAULT_REMOTE_API_URL);
  return update_url_for(config::get_setting_string("remote_api_url", fallback));
}

ordered_json HttpUpdateChecker::check_for_updates() {
  QUrlQuery query;
  add_field(query, QStringLiteral("action"), QStringLiteral("check"));
  add_field(query, QStringLiteral("version"), get_current_version());
  QUrl url(update_api_url());
  // Replaces a query already present in the configured address instead of adding to it.
  url.setQuery(query);
  http::HttpRequest request = http::HttpRequest::get(url.toString(QUrl::FullyEncoded).toStdString());
  request.headers.emplace_back("Accept", "application/json");
  request.connect_timeout_ms = options_.connect_timeout_ms;
  request.idle_timeout_ms = options_.reply_timeout_ms;
  request.max_body_bytes = kMaxReplyBytes;
  Answer answer = ask(*options_.transport, request, kCheckTexts);
  if (answer.from_service) remember_reply(answer.record);
  // A member of a local variable is not moved implicitly; without std::move the whole record would
  // be copied.
  return std::move(answer.record);
}

ordered_json HttpUpdateChecker::get_download_url(const QString& version) {
  QUrlQuery form;
  add_field(form, QStringLiteral("action"), QStringLiteral("download"));
  add_field(form, QStringLiteral("version"), version);
  http::HttpRequest request;
  request.method = "POST";
  request.url = update_api_url().toStdString();
  // The fields go into the body, so a query in the configured address stays in place here, unlike
  // in a check.
  request.body = form.toString(QUrl::FullyEncoded).toStdString();
  request.headers.emplace_back("Content-Type", "application/x-www-form-urlencoded");
  request.headers.emplace_back("Accept", "application/json");
  request.connect_timeout_ms = options_.connect_timeout_ms;
  request.idle_timeout_ms = options_.reply_timeout_ms;
  request.max_body_bytes = kMaxReplyBytes;
  return ask(*options_.transport, request, kDownloadTexts).record;
}

}  // namespace zelo::engine
