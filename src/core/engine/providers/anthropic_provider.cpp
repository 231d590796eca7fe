/*
 * Sends chat calls to the Messages API along two roads that share build_call, chat_request and
 * send_once. build_call fixes what stays the same for a call (key, beta header, system text,
 * fingerprint) and the first body; the roads then change only copies of that body. chat_stream
 * leaves the sending to the stream object, which goes through open_stream, while chat_text sends,
 * waits and reads the answer itself and may end in try_fallback_models. A stop shows as a null
 * stream, an empty optional or an empty list, a failure as an exception.
 */
#include "core/engine/providers/anthropic_provider.h"

#include "core/common/text_utils.h"
#include "core/engine/http/http_status_error.h"
#include "core/engine/http/network_error.h"
#include "core/engine/http/request_secrets.h"
#include "core/engine/providers/anthropic_event_interpreter.h"
#include "core/engine/providers/anthropic_style.h"
#include "core/engine/providers/provider_error.h"
#include "core/engine/providers/provider_json.h"
#include "core/engine/providers/provider_log.h"
#include "core/engine/providers/provider_retry.h"
#include "core/engine/providers/provider_settings_source.h"
#include "core/engine/providers/retry_sleeper.h"
#include "core/protocol/plain_value.h"

namespace zelo::engine::providers {

using common::from_utf8;
using common::to_utf8;
using nlohmann::ordered_json;

namespace {

// The waits before the 2nd, 3rd and 4th attempt of a whole reply.
constexpr double kReplyWaits[] = {0.5, 1.5, 3.0};
// Must stay at most one more than the entries of kReplyWaits: attempt n (from 0) reads entry n -
// 1, so a fifth attempt would need a fourth wait.
constexpr int kReplyAttempts = 4;

// Statuses that chat_text tries again with an unchanged body. A 503, for example, is not among
// them and is thrown at once.
bool retried_status(int status) { return status == 429 || status == 500 || status == 529; }

// The streamed road's error for an answer with an error status.
[[noreturn]] void raise_stream_error(const http::HttpStatusError& error) {
  QString raw = from_utf8(error.body());
  if (common::py_strip(raw).isEmpty()) raw = QStringLiteral("(empty error body)");
  // The status is filled in before the body is appended, so a "%1" inside the body is not taken
  // for a placeholder. The error still carries the raw body, even when the text says it was empty.
  throw http::HttpStatusError(to_utf8(QStringLiteral("Anthropic API error (%1): ").arg(error.status()) + raw),
                              error.status(), error.body(), error.retry_after());
}

// Gives the error a readable text but keeps the status, raw body and retry delay of the original.
http::HttpStatusError reply_error(const http::HttpStatusError& error, const AnthropicErrorFields& fields) {
  return http::HttpStatusError(to_utf8(fields.api_error_text(error.status())), error.status(), error.body(),
                               error.retry_after());
}

}  // namespace

AnthropicProvider::AnthropicProvider(ProviderServices services, const QString& base_url)
    : ProviderAdapter(QStringLiteral("anthropic"), QStringLiteral("Anthropic"), std::move(services), base_url) {}

AnthropicCachePolicy AnthropicProvider::_anthropic_cache_policy(const ordered_json& options) const {
  return AnthropicCachePolicy::read(config(), options);
}

AnthropicProvider::AnthropicCall AnthropicProvider::build_call(const ModelMessages& messages, const QString& raw_model,
                                                               const ordered_json& options, bool stream) const {
  AnthropicCall call;
  call.key = effective_key();
  const QString model = _resolve_anthropic_model(raw_model);
  AnthropicMapping mapped = map_anthropic_messages(messages);
  // Taken before the messages are moved out on the way to the cache placement. System messages are
  // not counted, as the mapping has already put them into the system text.
  const qsizetype message_count = static_cast<qsizetype>(mapped.messages.size());
  const AnthropicCachePolicy policy = _anthropic_cache_policy(options);
  AnthropicCachePlacement placed = _apply_anthropic_cache(mapped.system_text, std::move(mapped.messages), policy);

  ordered_json body = ordered_json::object();
  body["model"] = to_utf8(model);
  body["max_tokens"] =
      CallSettings::output_limit(options, services_.settings->setting(QStringLiteral("ai_max_tokens")));
  body["temperature"] = CallSettings::temperature_of(options, 0.1);
  body["messages"] = std::move(placed.messages);
  if (stream) body["stream"] = true;
  if (placed.system) body["system"] = std::move(*placed.system);
  // Empty only when the option read is a list without usable items; the field is then left out of
  // the body.
  if (const QStringList stop = anthropic_stop_sequences(options); !stop.isEmpty()) {
    body["stop_sequences"] = protocol::to_json_list(stop);
  }
  if (anthropic_fast_mode(options)) body["speed"] = "fast";
  call.body = std::move(body);
  call.system_text = mapped.system_text;
  // Uses the resolved model id, so an alias and its full id give the same fingerprint for the same
  // system text and message count.
  call.fingerprint = anthropic_prompt_fingerprint(model, call.system_text, message_count);

  const ProviderConfig cfg = config();
  const QString beta = cfg._cfg_str("beta_header", QString::fromLatin1(kDefaultBetaHeader));
  if (cfg._cfg_bool("enable_prompt_caching_beta_header", true) && !beta.isEmpty()) call.beta_header = to_utf8(beta);

  // placed.system has been moved into the body by now, so the line looks at the body instead: a
  // list there is a marked block, a plain string is not.
  provider_log()->info("Anthropic {} cache policy: mode={} system_cache={} cached_blocks={} ttl={} fp={}",
                       stream ? "stream" : "message", common::name_of(policy.mode),
                       protocol::plain_get(call.body, "system").is_array() ? "True" : "False", placed.cached_blocks,
                       policy.ttl.isEmpty() ? QStringLiteral("-") : policy.ttl, call.fingerprint);
  return call;
}

// The body comes apart from the call because the ladders send altered copies under the same key
// and beta header. timeout_ms limits connecting and each read separately, not the whole exchange,
// so a reply that keeps arriving may take longer.
http::HttpRequest AnthropicProvider::chat_request(const AnthropicCall& call, const ordered_json& body, bool stream,
                                                  long timeout_ms) const {
  http::HttpRequest request = post_json(url("/v1/messages"), body, stream);
  request.connect_timeout_ms = timeout_ms;
  request.idle_timeout_ms = timeout_ms;
  request.headers.emplace_back("x-api-key", to_utf8(call.key));
  request.headers.emplace_back("anthropic-version", kApiVersion);
  if (call.beta_header) request.headers.emplace_back("anthropic-beta", *call.beta_header);
  return request;
}

// Builds the request as the matching road would send it first, without sending it, and reports the
// resolved model rather than the name passed in.
ProviderAdapter::PreparedCall AnthropicProvider::prepare_call(const ModelMessages& messages, const QString& raw_model,
                                                              const ordered_json& options, bool stream) {
  const AnthropicCall call = build_call(messages, raw_model, options, stream);
  return {chat_request(call, call.body, stream, stream ? kChatTimeoutMs : kAnthropicReplyTimeoutMs),
          protocol::plain_text(protocol::plain_get(call.body, "model"))};
}

std::unique_ptr<http::HttpStream> AnthropicProvider::send_once(const http::HttpRequest& request,
                                                               const common::StopEvent& stop) {
  // One attempt only, because the callers repeat sends themselves: a policy of 3 here would turn
  // the four attempts of chat_text into as many as 12.
  const RetryPolicy once{label(), 1};
  return _open_url_with_retry(
      *services_.transport, *services_.sleeper, once, [&request] { return request; }, stop);
}

std::unique_ptr<http::HttpStream> AnthropicProvider::open_stream(const AnthropicCall& call,
                                                                 const common::StopEvent& stop) {
  // At most two further sends, at once: without the markers (then, should
  // that fail too, without `speed`), or without `speed` alone.
  enum class Sent { AS_BUILT, WITHOUT_MARKERS, WITHOUT_SPEED };
  ordered_json body = call.body;
  Sent sent = Sent::AS_BUILT;
  for (;;) {
    try {
      return send_once(chat_request(call, body, true, kChatTimeoutMs), stop);
    } catch (const http::HttpStatusError& error) {
      // Only a 400 on the first send counts as a refusal. With markers and speed both present, a
      // 400 removes the markers, any error status on the second send removes speed, and an error
      // on the third is raised. Each step moves `sent` on, which ends the loop.
      const bool refused = sent == Sent::AS_BUILT && error.status() == 400;
      if (refused && anthropic_body_has_cache_markers(body)) {
        provider_log()->info("Anthropic stream refused (400); sending again without cache markers");
        body = anthropic_body_without_cache_markers(body, call.system_text);
        sent = Sent::WITHOUT_MARKERS;
      } else if ((refused || sent == Sent::WITHOUT_MARKERS) && body.contains("speed")) {
        provider_log()->info("Anthropic stream refused ({}); sending again without speed", error.status());
        body.erase("speed");
        sent = Sent::WITHOUT_SPEED;
      } else {
        raise_stream_error(error);
      }
    }
  }
}

// The body is built here, so a missing key fails this call and not a later read. The sending is
// left to the function given to the stream.
std::unique_ptr<ChatStream> AnthropicProvider::chat_stream(const ModelMessages& messages, const QString& raw_model,
                                                           const ordered_json& options, const common::StopEvent& stop) {
  AnthropicCall call = build_call(messages, raw_model, options, true);
  auto interpreter = std::make_unique<AnthropicEventInterpreter>(call.fingerprint);
  // Only the address is kept, so the caller's stop event must outlive the returned stream.
  const common::StopEvent* stop_event = &stop;
  // Has to be computed before the call is moved into the function below, since it needs the key;
  // the interpreter took its copy of the fingerprint earlier for the same reason.
  common::SecretMask secrets = http::secret_mask_of(chat_request(call, call.body, true, kChatTimeoutMs));
  // keep_alive makes the stream a co-owner of the provider, so `this` stays valid while the
  // function exists. It is null when no shared_ptr owns the provider; then the caller must keep
  // the provider alive.
  return std::make_unique<SseChatStream>([this, keep_alive = weak_from_this().lock(), call = std::move(call),
                                          stop_event] { return open_stream(call, *stop_event); },
                                         std::move(interpreter), stop_event, label(), std::move(secrets));
}

// An empty optional means the call was stopped; a reply without text gives an empty string
// instead.
std::optional<QString> AnthropicProvider::chat_text(const ModelMessages& messages, const QString& raw_model,
                                                    const ordered_json& options, const common::StopEvent& stop) {
  const AnthropicCall call = build_call(messages, raw_model, options, false);
  // The ladder changes the call's own body: later attempts and the model
  // fallback send what is left.
  ordered_json body = call.body;
  bool markers_removed = false;
  bool speed_removed = false;
  std::optional<http::HttpStatusError> last_error;
  // Dropping content also uses up an attempt and its wait. A body refused first for its markers
  // and then for speed is sent at 0.5 s and again 1.5 s later, which leaves one attempt after a
  // wait of 3.0 s.
  for (int attempt = 0; attempt < kReplyAttempts; ++attempt) {
    if (attempt > 0 && !services_.sleeper->sleep(kReplyWaits[attempt - 1], stop)) return std::nullopt;
    std::string answer;
    try {
      const auto response = send_once(chat_request(call, body, false, kAnthropicReplyTimeoutMs), stop);
      if (!response) return std::nullopt;
      answer = read_body_bounded(*response, label());
      // A stop during the read can leave a partial answer, so this is checked before anything is
      // parsed.
      if (response->stopped()) return std::nullopt;
    } catch (const http::HttpStatusError& error) {
      const AnthropicErrorFields fields = AnthropicErrorFields::from_body(error.body());
      // Set before any `continue` below, so the throw after the loop has an error to raise.
      last_error = reply_error(error, fields);
      const int status = error.status();
      if (status == 400 && !markers_removed && anthropic_body_has_cache_markers(body)) {
        provider_log()->info("Anthropic request refused (400); retrying without cache markers");
        body = anthropic_body_without_cache_markers(body, call.system_text);
        markers_removed = true;
        continue;
      }
      if (status == 400 && !speed_removed && body.contains("speed")) {
        provider_log()->info("Anthropic request refused (400); retrying without speed");
        body.erase("speed");
        speed_removed = true;
        continue;
      }
      if (retried_status(status)) {
        provider_log()->warn("Anthropic HTTP error {} (attempt {}/{})", status, attempt + 1, kReplyAttempts);
        continue;
      }
      if (status == 404 && common::py_lower(fields.message_text()).contains(QLatin1String("model"))) {
        if (auto text = try_fallback_models(call, body, stop)) return text;
        // The fallback search returns nothing both when stopped and when no model answered; this
        // keeps a stop from being reported as the 404.
        if (stop.is_set()) return std::nullopt;
      }
      throw *last_error;
    } catch (const http::NetworkError& error) {
      throw ProviderError(QStringLiteral("Anthropic request failed: ") + from_utf8(error.what()));
    }

    const ordered_json reply = parse_provider_json(answer);
    // A body that is no JSON reply comes back as it is, the key masked.
    if (reply.is_discarded()) return http::secret_mask_of(chat_request(call, body, false, 0)).apply(from_utf8(answer));
    if (const ordered_json& usage = protocol::plain_get(reply, "usage"); usage.is_object()) {
      provider_log()->info("Anthropic usage: {} fp={}", anthropic_usage_counts(usage), call.fingerprint);
    }
    return anthropic_reply_text(reply);
  }
  // Reached only when the last attempt ended in a `continue`, that is, with a retried status or a
  // refusal whose content was just dropped.
  throw *last_error;
}

// Works on the body as the ladder left it, so markers or speed already dropped stay out. Each
// model gets one send with no wait between them.
std::optional<QString> AnthropicProvider::try_fallback_models(const AnthropicCall& call, const ordered_json& body,
                                                              const common::StopEvent& stop) {
  QStringList listed;
  try {
    // A failed listing leaves `listed` empty, which makes the chooser use the built-in models. A
    // stopped one is empty too, and the check at the top of the loop then ends the search.
    listed = fetch_model_ids(call.key, kAnthropicFallbackListingTimeoutMs, &stop);
  } catch (const std::exception& e) {
    provider_log()->debug("Anthropic model listing after a 404 failed: {}", e.what());
  }
  const QString requested = protocol::plain_text(protocol::plain_get(body, "model"));
  for (const QString& model : _choose_anthropic_fallback_models(requested, listed)) {
    if (stop.is_set()) return std::nullopt;
    // A fresh copy for each model, so that only the model differs from the refused body.
    ordered_json other = body;
    other["model"] = to_utf8(model);
    try {
      const auto response = send_once(chat_request(call, other, false, kAnthropicReplyTimeoutMs), stop);
      if (!response) return std::nullopt;
      const std::string answer = read_body_bounded(*response, label());
      if (response->stopped()) return std::nullopt;
      const ordered_json reply = parse_provider_json(answer);
      // A body that is no JSON reply comes back as it is, the key masked.
      QString text = reply.is_discarded()
                         ? http::secret_mask_of(chat_request(call, ordered_json::object(), false, 0)).apply(from_utf8(answer))
                         : anthropic_reply_text(reply);
      // An answer without text counts as no answer, and the next model is tried.
      if (text.isEmpty()) continue;
      provider_log()->info("Anthropic model {} not found; answered by {}", requested, model);
      return text;
    } catch (const std::exception& e) {
      // One model's failure is only logged; if none answers, chat_text throws the 404 that started
      // the search.
      provider_log()->debug("Anthropic fallback model {} failed: {}", model, e.what());
    }
  }
  return std::nullopt;
}

QStringList AnthropicProvider::fetch_model_ids(const QString& key, long timeout_ms,
                                               const common::StopEvent* stop) const {
  http::HttpRequest request = http::HttpRequest::get(url("/v1/models"));
  request.headers.emplace_back("x-api-key", to_utf8(key));
  request.headers.emplace_back("anthropic-version", kApiVersion);
  request.connect_timeout_ms = timeout_ms;
  request.idle_timeout_ms = timeout_ms;
  const ProviderAnswer answer = fetch_provider_answer(*services_.transport, request, label(), stop);
  // Looks the same as a listing without models, so a caller that must tell them apart has to check
  // its stop event.
  if (answer.stopped) return {};
  const std::string& body = answer.body;
  const int status = answer.status;
  if (!answer.ok()) {
    // Only a JSON object is read for error fields; any other body, such as an HTML page from a
    // proxy, is quoted whole after the status.
    const QString text = parse_provider_json(body).is_object()
                             ? AnthropicErrorFields::from_body(body).api_error_text(status)
                             : QStringLiteral("Anthropic API error (%1): ").arg(status) + from_utf8(body);
    throw http::HttpStatusError(to_utf8(text), status, body, std::nullopt);
  }
  return _extract_model_ids(parse_listing_json(body, label()));
}

QStringList AnthropicProvider::list_models(const common::StopEvent* stop) {
  return fetch_model_ids(saved_key(), kListingTimeoutMs, stop);
}

}  // namespace zelo::engine::providers
