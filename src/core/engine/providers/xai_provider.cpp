/*
 * Builds xAI chat requests on top of the shared OpenAI-style helpers. prepare_call settles the
 * key, model and call settings, decides whether stop sequences may go along, and adds the
 * conversation header before handing the request to the base adapter's machinery. The conversation
 * id is the one piece of state changed here after construction, and it has its own lock.
 */
#include "core/engine/providers/xai_provider.h"

#include <QUuid>

#include "core/common/text_utils.h"
#include "core/engine/providers/openai_style.h"
#include "core/engine/providers/provider_log.h"
#include "core/engine/providers/provider_retry.h"

namespace zelo::engine::providers {

using nlohmann::ordered_json;

XaiProvider::XaiProvider(ProviderServices services, const QString& base_url)
    : ProviderAdapter(QStringLiteral("xai"), QStringLiteral("xAI"), std::move(services), base_url) {}

int XaiProvider::max_attempts() const { return kMaxRetryAttempts; }

// Matches anywhere in the trimmed, lower-cased name, so " Grok-4-Latest " counts and "grok-3-mini"
// does not. The built-in fallback model therefore counts as a reasoning model too.
bool XaiProvider::_is_xai_reasoning_model(const QString& model) {
  const QString name = common::py_lower(common::py_strip(model));
  return name.contains(QLatin1String("grok-4")) || name.contains(QLatin1String("reasoning"));
}

QString XaiProvider::_get_or_create_xai_conv_id() {
  // The lock covers both the test and the creation; without it two first calls at once could send
  // different ids.
  std::lock_guard lock(conv_id_mutex_);
  if (common::py_strip(conv_id_).isEmpty()) conv_id_ = QUuid::createUuid().toString(QUuid::WithoutBraces);
  return conv_id_;
}

ProviderAdapter::PreparedCall XaiProvider::prepare_call(const ModelMessages& messages, const QString& raw_model,
                                                        const ordered_json& options, bool stream) {
  const QString key = effective_key();
  const ProviderConfig cfg = config();
  QString model = common::py_strip(raw_model);
  if (model.isEmpty()) model = cfg._cfg_str("default_model");
  if (model.isEmpty()) model = QStringLiteral("grok-4-latest");
  const CallSettings call = call_settings(options);

  const bool reasoning = _is_xai_reasoning_model(model);
  if (reasoning && !call.stop.isEmpty()) {
    provider_log()->debug("xAI reasoning model detected; ignoring stop sequences for compatibility");
  }
  const ordered_json body = openai_body(model, map_openai_messages(messages, ImageHandling::IMAGE_PARTS), call,
                                        "max_tokens", stream, !reasoning);
  http::HttpRequest request = post_bearer(url("/v1/chat/completions"), body, stream, key);
  if (cfg._cfg_bool("enable_conversation_cache_header", true)) {
    request.headers.emplace_back("x-grok-conv-id", common::to_utf8(_get_or_create_xai_conv_id()));
  }
  // The resolved model goes back with the request, since it may differ from the raw name the
  // caller passed.
  return {std::move(request), model};
}

QStringList XaiProvider::list_models(const common::StopEvent* stop) { return list_with_bearer("/v1/models", stop); }

}  // namespace zelo::engine::providers
