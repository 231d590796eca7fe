#include "core/engine/providers/openrouter_provider.h"

#include "core/common/text_utils.h"
#include "core/engine/providers/openai_style.h"

namespace zelo::engine::providers {

using nlohmann::ordered_json;

OpenRouterProvider::OpenRouterProvider(ProviderServices services, const QString& base_url)
    : ProviderAdapter(QStringLiteral("openrouter"), QStringLiteral("OpenRouter"), std::move(services), base_url) {}

ProviderAdapter::PreparedCall OpenRouterProvider::prepare_call(const ModelMessages& messages,
                                                               const QString& raw_model, const ordered_json& options,
                                                               bool stream) {
  const QString key = effective_key();
  QString model = common::py_strip(raw_model);
  if (model.isEmpty()) model = QStringLiteral("openai/gpt-4o-mini");
  const CallSettings call = call_settings(options);
  const ordered_json body =
      openai_body(model, map_openai_messages(messages, ImageHandling::IMAGE_PARTS), call, "max_tokens", stream);
  http::HttpRequest request = post_json(url("/api/v1/chat/completions"), body, stream);
  request.headers.emplace_back("Authorization", bearer(key));
  request.headers.emplace_back("X-Title", kTitle);
  return {std::move(request), model};
}

QStringList OpenRouterProvider::list_models() { return list_with_bearer("/api/v1/models", {{"X-Title", kTitle}}); }

}  // namespace zelo::engine::providers
