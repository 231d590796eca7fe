#pragma once
// OpenAI's chat completions (POST /v1/chat/completions), with the retry and
// back-off. Reasoning models (o1, o3, o4, gpt-5...) get their system
// messages as "developer" (unless the `openai` record's
// `use_developer_for_reasoning_models` is false) and their output limit as
// `max_completion_tokens`. The model defaults to the record's
// `default_model`, else "gpt-4o-mini". Listing: GET /v1/models.
#include "core/engine/providers/provider_adapter.h"

namespace zelo::engine::providers {

class OpenAIProvider final : public ProviderAdapter {
 public:
  static constexpr const char* kDefaultBaseUrl = "https://api.openai.com";

  explicit OpenAIProvider(ProviderServices services = {},
                          const QString& base_url = QString::fromLatin1(kDefaultBaseUrl));

  QStringList list_models(const common::StopEvent* stop = nullptr) override;

  // The name, trimmed and lower-cased, begins with o1, o3, o4 or gpt-5.
  static bool _is_openai_reasoning_model(const QString& model);
  // For a reasoning model, "system" messages (role trimmed) become
  // "developer"; every other message is kept as it is.
  static nlohmann::ordered_json _normalize_openai_messages(nlohmann::ordered_json messages, const QString& model);
  // The one output-limit field for the model.
  static void _apply_openai_output_limit(nlohmann::ordered_json& body, const QString& model, int64_t max_tokens);

 protected:
  PreparedCall prepare_call(const ModelMessages& messages, const QString& raw_model,
                            const nlohmann::ordered_json& options, bool stream) override;
  int max_attempts() const override;
};

}  // namespace zelo::engine::providers
