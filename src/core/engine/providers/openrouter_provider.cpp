/*
 * Reuses the base class's OpenAI-style call and bearer listing, adds one title header to both
 * requests, and leaves sending, reply reading and the single attempt to the base's defaults.
 */
#include "core/engine/providers/openrouter_provider.h"

namespace zelo::engine::providers {

using nlohmann::ordered_json;

OpenRouterProvider::OpenRouterProvider(ProviderServices services, const QString& base_url)
    : ProviderAdapter(QStringLiteral("openrouter"), QStringLiteral("OpenRouter"), std::move(services), base_url) {}

ProviderAdapter::PreparedCall OpenRouterProvider::prepare_call(const ModelMessages& messages, const QString& raw_model,
                                                               const ordered_json& options, bool stream) {
  PreparedCall call =
      plain_openai_call("/api/v1/chat/completions", messages, raw_model, QStringLiteral("openai/gpt-4o-mini"),
                        ImageHandling::IMAGE_PARTS, options, stream);
  // The header becomes part of the prepared request, so the base's sending code needs no knowledge
  // of it, for whole replies and streams alike.
  call.request.headers.emplace_back("X-Title", kTitle);
  return call;
}

QStringList OpenRouterProvider::list_models(const common::StopEvent* stop) {
  return list_with_bearer("/api/v1/models", stop, {{"X-Title", kTitle}});
}

}  // namespace zelo::engine::providers
