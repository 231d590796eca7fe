/*
 * Fits the base class's OpenAI-style call and its bearer-key listing to DeepSeek by supplying the
 * paths, the fallback model and the image rule. The methods keep no state of their own between
 * calls, and request building and answer parsing stay in the shared helpers.
 */
#include "core/engine/providers/deepseek_provider.h"

namespace zelo::engine::providers {

using nlohmann::ordered_json;

DeepSeekProvider::DeepSeekProvider(ProviderServices services, const QString& base_url)
    : ProviderAdapter(QStringLiteral("deepseek"), QStringLiteral("DeepSeek"), std::move(services), base_url) {}

ProviderAdapter::PreparedCall DeepSeekProvider::prepare_call(const ModelMessages& messages, const QString& raw_model,
                                                             const ordered_json& options, bool stream) {
  return plain_openai_call("/v1/chat/completions", messages, raw_model, QStringLiteral("deepseek-chat"),
                           ImageHandling::DROPPED, options, stream);
}

QStringList DeepSeekProvider::list_models(const common::StopEvent* stop) { return list_with_bearer("/v1/models", stop); }

}  // namespace zelo::engine::providers
