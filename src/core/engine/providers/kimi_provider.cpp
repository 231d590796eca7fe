/*
 * Builds Kimi chat requests and turns a 404 answer into an error that names usable models.
 * prepare_call settles the model name first, because the temperature rule and the 404 text both
 * depend on it, then the flavour that picks the output-limit field, and last the body and address.
 * The prepared call carries the final model name along with the request, which is where
 * raise_status_error finds it. Chat calls use the effective key, while list_models, also run on
 * the 404 path, uses the saved key.
 */
#include "core/engine/providers/kimi_provider.h"

#include <map>

#include "core/common/text_utils.h"
#include "core/engine/http/http_status_error.h"
#include "core/engine/http/network_error.h"
#include "core/engine/providers/openai_style.h"
#include "core/engine/providers/provider_error.h"
#include "core/engine/providers/provider_log.h"
#include "core/engine/providers/provider_retry.h"
#include "core/protocol/plain_value.h"

namespace zelo::engine::providers {

using nlohmann::ordered_json;

namespace {

// Entries that map a name to itself still matter: they give a match found in lower case its listed
// spelling, so "Kimi-K2-Turbo" becomes "kimi-k2-turbo". The table is built once, on first use.
const std::map<QString, QString>& kimi_aliases() {
  static const std::map<QString, QString> table = {
      {"kimi-k2.5", "kimi-k2-5"},
      {"kimi-k2.5-latest", "kimi-k2-5"},
      {"kimi-k2-turbo", "kimi-k2-turbo"},
      {"kimi-k2-turbo-preview", "kimi-k2-turbo-preview"},
      {"kimi-k2-thinking", "kimi-k2-thinking"},
      {"kimi-k2-thinking-turbo", "kimi-k2-thinking-turbo"},
      {"kimi-k2-0711-preview", "kimi-k2-0711-preview"},
      {"kimi-k2-0905-preview", "kimi-k2-0905-preview"},
      {"moonshot-v1-8k", "moonshot-v1-8k"},
      {"moonshot-v1-32k", "moonshot-v1-32k"},
      {"moonshot-v1-128k", "moonshot-v1-128k"},
      {"moonshot-v1-auto", "moonshot-v1-auto"},
      {"moonshot-v1-8k-vision-preview", "moonshot-v1-8k-vision-preview"},
      {"moonshot-v1-32k-vision-preview", "moonshot-v1-32k-vision-preview"},
      {"moonshot-v1-128k-vision-preview", "moonshot-v1-128k-vision-preview"},
  };
  return table;
}

// The flavours that name the output limit `max_completion_tokens`.
bool is_responses_flavour(const QString& flavour) {
  // The match is exact, so the flavour must arrive lower-cased, as _kimi_api_flavor returns it. An
  // unknown flavour is no error; it gets `max_tokens`.
  for (const char* name : {"responses", "openai_responses", "compat_responses", "moonshot_responses"}) {
    if (flavour == QLatin1String(name)) return true;
  }
  return false;
}

constexpr int kSuggestedModels = 10;

}  // namespace

KimiProvider::KimiProvider(ProviderServices services, const QString& base_url)
    : ProviderAdapter(QStringLiteral("kimi"), QStringLiteral("Kimi"), std::move(services), base_url) {}

int KimiProvider::max_attempts() const { return kMaxRetryAttempts; }

QString KimiProvider::_kimi_base_url() const {
  // The request paths begin with "/", so a slash left at the end would be doubled. A value made
  // only of slashes shrinks to nothing and falls back to the constructor's address.
  QString base = config()._cfg_str("base_url");
  while (base.endsWith('/')) base.chop(1);
  return base.isEmpty() ? base_url() : base;
}

QString KimiProvider::_kimi_api_flavor(const ordered_json& options) const {
  QString flavour = protocol::plain_key_lower(options, "kimi_api_flavor");
  if (flavour.isEmpty()) flavour = common::py_lower(config()._cfg_str("api_flavor", QStringLiteral("openai_chat")));
  return flavour.isEmpty() ? QStringLiteral("openai_chat") : flavour;
}

void KimiProvider::_apply_kimi_output_limit(ordered_json& body, int64_t max_tokens, const QString& flavour) {
  body[is_responses_flavour(flavour) ? "max_completion_tokens" : "max_tokens"] = max_tokens;
}

// Tries the lower-cased name with dots as dashes, then the name as typed. Keys holding a dot can
// only match the second time: "kimi-k2.5-latest" misses as "kimi-k2-5-latest", then gives
// "kimi-k2-5". A name in neither form keeps its case and only has its dots replaced, so
// "Kimi-K2.5" gives "Kimi-K2-5".
QString KimiProvider::_resolve_kimi_model(const QString& name) {
  const QString trimmed = common::py_strip(name);
  if (trimmed.isEmpty()) return QStringLiteral("kimi-k2-5");
  const auto& table = kimi_aliases();
  QString dashed_lower = common::py_lower(trimmed);
  dashed_lower.replace('.', '-');
  if (const auto it = table.find(dashed_lower); it != table.end()) return it->second;
  if (const auto it = table.find(trimmed); it != table.end()) return it->second;
  if (trimmed.contains('.')) return QString(trimmed).replace('.', '-');
  return trimmed;
}

// The prefix stops before the version, so "kimi-k2.5" and its alias "kimi-k2-5" are treated alike,
// whether or not aliases were normalised.
double KimiProvider::_normalize_kimi_temperature(const QString& model, double temperature) {
  return common::py_lower(common::py_strip(model)).startsWith(QLatin1String("kimi-k2")) ? 1.0 : temperature;
}

ProviderAdapter::PreparedCall KimiProvider::prepare_call(const ModelMessages& messages, const QString& raw_model,
                                                         const ordered_json& options, bool stream) {
  const QString key = effective_key();
  const ProviderConfig cfg = config();
  QString model = common::py_strip(raw_model);
  if (model.isEmpty()) model = cfg._cfg_str("default_model", QStringLiteral("kimi-k2.5"));
  if (model.isEmpty()) model = QStringLiteral("kimi-k2.5");
  // Runs after the defaults are filled in, so a default model name is normalised too. With the
  // setting off, "kimi-k2.5" is sent with its dot.
  if (cfg._cfg_bool("normalize_model_aliases", false)) model = _resolve_kimi_model(model);
  const QString flavour = _kimi_api_flavor(options);

  // The record's default temperature must be a number; the option and the
  // K2 rule come after it.
  const QString stored_temperature = cfg._cfg_str("default_temperature", QStringLiteral("1.0"));
  bool readable = false;
  const double default_temperature = stored_temperature.toDouble(&readable);
  // Thrown even when the options bring their own temperature, since the stored text is parsed
  // before they are looked at.
  if (!readable) throw ProviderError(QStringLiteral("could not convert string to float: '%1'").arg(stored_temperature));
  CallSettings call = call_settings(options, default_temperature);
  call.temperature = _normalize_kimi_temperature(model, call.temperature);

  ordered_json body =
      openai_body(model, map_openai_messages(messages, ImageHandling::DROPPED), call, "max_tokens", stream);
  // The erase must come before the limit is written: for a chat flavour the new field is
  // `max_tokens` again, and erasing afterwards would drop the limit. For a responses flavour it
  // keeps the body from carrying both fields.
  body.erase("max_tokens");
  _apply_kimi_output_limit(body, call.max_tokens, flavour);
  http::HttpRequest request =
      post_bearer(common::to_utf8(_kimi_base_url()) + "/v1/chat/completions", body, stream, key);
  if (!stream) request.headers.emplace_back("Accept", "application/json");
  return {std::move(request), model};
}

QString KimiProvider::read_reply(const std::string& body) const { return read_openai_reply(body, true); }

// Replaces only the message of a 404; the status, body and retry delay of the first error are
// passed on. Other statuses leave through throw_api_error.
void KimiProvider::raise_status_error(const http::HttpStatusError& error, const PreparedCall& call) {
  if (error.status() != 404) throw_api_error(error);
  // Name the models the account can use. The listing's own failures (no
  // saved key, an error answer, a body that is not JSON) are the call's
  // error; a network failure only loses the suggestion.
  QStringList ids;
  try {
    ids = list_models();
  } catch (const http::NetworkError& e) {
    provider_log()->debug("Kimi model listing after a 404 failed: {}", e.what());
  }
  // With 12 models listed the text names the first 10; an empty listing gives the same advice as a
  // network failure. The two-value arg() fills both places in one pass, so a "%2" inside the model
  // name is not replaced.
  const QString text = ids.isEmpty()
                           ? QStringLiteral(
                                 "Kimi API error (404): Model '%1' not found. Check your model name in "
                                 "settings.")
                                 .arg(call.model)
                           : QStringLiteral("Kimi API error (404): Model '%1' not found. Available models: %2")
                                 .arg(call.model, ids.mid(0, kSuggestedModels).join(QStringLiteral(", ")));
  throw http::HttpStatusError(common::to_utf8(text), 404, error.body(), error.retry_after());
}

QStringList KimiProvider::list_models(const common::StopEvent* stop) {
  http::HttpRequest request = http::HttpRequest::get(common::to_utf8(_kimi_base_url()) + "/v1/models");
  request.headers.emplace_back("Authorization", bearer(saved_key()));
  request.headers.emplace_back("Content-Type", "application/json");
  const QStringList ids = _extract_model_ids(fetch_listing(std::move(request), stop));
  provider_log()->info("Kimi API returned models: [{}]", ids.join(QStringLiteral(", ")));
  return ids;
}

}  // namespace zelo::engine::providers
