#pragma once
// DeepSeek's chat completions (POST /v1/chat/completions): text only (images
// are dropped), one attempt, no configuration record. The model defaults to
// "deepseek-chat". Listing: GET /v1/models.
#include "core/engine/providers/provider_adapter.h"

namespace zelo::engine::providers {

class DeepSeekProvider final : public ProviderAdapter {
 public:
  static constexpr const char* kDefaultBaseUrl = "https://api.deepseek.com";

  explicit DeepSeekProvider(ProviderServices services = {},
                            const QString& base_url = QString::fromLatin1(kDefaultBaseUrl));

  QStringList list_models(const common::StopEvent* stop = nullptr) override;

 protected:
  PreparedCall prepare_call(const ModelMessages& messages, const QString& raw_model,
                            const nlohmann::ordered_json& options, bool stream) override;
};

}  // namespace zelo::engine::providers
