#pragma once
// Anthropic models through the Messages API: POST /v1/messages with the key
// in `x-api-key`, `anthropic-version` 2023-06-01 and, unless the provider
// record turns it off, the prompt-caching `anthropic-beta` header. The body
// holds the mapped messages with prompt-cache markers (AnthropicCachePolicy),
// the system text apart, the stop sequences and, when asked for, `speed`
// "fast". A line "Anthropic <road> cache policy: ..." is logged per call and
// one with the token counts when the answer gives them, both labelled with
// the request's fingerprint; the key is never logged.
//
// Optional content the API refuses is dropped instead of failing the turn:
// - a stream answered 400 is sent again at once without the cache markers
//   (then, should that fail too, without `speed`), or without `speed` when it
//   had no markers: at most three sends;
// - a whole reply gets four attempts (waits of 0.5, 1.5 and 3.0 s before
//   the 2nd to 4th, through the injectable sleeper, 30 s each): a 400 drops
//   the markers, then `speed`, for the attempts that follow; 429, 500 and
//   529 are tried again; a 404 naming the model tries the other models the
//   key may use (the listing, 15 s, else a built-in list), the requested
//   model's family first, once each; any other status is the error.
// Errors: "Anthropic API error (<status>): <body>" on the streamed road
// ("(empty error body)" for a blank one), "Anthropic API error (<status>
// <type>): <message>[ request_id=<id>]" on the whole-reply road; a network
// failure passes unchanged on the streamed road and becomes "Anthropic
// request failed: <error>" on the whole-reply road. A missing key fails the
// call before anything is sent.
//
// Calls run on the caller's thread; nothing outlives a call.
#include "core/engine/providers/anthropic_cache_policy.h"
#include "core/engine/providers/provider_adapter.h"

namespace zelo::engine::providers {

// The time-outs of the roads (connecting, and every read).
inline constexpr long kAnthropicReplyTimeoutMs = 30000;
inline constexpr long kAnthropicFallbackListingTimeoutMs = 15000;

class AnthropicProvider final : public ProviderAdapter {
 public:
  static constexpr const char* kDefaultBaseUrl = "https://api.anthropic.com";
  static constexpr const char* kApiVersion = "2023-06-01";
  static constexpr const char* kDefaultBetaHeader = "prompt-caching-2024-07-31";

  explicit AnthropicProvider(ProviderServices services = {},
                             const QString& base_url = QString::fromLatin1(kDefaultBaseUrl));

  // _anthropic_messages
  std::optional<QString> chat_text(const ModelMessages& messages, const QString& raw_model,
                                   const nlohmann::ordered_json& options, const common::StopEvent& stop) override;
  // _anthropic_stream
  std::unique_ptr<ChatStream> chat_stream(const ModelMessages& messages, const QString& raw_model,
                                          const nlohmann::ordered_json& options,
                                          const common::StopEvent& stop) override;
  // list_anthropic_models: the saved key only, 20 s.
  QStringList list_models(const common::StopEvent* stop = nullptr) override;

  // The provider record's cache policy with the call's options over it.
  AnthropicCachePolicy _anthropic_cache_policy(const nlohmann::ordered_json& options) const;

 protected:
  PreparedCall prepare_call(const ModelMessages& messages, const QString& raw_model,
                            const nlohmann::ordered_json& options, bool stream) override;

 private:
  // One call ready to send; the ladders change copies of `body`.
  struct AnthropicCall {
    QString key;
    QString system_text;
    QString fingerprint;
    std::optional<std::string> beta_header;
    nlohmann::ordered_json body;
  };

  // Checks the key, builds the body with its markers and logs the policy
  // line; throws ProviderError.
  AnthropicCall build_call(const ModelMessages& messages, const QString& raw_model,
                           const nlohmann::ordered_json& options, bool stream) const;
  http::HttpRequest chat_request(const AnthropicCall& call, const nlohmann::ordered_json& body, bool stream,
                                 long timeout_ms) const;
  // One send: the stream of a 2xx answer, nothing when stopped; throws the
  // raw status error or the network failure.
  std::unique_ptr<http::HttpStream> send_once(const http::HttpRequest& request, const common::StopEvent& stop);
  // The streamed road's sends, with its 400 ladder.
  std::unique_ptr<http::HttpStream> open_stream(const AnthropicCall& call, const common::StopEvent& stop);
  // After a 404 naming the model: the first other model that answers with
  // text; nothing when none does (or the stop event ended the search).
  std::optional<QString> try_fallback_models(const AnthropicCall& call, const nlohmann::ordered_json& body,
                                             const common::StopEvent& stop);
  // GET /v1/models with `key`; throws the listing's error text.
  QStringList fetch_model_ids(const QString& key, long timeout_ms, const common::StopEvent* stop) const;
};

}  // namespace zelo::engine::providers
