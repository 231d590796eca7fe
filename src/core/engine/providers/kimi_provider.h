#pragma once
// Kimi (Moonshot) chat completions: POST <base>/v1/chat/completions, text
// only, with the retry and back-off. The `kimi` record gives the base
// address (`base_url`), the default model ("kimi-k2.5"), the API flavour
// (which names the output-limit field), the default temperature (1.0) and
// whether model aliases are normalised. Models beginning "kimi-k2" always
// run at temperature 1.0. A synchronous body that is not JSON fails the
// call. A 404 names the models the account can use (the first 10 of the
// listing). Listing: GET <base>/v1/models.
#include "core/engine/providers/provider_adapter.h"

namespace zelo::engine::providers {

class KimiProvider final : public ProviderAdapter {
 public:
  // The address used when the record names none.
  static constexpr const char* kDefaultBaseUrl = "https://api.moonshot.ai";

  explicit KimiProvider(ProviderServices services = {}, const QString& base_url = QString::fromLatin1(kDefaultBaseUrl));

  // list_kimi_models
  QStringList list_models(const common::StopEvent* stop = nullptr) override;

  // The record's `base_url` (trimmed, trailing slashes dropped), else the
  // default address.
  QString _kimi_base_url() const;
  // The option `kimi_api_flavor` when given, else the record's `api_flavor`,
  // lower-cased; "openai_chat" when both are empty.
  QString _kimi_api_flavor(const nlohmann::ordered_json& options) const;
  // `max_completion_tokens` for the responses flavours, else `max_tokens`.
  static void _apply_kimi_output_limit(nlohmann::ordered_json& body, int64_t max_tokens, const QString& flavour);
  // The alias table applied to a model name (the caller checks that
  // normalisation is on).
  static QString _resolve_kimi_model(const QString& name);
  // 1.0 for models beginning "kimi-k2", else the temperature asked for.
  static double _normalize_kimi_temperature(const QString& model, double temperature);

 protected:
  PreparedCall prepare_call(const ModelMessages& messages, const QString& raw_model,
                            const nlohmann::ordered_json& options, bool stream) override;
  int max_attempts() const override;
  QString read_reply(const std::string& body) const override;
  [[noreturn]] void raise_status_error(const http::HttpStatusError& error, const PreparedCall& call) override;
};

}  // namespace zelo::engine::providers
