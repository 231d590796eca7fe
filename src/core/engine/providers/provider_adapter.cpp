/*
 * Runs a provider call from key lookup to reply text, leaving the make-up of the request to the
 * subclass's prepare_call(). Whole replies and streams share open_call(), which sends under the
 * retry policy and turns status errors into the provider's error text. A whole reply is sent at
 * once, while a stream gets a function that sends later. Listings take a separate path with the
 * saved key and shorter time-outs. The services and the base address are fixed in the constructor
 * and used by all of these paths.
 */
#include "core/engine/providers/provider_adapter.h"

#include "core/common/text_utils.h"
#include "core/engine/http/http_status_error.h"
#include "core/engine/http/request_secrets.h"
#include "core/engine/providers/openai_event_interpreter.h"
#include "core/engine/providers/openai_style.h"
#include "core/engine/providers/provider_error.h"
#include "core/engine/providers/provider_json.h"
#include "core/engine/providers/provider_retry.h"
#include "core/engine/providers/provider_settings_source.h"
#include "core/engine/providers/retry_sleeper.h"
#include "core/protocol/plain_value.h"

namespace zelo::engine::providers {

using common::from_utf8;
using common::to_utf8;
using nlohmann::ordered_json;

// Works on a copy, so the caller's struct keeps its empty members. Each member is filled
// separately, which lets a caller replace just one service. The adapter later dereferences all
// three without a null check and relies on this step.
ProviderServices ProviderServices::with_defaults() const {
  ProviderServices out = *this;
  if (!out.transport) out.transport = http::default_http_transport();
  if (!out.settings) out.settings = settings_provider_source();
  if (!out.sleeper) out.sleeper = std::make_shared<StopAwareSleeper>();
  return out;
}

ProviderAdapter::ProviderAdapter(QString provider_id, QString label, ProviderServices services, QString base_url)
    : services_(services.with_defaults()),
      provider_id_(std::move(provider_id)),
      label_(std::move(label)),
      base_url_(std::move(base_url)) {
  while (base_url_.endsWith('/')) base_url_.chop(1);
}

ProviderAdapter::~ProviderAdapter() = default;

QString ProviderAdapter::key_missing_text() const {
  return QStringLiteral("%1 API key not set. Use + Add Models... → %1 to save it.").arg(label_);
}

QString ProviderAdapter::short_key_missing_text() const { return QStringLiteral("%1 API key not set.").arg(label_); }

QString ProviderAdapter::effective_key() const {
  // An absent key becomes empty text and a key of only whitespace is stripped to empty text, so
  // both end in the same error.
  const QString key = common::py_strip(services_.settings->effective_api_key(provider_id_).value_or(QString()));
  if (key.isEmpty()) throw ProviderError(key_missing_text());
  return key;
}

QString ProviderAdapter::saved_key() const {
  const QString key = common::py_strip(services_.settings->saved_api_key(provider_id_).value_or(QString()));
  if (key.isEmpty()) throw ProviderError(short_key_missing_text());
  return key;
}

ProviderConfig ProviderAdapter::config() const {
  return ProviderConfig::_provider_cfg(*services_.settings, provider_id_);
}

CallSettings ProviderAdapter::call_settings(const ordered_json& options, double default_temperature) const {
  return CallSettings::read(options, services_.settings->setting(QStringLiteral("ai_max_tokens")), default_temperature);
}

double ProviderAdapter::backoff_factor() const {
  const double factor =
      read_number(services_.settings->setting(QStringLiteral("ai_retry_backoff_factor"))).value_or(0.0);
  // A setting that is absent, unreadable or zero arrives here as 0.0 and gives 1.5. Other numbers
  // pass unchanged, so a setting of "2" gives 2.0.
  return factor == 0.0 ? 1.5 : factor;
}

std::string ProviderAdapter::url(const char* path) const { return to_utf8(base_url_) + path; }

http::HttpRequest ProviderAdapter::post_json(const std::string& target, const ordered_json& body, bool stream) const {
  http::HttpRequest request = http::HttpRequest::post_json(target, body.dump());
  if (stream) request.headers.emplace_back("Accept", "text/event-stream");
  request.connect_timeout_ms = kChatTimeoutMs;
  // This limit applies to each read, so a stream may last longer than 60 seconds in total while
  // data keeps arriving.
  request.idle_timeout_ms = kChatTimeoutMs;
  return request;
}

http::HttpRequest ProviderAdapter::post_bearer(const std::string& target, const ordered_json& body, bool stream,
                                               const QString& key) const {
  http::HttpRequest request = post_json(target, body, stream);
  request.headers.emplace_back("Authorization", bearer(key));
  return request;
}

ProviderAdapter::PreparedCall ProviderAdapter::plain_openai_call(const char* path, const ModelMessages& messages,
                                                                 const QString& raw_model, const QString& default_model,
                                                                 ImageHandling images, const ordered_json& options,
                                                                 bool stream) const {
  // The key comes first, so a missing one throws before any message is mapped.
  const QString key = effective_key();
  QString model = common::py_strip(raw_model);
  if (model.isEmpty()) model = default_model;
  const ordered_json body =
      openai_body(model, map_openai_messages(messages, images), call_settings(options), "max_tokens", stream);
  return {post_bearer(url(path), body, stream, key), model};
}

void ProviderAdapter::throw_api_error(const http::HttpStatusError& error) const {
  const QString raw = error.body().empty() ? from_utf8(error.what()) : from_utf8(error.body());
  // The provider's body is preferred, and what() is used only when it is empty. The raw text is
  // filled in last because a later arg() could replace a sequence such as "%1" inside it. Status,
  // body and retry delay are carried over, so handlers can still examine them.
  throw http::HttpStatusError(to_utf8(QStringLiteral("%1 API error (%2): %3").arg(label_).arg(error.status()).arg(raw)),
                              error.status(), error.body(), error.retry_after());
}

void ProviderAdapter::raise_status_error(const http::HttpStatusError& error, const PreparedCall&) {
  throw_api_error(error);
}

ordered_json ProviderAdapter::fetch_listing(http::HttpRequest request, const common::StopEvent* stop) const {
  request.method = "GET";
  request.body.clear();
  request.connect_timeout_ms = kListingTimeoutMs;
  request.idle_timeout_ms = kListingTimeoutMs;
  const ProviderAnswer answer = fetch_provider_answer(*services_.transport, request, label_, stop);
  // A stop is tested before the status so that it is not reported as an API error. The empty
  // object has no "data" list, which _extract_model_ids() turns into an empty listing.
  if (answer.stopped) return ordered_json::object();
  if (!answer.ok()) {
    // This message shows only for an empty body, as throw_api_error() prefers the body: status 503
    // without one ends in "API error (503): HTTP Error 503".
    throw_api_error(
        http::HttpStatusError("HTTP Error " + std::to_string(answer.status), answer.status, answer.body, std::nullopt));
  }
  return parse_listing_json(answer.body, label_);
}

QStringList ProviderAdapter::list_with_bearer(const char* path, const common::StopEvent* stop,
                                              const http::HttpHeaderList& extra) const {
  http::HttpRequest request = http::HttpRequest::get(url(path));
  // A missing saved key throws here, before anything is sent.
  request.headers.emplace_back("Authorization", bearer(saved_key()));
  request.headers.insert(request.headers.end(), extra.begin(), extra.end());
  return _extract_model_ids(fetch_listing(std::move(request), stop));
}

QString ProviderAdapter::read_reply(const std::string& body) const { return read_openai_reply(body); }

std::unique_ptr<SseEventInterpreter> ProviderAdapter::make_interpreter() const {
  return std::make_unique<OpenAIEventInterpreter>(label_);
}

std::unique_ptr<http::HttpStream> ProviderAdapter::open_call(const PreparedCall& call, const common::StopEvent& stop) {
  const RetryPolicy policy{label_, max_attempts(), backoff_factor()};
  try {
    // The lambda returns a copy of the request each time it is called, so every attempt starts
    // from the same unchanged PreparedCall. Only status errors are caught below; other failures
    // leave with their own type and text.
    return _open_url_with_retry(
        *services_.transport, *services_.sleeper, policy, [&call] { return call.request; }, stop);
  } catch (const http::HttpStatusError& error) {
    raise_status_error(error, call);
    throw;  // an override that returns leaves the status error as it was
  }
}

std::optional<QString> ProviderAdapter::chat_text(const ModelMessages& messages, const QString& raw_model,
                                                  const ordered_json& options, const common::StopEvent& stop) {
  // Kept outside the try because the handler needs call.request to build its mask. Set-up errors
  // therefore reach the caller directly.
  const PreparedCall call = prepare_call(messages, raw_model, options, false);
  try {
    const auto response = open_call(call, stop);
    if (!response) return std::nullopt;
    const std::string body = read_body_bounded(*response, label_);
    // The stop may also come while the body is being read. What was read may then be cut short, so
    // it is dropped instead of being returned as a reply.
    if (response->stopped()) return std::nullopt;
    // A body that is no JSON reply comes back as it is, masked: an error
    // page of a proxy may quote the key. The model's own reply stays whole.
    const QString text = read_reply(body);
    // The body is parsed again because read_reply() returns only text, which does not tell whether
    // it came from JSON or is the raw body.
    return parse_provider_json(body).is_discarded() ? http::secret_mask_of(call.request).apply(text) : text;
  } catch (const std::exception&) {
    // It receives the mask but no exception, so it has to be called while the caught one is still
    // being handled.
    rethrow_masked(http::secret_mask_of(call.request));
  }
}

std::unique_ptr<ChatStream> ProviderAdapter::chat_stream(const ModelMessages& messages, const QString& raw_model,
                                                         const ordered_json& options, const common::StopEvent& stop) {
  PreparedCall call = prepare_call(messages, raw_model, options, true);
  // A refused address is a set-up failure: raised now, before the stream.
  check_provider_address(call.request.url, label_ + QStringLiteral(" address"));
  const common::StopEvent* stop_event = &stop;
  // The mask must be made in a statement of its own: the call is moved into the lambda below, and
  // the order in which function arguments are evaluated is not fixed.
  common::SecretMask secrets = http::secret_mask_of(call.request);
  // Nothing is sent until the stream invokes this lambda. For an adapter not owned by a
  // shared_ptr, weak_from_this().lock() gives an empty pointer where shared_from_this() would
  // throw; the owner must then keep the adapter alive as long as the stream.
  return std::make_unique<SseChatStream>([this, keep_alive = weak_from_this().lock(), call = std::move(call),
                                          stop_event] { return open_call(call, *stop_event); },
                                         make_interpreter(), stop_event, label_, std::move(secrets));
}

QStringList _extract_model_ids(const ordered_json& listing) {
  QStringList ids;
  const ordered_json& data = protocol::plain_get(listing, "data");
  if (!data.is_array()) return ids;
  for (const auto& entry : data) {
    const ordered_json& id = protocol::plain_get(entry, "id");
    // Unusable entries are skipped without failing the listing, and duplicates stay: ids "a", "",
    // 7, "a" give "a", "a".
    if (id.is_string() && !id.get_ref<const std::string&>().empty()) ids << from_utf8(id.get_ref<const std::string&>());
  }
  return ids;
}

std::string bearer(const QString& key) { return "Bearer " + to_utf8(key); }

}  // namespace zelo::engine::providers
