#pragma once
// OpenRouter's chat completions (POST /api/v1/chat/completions), one
// attempt. The model part is sent whole (it may hold a slash or a colon);
// it defaults to "openai/gpt-4o-mini". Chat and listing carry the
// application's name in `X-Title`. Listing: GET /api/v1/models.
#include "core/engine/providers/provider_adapter.h"

namespace zelo::engine::providers {

class OpenRouterProvider final : public ProviderAdapter {
 public:
  static constexpr const char* kDefaultBaseUrl = "https://openrouter.ai";
  static constexpr const char* kTitle = "Zelo AI Agent";

  explicit OpenRouterProvider(ProviderServices services = {},
                              const QString& base_url = QString::fromLatin1(kDefaultBaseUrl));

  QStringList list_models(const common::StopEvent* stop = nullptr) override;

 protected:
  PreparedCall prepare_call(const ModelMessages& messages, const QString& raw_model,
                            const nlohmann::ordered_json& options, bool stream) override;
};

}  // namespace zelo::engine::providers
