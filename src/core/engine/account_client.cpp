/*
 * Signs in to or registers with the account service and gives back JSON in either outcome. Both
 * calls build a body and hand it to one shared post, which checks the address, adds the action to
 * the query, sends through the transport and masks the password in the reply. Refused addresses,
 * cancels, unreadable replies and standard exceptions from the exchange become an object with
 * success false and an error text, so the caller reads one shape.
 */
#include "core/engine/account_client.h"

#include <QUrl>
#include <QUrlQuery>
#include <exception>

#include "core/common/json_io.h"
#include "core/config/editor_settings.h"
#include "core/config/settings_access.h"
#include "core/engine/http/http_transport.h"
#include "core/engine/http/network_error.h"
#include "core/engine/http/request_secrets.h"
#include "core/engine/http/secure_address.h"
#include "core/engine/http_update_checker.h"

namespace zelo::engine {

using nlohmann::ordered_json;

namespace {

ordered_json failure(const QString& text) { return {{"success", false}, {"error", text.toStdString()}}; }
ordered_json api_error(const QString& reason) { return failure(QString::fromUtf8(kApiErrorPrefix) + reason); }

}  // namespace

bool is_safe_account_url(const QString& address) {
  return http::judge_secure_address(address.trimmed().toStdString()) == http::AddressVerdict::usable;
}

AccountClient::AccountClient(AccountServiceOptions options) : options_(std::move(options)) {
  // Filled in once here, so post can use the transport without a null test.
  if (!options_.transport) options_.transport = http::default_http_transport();
}

QString AccountClient::account_api_url() const {
  // An address set in the options is taken whole, path included; "/api/auth.php" goes only with
  // the one from the settings.
  if (!options_.url.isEmpty()) return options_.url;
  const QString fallback = QString::fromUtf8(config::DEFAULT_REMOTE_API_URL);
  return service_url_for(config::get_setting_string("remote_api_url", fallback), QStringLiteral("/api/auth.php"));
}

ordered_json AccountClient::login(const QString& username, const QString& password, const QString& device_id,
                                  const common::StopEvent* stop) const {
  // The action names the operation in the address's query; the body holds only the account fields.
  return post("login",
              ordered_json{{"username", username.toStdString()},
                           {"password", password.toStdString()},
                           {"device_id", device_id.toStdString()}},
              stop);
}

ordered_json AccountClient::register_account(const QString& username, const QString& email, const QString& password,
                                             const QString& device_id, const common::StopEvent* stop) const {
  return post("register",
              ordered_json{{"username", username.toStdString()},
                           {"email", email.toStdString()},
                           {"password", password.toStdString()},
                           {"device_id", device_id.toStdString()}},
              stop);
}

ordered_json AccountClient::post(const char* action, const ordered_json& body, const common::StopEvent* stop) const {
  const QString address = account_api_url();
  // The password travels in the body: never over a connection others can read.
  if (const auto verdict = http::judge_secure_address(address.trimmed().toStdString());
      verdict != http::AddressVerdict::usable)
    return api_error(QStringLiteral("the account service address ") + http::address_refusal_reason(verdict));
  QUrl url(address.trimmed());
  QUrlQuery query;
  query.addQueryItem(QStringLiteral("action"), QString::fromUtf8(action));
  // setQuery replaces any query the configured address already had, leaving action as its sole
  // item.
  url.setQuery(query);
  http::HttpRequest request = http::HttpRequest::post_json(url.toString(QUrl::FullyEncoded).toStdString(), body.dump());
  request.headers.emplace_back("Accept", "application/json");
  request.connect_timeout_ms = options_.connect_timeout_ms;
  request.idle_timeout_ms = options_.reply_timeout_ms;
  request.max_body_bytes = options_.max_reply_bytes;
  // The service may quote the password it was sent; the dialog shows its
  // texts, so they are masked here.
  if (const auto password = body.find("password"); password != body.end() && password->is_string())
    request.secrets.push_back(password->get<std::string>());
  // Built from the request, so it must come after the password has been added to the secrets.
  const common::SecretMask mask = http::secret_mask_of(request);
  try {
    const http::HttpResponse response = options_.transport->send(request, stop);
    if (response.stopped) return api_error(QStringLiteral("the request was cancelled"));
    auto parsed = common::parse_json_checked(response.body);
    if (!parsed) return api_error(mask.apply(parsed.error()));
    // A reply that succeeded keeps its account record and token as sent (a
    // short password may equal the user name or a member's name); only its
    // texts are masked. Any other reply is masked whole.
    const auto success = parsed->find("success");
    // Only a boolean true counts as success: a reply of {"success": 1} or an array is masked
    // whole, yet still returned as the service's answer and not turned into an API error. On an
    // array, find gives end() without throwing.
    if (!parsed->is_object() || success == parsed->end() || !success->is_boolean() || !success->get<bool>())
      return mask.apply_json(*parsed);
    for (const char* text : {"message", "error"}) {
      if (const auto it = parsed->find(text); it != parsed->end()) *it = mask.apply_json(*it);
    }
    return std::move(*parsed);
  } catch (const http::NetworkError& e) {
    // Tested before the time-out, so running out of time while still connecting gives the
    // cannot-connect text, and the time-out text is left for a connection that was made.
    if (!e.connected()) return failure(QString::fromUtf8(kCannotConnectText));
    if (e.timed_out()) return failure(QString::fromUtf8(kTimeoutText));
    return api_error(mask.apply(QString::fromUtf8(e.what())));
  } catch (const std::exception& e) {
    return api_error(mask.apply(QString::fromUtf8(e.what())));
  }
}

}  // namespace zelo::engine
