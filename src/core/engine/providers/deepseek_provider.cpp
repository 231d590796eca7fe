#include "core/engine/providers/deepseek_provider.h"

#include "core/common/text_utils.h"
#include "core/engine/providers/openai_style.h"

namespace zelo::engine::providers {

using nlohmann::ordered_json;

DeepSeekProvider::DeepSeekProvider(ProviderServices services, const QString& base_url)
    : ProviderAdapter(QStringLiteral("deepseek"), QStringLiteral("DeepSeek"), std::move(services), base_url) {}

ProviderAdapter::PreparedCall DeepSeekProvider::prepare_call(const ModelMessages& messages, const QString& raw_model,
                                                             const ordered_json& options, bool stream) {
  const QString key = effective_key();
  QString model = common::py_strip(raw_model);
  if (model.isEmpty()) model = QStringLiteral("deepseek-chat");
  const CallSettings call = call_settings(options);
  const ordered_json body =
      openai_body(model, map_openai_messages(messages, ImageHandling::DROPPED), call, "max_tokens", stream);
  http::HttpRequest request = post_json(url("/v1/chat/completions"), body, stream);
  request.headers.emplace_back("Authorization", bearer(key));
  return {std::move(request), model};
}

QStringList DeepSeekProvider::list_models() {
  return list_with_bearer("/v1/models");
}

}  // namespace zelo::engine::providers
