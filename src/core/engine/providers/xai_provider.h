#pragma once
// xAI's chat completions (POST /v1/chat/completions), with the retry and
// back-off. Reasoning models (names holding "grok-4" or "reasoning") get no
// stop sequences. Every chat call carries the engine's conversation id in
// `x-grok-conv-id` (one random id per adapter, made at the first call that
// sends it) unless the `xai` record's `enable_conversation_cache_header` is
// false. The model defaults to the record's `default_model`, else
// "grok-4-latest". Listing: GET /v1/models.
#include <mutex>

#include "core/engine/providers/provider_adapter.h"

namespace zelo::engine::providers {

class XaiProvider final : public ProviderAdapter {
 public:
  static constexpr const char* kDefaultBaseUrl = "https://api.x.ai";

  explicit XaiProvider(ProviderServices services = {}, const QString& base_url = QString::fromLatin1(kDefaultBaseUrl));

  QStringList list_models(const common::StopEvent* stop = nullptr) override;

  static bool _is_xai_reasoning_model(const QString& model);
  // The conversation id (a lower-case UUID v4), made once.
  QString _get_or_create_xai_conv_id();

 protected:
  PreparedCall prepare_call(const ModelMessages& messages, const QString& raw_model,
                            const nlohmann::ordered_json& options, bool stream) override;
  int max_attempts() const override;

 private:
  std::mutex conv_id_mutex_;
  QString conv_id_;
};

}  // namespace zelo::engine::providers
