#pragma once
// Google Gemini: POST /v1beta/models/<id>:generateContent, or
// :streamGenerateContent?alt=sse for a stream, one attempt, the key only in
// the `x-goog-api-key` header. The body has `contents` (user turns with text
// and inline PNG parts, "model" turns), a `generationConfig` and a
// `systemInstruction` holding the system texts. A stream reads the first
// candidate of each event; the output-limit reason "MAX_TOKENS" ends it as
// "length". The model defaults to "gemini-1.5-pro". Listing: GET
// /v1beta/models, names without their "models/" prefix.
#include "core/engine/providers/provider_adapter.h"

namespace zelo::engine::providers {

class GeminiProvider final : public ProviderAdapter {
 public:
  static constexpr const char* kDefaultBaseUrl = "https://generativelanguage.googleapis.com";

  explicit GeminiProvider(ProviderServices services = {},
                          const QString& base_url = QString::fromLatin1(kDefaultBaseUrl));

  // list_google_models
  QStringList list_models(const common::StopEvent* stop = nullptr) override;

  // The request body for these messages and settings.
  static nlohmann::ordered_json gemini_body(const ModelMessages& messages, const CallSettings& call);
  // "models/<id>" unless the id already begins so.
  static QString resource_name(const QString& model_id);

 protected:
  PreparedCall prepare_call(const ModelMessages& messages, const QString& raw_model,
                            const nlohmann::ordered_json& options, bool stream) override;
  QString read_reply(const std::string& body) const override;
  std::unique_ptr<SseEventInterpreter> make_interpreter() const override;
};

}  // namespace zelo::engine::providers
