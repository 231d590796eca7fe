#pragma once
// The engine's provider routing: which hosted provider a model name names,
// the hand-over to that provider's adapter, and the usage reports for keys
// lent by the model-configuration service.
//
// A name "provider:model" is split at its first colon (the provider trimmed
// and lower-cased, the model id trimmed, so the id may hold colons); a bare
// name is recognised by its prefix ("kimi-", "moonshot-", "claude-", "gpt-",
// "o1-", "o3-", "deepseek-", "gemini-", "grok-"). Anything else, "qwen3.5:2b"
// included, is for the local model server.
//
// After each call made with a lent key (one whose pool id is set) the
// outcome is reported as "<provider>:<model id>"; saved keys are never
// reported. The report blocks the chat's thread until answered; its own
// failures are logged and never fail the call.
//
// Adapters are added before the router is used; calls then run on the
// chat's thread without locks (the router holds no other state).
#include <QString>
#include <QStringList>
#include <functional>
#include <map>
#include <memory>
#include <optional>

#include "core/engine/engine_seams.h"
#include "core/engine/providers/provider_adapter.h"

namespace zelo::engine::providers {

class ProviderSettingsSource;
class UsageReporter;

struct ProviderRoute {
  QString provider;  // one of the hosted provider ids
  QString model_id;  // the provider's own model id (Azure: the deployment)
  bool operator==(const ProviderRoute&) const = default;
};

// "anthropic", "deepseek", "openai", "xai", "google", "openrouter", "azure",
// "kimi".
const QStringList& hosted_provider_ids();

// The hosted provider and model id a model name names, or nothing for the
// local model server.
std::optional<ProviderRoute> route_model_name(const QString& model_name);

class HostedProviderRouter final : public ProviderRouter {
 public:
  // Empty members take the settings manager and the process-wide usage
  // reporter.
  explicit HostedProviderRouter(std::shared_ptr<ProviderSettingsSource> settings = nullptr,
                                std::shared_ptr<UsageReporter> usage = nullptr);

  // Registers the adapter under its provider id (replacing any other).
  void add_adapter(std::shared_ptr<ProviderAdapter> adapter);
  std::shared_ptr<ProviderAdapter> adapter(const QString& provider) const;

  // _try_provider_chat: the adapter's reply for a hosted model name, or
  // nothing. Set-up and request failures of a whole reply, and set-up
  // failures of a stream, are thrown (after the failure is reported).
  std::optional<ChatReply> try_provider_chat(const QString& model_name, const ModelMessages& messages,
                                             const nlohmann::ordered_json& backend_options, bool stream,
                                             const common::StopEvent& stop) override;
  // The provider's listing (saved key only); throws with the text to show
  // (the key masked by the adapter when the answer echoed it).
  QStringList list_models(const QString& provider, const common::StopEvent* stop = nullptr) override;

  // Calls the adapter; a failure is reported and thrown on, a whole reply
  // reported as a success, a stream wrapped for reporting.
  ChatReply _execute_provider_chat_with_usage(const QString& provider, const QString& model_id, bool stream,
                                              const std::function<ChatReply()>& call);
  std::unique_ptr<ChatStream> _wrap_provider_stream_usage(std::unique_ptr<ChatStream> stream, const QString& provider,
                                                          const QString& model_id);
  // Reports the use of the provider's lent key; nothing without one.
  void _report_remote_provider_usage(const QString& provider, const QString& model_id, bool success);

 private:
  std::shared_ptr<ProviderSettingsSource> settings_;
  std::shared_ptr<UsageReporter> usage_;
  std::map<QString, std::shared_ptr<ProviderAdapter>> adapters_;
};

// A router with the adapters of every hosted provider this build has, each
// at its public address.
std::shared_ptr<HostedProviderRouter> make_default_provider_router(const ProviderServices& services = {});

}  // namespace zelo::engine::providers
