/*
 * Talks to the model-configuration service: it fetches the Auto Model configuration, borrows
 * provider keys and reports their use. Each request rereads the settings and picks the account or
 * guest token; post_action then checks the address, sends the JSON body and returns either the
 * reply object or a RequestFailure. The public methods log a failure, then check the reply's own
 * success flag, so network trouble and refusals end as an empty result or false instead of an
 * exception. The process-wide client sits in a services slot and is replaced as a whole by
 * refresh_remote_client.
 */
#include "core/engine/remote_model_client.h"

#include <exception>
#include <variant>

#include "core/common/json_io.h"
#include "core/common/text_utils.h"
#include "core/config/editor_settings.h"
#include "core/config/profile_session.h"
#include "core/config/settings_access.h"
#include "core/engine/http/http_reason_phrase.h"
#include "core/engine/http/http_status_error.h"
#include "core/engine/http/http_transport.h"
#include "core/engine/http/network_error.h"
#include "core/engine/http/request_secrets.h"
#include "core/engine/http/secure_address.h"
#include "core/logging/log.h"
#include "core/protocol/plain_value.h"
#include "core/services/app_services.h"

namespace zelo::engine {

using nlohmann::ordered_json;

namespace {

std::shared_ptr<spdlog::logger> remote_log() {
  static const auto logger = logging::get_logger("core.remote_model_client");
  return logger;
}

// Replies of the service are small; anything larger is not its answer.
constexpr size_t kMaxReplyBytes = 4 * 1024 * 1024;

const char* py_bool(bool value) { return value ? "True" : "False"; }

// How one request failed, in the service client's failure table (an
// address the token may not go to is logged as a URL error: nothing was
// sent).
enum class FailureKind { HttpStatus, NoConnection, Refused, Other };

// The status means something only for HttpStatus; the other kinds leave it 0 and explain
// themselves in the text.
struct RequestFailure {
  FailureKind kind = FailureKind::Other;
  int status = 0;
  QString text;  // the status's reason phrase, else why the request failed
};

// Why the token may not be sent to `api_url`: https, or plain http to this
// machine only, and no user name or password in the address. Short: the
// Auto Model refresh shows it on the status line.
std::optional<QString> service_address_refusal(const QString& api_url) {
  QString reason;
  switch (http::judge_secure_address(api_url.trimmed().toStdString())) {
    case http::AddressVerdict::usable:
      return std::nullopt;
    case http::AddressVerdict::not_https:
      reason = QStringLiteral("must use https");
      break;
    case http::AddressVerdict::user_info:
      reason = QStringLiteral("must not hold a user name or password");
      break;
    case http::AddressVerdict::malformed:
      reason = QStringLiteral("is not a valid http or https address");
      break;
  }
  return QStringLiteral("the model-configuration service address ") + reason;
}

// One POST of `body` with the action; the reply object, or how it failed.
// The token the body carries (and a password of the address) is masked in
// the reply and in every failure text: the service may quote what it was
// sent, and these texts go to the log.
std::variant<ordered_json, RequestFailure> post_action(http::HttpTransport& transport, const QString& api_url,
                                                       const char* action, const ordered_json& body) {
  // The body carries the account or guest token: never over a connection
  // others can read. Refused before anything is sent, and never tried again.
  if (const std::optional<QString> refusal = service_address_refusal(api_url))
    return RequestFailure{FailureKind::Refused, 0, *refusal};
  http::HttpRequest request =
      http::HttpRequest::post_json((api_url + QStringLiteral("?action=") + QLatin1String(action)).toStdString(),
                                   body.dump());
  // Must come before the mask is made, because the mask is built from the request's secrets; a
  // token added later would show up unmasked in log texts.
  if (const auto token = body.find("token"); token != body.end() && token->is_string())
    request.secrets.push_back(token->get<std::string>());
  const common::SecretMask mask = http::secret_mask_of(request);
  try {
    // The same limit applies to connecting and to silence on an open connection, so a slow reply
    // that keeps sending is not cut off by it.
    request.connect_timeout_ms = RemoteModelClient::kTimeoutMs;
    request.idle_timeout_ms = RemoteModelClient::kTimeoutMs;
    request.max_body_bytes = kMaxReplyBytes;
    const http::HttpResponse response = transport.send(request);
    // Anything outside 200 to 299 is a failure, a redirect that reaches this point included. Its
    // body is not looked at; the text is just the standard phrase for the status.
    if (response.status < 200 || response.status >= 300) {
      return RequestFailure{FailureKind::HttpStatus, response.status,
                            QString::fromStdString(http::http_reason_phrase(response.status))};
    }
    auto parsed = common::parse_json_checked(response.body);
    // The parser's message is masked as well, since it may quote part of the reply.
    if (!parsed) return RequestFailure{FailureKind::Other, 0, mask.apply(parsed.error())};
    // Callers look up fields by name, so valid JSON such as a list or a bare number is turned away
    // here.
    if (!parsed->is_object()) {
      return RequestFailure{FailureKind::Other, 0, QStringLiteral("reply is not a JSON object")};
    }
    return mask.apply_json(*parsed);
  } catch (const http::NetworkError& e) {
    // Only a failure before the connection stood becomes NoConnection and is logged as a URL
    // error; one that breaks later is Other, as the service may already have received the request.
    return RequestFailure{e.connected() ? FailureKind::Other : FailureKind::NoConnection, 0,
                          mask.apply(QString::fromUtf8(e.what()))};
  } catch (const std::exception& e) {
    return RequestFailure{FailureKind::Other, 0, mask.apply(QString::fromUtf8(e.what()))};
  }
}

// Logs a failed request with the texts of its operation.
void log_failure(const RequestFailure& failure, const char* http_text, const char* url_text, const char* other_text) {
  switch (failure.kind) {
    case FailureKind::HttpStatus:
      remote_log()->error("{}{} - {}", http_text, failure.status, failure.text);
      break;
    case FailureKind::NoConnection:
    case FailureKind::Refused:
      remote_log()->error("{}{}", url_text, failure.text);
      break;
    case FailureKind::Other:
      remote_log()->error("{}{}", other_text, failure.text);
      break;
  }
}

// The service can refuse inside a 2xx reply, so callers check this after post_action has
// succeeded.
bool reply_success(const ordered_json& reply) { return protocol::plain_truthy(protocol::plain_get(reply, "success")); }

// A null error gives the stock text, so the log line always has a reason; any other value, not
// just a string, is turned into text.
QString reply_error(const ordered_json& reply) {
  const ordered_json& error = protocol::plain_get(reply, "error");
  return error.is_null() ? QStringLiteral("Unknown error") : protocol::plain_text(error);
}

}  // namespace

// Shows the log whether a token was there and how long it was, without any of its characters:
// "abc" gives "***".
QString mask_token(const QString& token) {
  return token.isEmpty() ? QStringLiteral("empty") : QString(common::cp_length(token), QChar('*'));
}

// The account token always wins over the guest one. With neither, the result is empty and the
// request is still sent with an empty token, leaving the answer to the service.
QString RemoteModelClient::RuntimeSettings::token_sent() const {
  if (!token.isEmpty()) return token;
  if (guest_mode_enabled && !guest_token.isEmpty()) return guest_token;
  return {};
}

// True in exactly the case where token_sent() returns the guest token; the two conditions must
// change together, or the log would name the wrong mode.
bool RemoteModelClient::RuntimeSettings::guest_request() const {
  return token.isEmpty() && guest_mode_enabled && !guest_token.isEmpty();
}

// A null argument takes the process-wide default, which lets a caller replace just the transport
// or just the session store.
RemoteModelClient::RemoteModelClient(std::shared_ptr<http::HttpTransport> transport,
                                     std::shared_ptr<config::ProfileSessionStore> sessions)
    : transport_(transport ? std::move(transport) : http::default_http_transport()),
      sessions_(sessions ? std::move(sessions) : config::profile_session_store()) {}

// Looks in the settings first, then in the saved profile session, and copies a token found there
// into the settings. From then on the stored copy is used and the session is not asked until that
// setting is empty again.
QString RemoteModelClient::_get_token() const {
  const QString stored = config::get_setting_string("remote_api_token", QString());
  if (!stored.isEmpty()) return stored;
  QString token;
  try {
    token = sessions_->load_saved_profile_session().token.value_or(QString());
  } catch (const std::exception& e) {
    remote_log()->debug("Failed to read token from user session: {}", e.what());
    // An unreadable session counts as having no account token, so the request can still go out
    // with the guest token.
    return {};
  }
  if (token.isEmpty()) return {};
  try {
    // The settings keep the token in the protected store, never in the file.
    config::set_setting("remote_api_token", token.toStdString());
  } catch (const std::exception& e) {
    // A failed save does not lose the token: this request uses it, and the next one reads the
    // session again.
    remote_log()->warn("Failed to keep the session token in the settings: {}", e.what());
  }
  return token;
}

QString RemoteModelClient::configured_api_url() {
  // The query is appended straight to this address, so trailing slashes must go: a path ending in
  // "api//" becomes "api". A setting made only of slashes ends up empty and takes the default
  // below.
  QString url = config::get_setting_string("remote_api_url", QString());
  while (url.endsWith('/')) url.chop(1);
  return url.isEmpty() ? QString::fromUtf8(config::DEFAULT_REMOTE_API_URL) : url;
}

// Applies the same check as post_action to the address configured now, so a caller can learn the
// reason without sending anything.
std::optional<QString> RemoteModelClient::address_refusal() const {
  return service_address_refusal(configured_api_url());
}

// Read afresh for every request, so changed settings count at once without a new client. Despite
// being const it can write: _get_token may store the session's token in the settings.
RemoteModelClient::RuntimeSettings RemoteModelClient::_refresh_runtime_settings() const {
  RuntimeSettings s;
  s.api_url = configured_api_url();
  s.app_id = config::get_setting_string("remote_app_id", QStringLiteral("zelo_ai_editor"));
  s.guest_mode_enabled = config::get_setting_bool("remote_guest_mode_enabled", true);
  // Stripping makes a guest token of blanks count as none, which also rules out a guest request.
  s.guest_token = common::py_strip(
      config::get_setting_string("remote_guest_token", QString::fromUtf8(config::DEFAULT_REMOTE_GUEST_TOKEN)));
  s.auto_model_enabled = config::get_setting_bool("remote_auto_model_enabled", true);
  s.token = _get_token();
  return s;
}

std::optional<RemoteModelConfig> RemoteModelClient::get_config() {
  const RuntimeSettings s = _refresh_runtime_settings();
  // This switch stops only the configuration fetch; key requests and usage reports do not look at
  // it.
  if (!s.auto_model_enabled) {
    remote_log()->info("Remote Auto Model disabled in settings; skipping ZeloNet config fetch");
    return std::nullopt;
  }
  const QString token = s.token_sent();
  // The GET request is never sent. It exists so that the mask can be built from the address, which
  // may hold a password and is logged here before post_action has judged it.
  remote_log()->info("Fetching remote config from: {}",
                     http::secret_mask_of(http::HttpRequest::get(s.api_url.toStdString())).apply(s.api_url));
  remote_log()->info("Request data: app_id={}, token={}, guest_mode={}", s.app_id, mask_token(token),
              py_bool(s.guest_request()));
  const ordered_json body = {{"app_id", s.app_id.toStdString()}, {"token", token.toStdString()}};
  auto outcome = post_action(*transport_, s.api_url, "get_config", body);
  if (const auto* failure = std::get_if<RequestFailure>(&outcome)) {
    log_failure(*failure, "HTTP error getting remote config: ", "URL error getting remote config: ",
                "Error getting remote config: ");
    return std::nullopt;
  }
  const ordered_json& reply = std::get<ordered_json>(outcome);
  // A reference into the reply held by outcome, so it must not outlive that variable.
  const ordered_json& raw_config = protocol::plain_get(reply, "config");
  // Parsed before the success flag is checked, so that the summary line describes refused replies
  // too.
  const RemoteModelConfig config = RemoteModelConfig::from_json(raw_config);
  remote_log()->info("Remote API response summary: success={}, has_config={}, default_model={}, api_key_count={}, "
              "guest_mode={}",
              py_bool(reply_success(reply)), py_bool(raw_config.is_object() && !raw_config.empty()),
              config.default_model.value_or(QStringLiteral("None")), config.api_key_count,
              config.guest_mode ? py_bool(*config.guest_mode) : "None");
  if (!reply_success(reply)) {
    remote_log()->error("Remote config failed: {}", reply_error(reply));
    return std::nullopt;
  }
  // The 16000 and 4096 are for this log line only; the returned record leaves missing limits empty
  // for the caller to settle.
  remote_log()->info("Remote config received: default_model={}, context_length={}, max_tokens={}",
              config.default_model.value_or(QStringLiteral("None")), config.default_context_length.value_or(16000),
              config.default_max_tokens.value_or(4096));
  return config;
}

std::optional<RemoteKeyInfo> RemoteModelClient::get_api_key_info(const QString& provider) {
  const RuntimeSettings s = _refresh_runtime_settings();
  remote_log()->info("Fetching remote provider key: provider={}, guest_mode={}", provider, py_bool(s.guest_request()));
  const ordered_json body = {{"app_id", s.app_id.toStdString()},
                             {"token", s.token_sent().toStdString()},
                             {"provider", provider.toStdString()}};
  auto outcome = post_action(*transport_, s.api_url, "get_api_key", body);
  if (const auto* failure = std::get_if<RequestFailure>(&outcome)) {
    log_failure(*failure, "HTTP error getting API key: ", "URL error getting API key: ", "Error getting API key: ");
    return std::nullopt;
  }
  const ordered_json& reply = std::get<ordered_json>(outcome);
  if (!reply_success(reply)) {
    remote_log()->error("API key request failed: {}", reply_error(reply));
    return std::nullopt;
  }
  const ordered_json& key = protocol::plain_get(reply, "api_key");
  // A reply can claim success and still carry no usable key; a missing, empty or non-text key
  // counts as a failed request.
  if (!key.is_string() || key.get<std::string>().empty()) {
    remote_log()->error("API key request failed: the reply holds no key");
    return std::nullopt;
  }
  RemoteKeyInfo info;
  info.api_key = QString::fromStdString(key.get<std::string>());
  // Taken over as the JSON value the reply holds, with no check of its type here.
  info.api_key_id = protocol::plain_get(reply, "api_key_id");
  const ordered_json& named = protocol::plain_get(reply, "provider");
  // The reply may name another provider than the one asked for, and that name wins; without one,
  // the requested name is kept.
  const bool names_one = named.is_string() && !named.get<std::string>().empty();
  info.provider = names_one ? QString::fromStdString(named.get<std::string>()) : provider;
  remote_log()->info("API key received for provider {}", provider);
  return info;
}

// Drops the key's id, which report_usage needs, so a caller that will report the key's use should
// ask get_api_key_info instead.
std::optional<QString> RemoteModelClient::get_api_key(const QString& provider) {
  const auto info = get_api_key_info(provider);
  if (!info) return std::nullopt;
  return info->api_key;
}

// True needs all of it: an accepted address, a 2xx status, a JSON object and a success flag that
// holds. A failure is logged and not retried here.
bool RemoteModelClient::report_usage(const QString& model, int64_t api_key_id, bool success) {
  const RuntimeSettings s = _refresh_runtime_settings();
  const ordered_json body = {{"app_id", s.app_id.toStdString()},
                             {"token", s.token_sent().toStdString()},
                             {"model", model.toStdString()},
                             {"api_key_id", api_key_id},
                             {"success", success}};
  auto outcome = post_action(*transport_, s.api_url, "report_usage", body);
  if (const auto* failure = std::get_if<RequestFailure>(&outcome)) {
    // Only this kind has a status to print; for the others it would read 0.
    if (failure->kind == FailureKind::HttpStatus) {
      remote_log()->error("Error reporting usage: HTTP Error {}: {}", failure->status, failure->text);
    } else {
      remote_log()->error("Error reporting usage: {}", failure->text);
    }
    return false;
  }
  return reply_success(std::get<ordered_json>(outcome));
}

// With the Auto Model on, every call makes a request to the service. With it off, the local
// ai_model is used; if that is empty too, get_config stops at the same switch and the result is
// nothing.
std::optional<QString> RemoteModelClient::get_default_model() {
  if (!config::get_setting_bool("remote_auto_model_enabled", true)) {
    const QString model = config::get_setting_string("ai_model", QString());
    if (!model.isEmpty()) return model;
  }
  const auto config = get_config();
  if (!config || !config->default_model) return std::nullopt;
  return config->default_model;
}

constinit const services::SlotKey<RemoteModelClient> kRemoteModelClientSlot{"the model-configuration client"};

// Built on first use and shared afterwards.
std::shared_ptr<RemoteModelClient> get_remote_client() {
  return services::current().get(kRemoteModelClientSlot, [] { return std::make_shared<RemoteModelClient>(); });
}

// Callers still holding the old client can finish with it, as their shared pointers keep it alive;
// later lookups get the new one.
void refresh_remote_client() {
  services::current().install(kRemoteModelClientSlot, std::make_shared<RemoteModelClient>());
}

}  // namespace zelo::engine
