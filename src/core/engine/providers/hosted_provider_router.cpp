/*
 * Sends a chat call to the adapter its model name selects and reports how the call ended. A name
 * goes through route_model_name(), then the adapter map, then a wrapper that reports usage at once
 * for whole replies and through a stream wrapper for streams. A name that isn't hosted gives no
 * reply, while a hosted provider without an adapter is an error. The adapter map is used without a
 * lock here, so adapters need to be added before calls run on other threads.
 */
#include "core/engine/providers/hosted_provider_router.h"

#include <exception>

#include "core/common/text_utils.h"
#include "core/engine/providers/anthropic_provider.h"
#include "core/engine/providers/azure_provider.h"
#include "core/engine/providers/deepseek_provider.h"
#include "core/engine/providers/gemini_provider.h"
#include "core/engine/providers/kimi_provider.h"
#include "core/engine/providers/openai_provider.h"
#include "core/engine/providers/openrouter_provider.h"
#include "core/engine/providers/provider_error.h"
#include "core/engine/providers/provider_log.h"
#include "core/engine/providers/provider_settings_source.h"
#include "core/engine/providers/usage_reporter.h"
#include "core/engine/providers/usage_reporting_stream.h"
#include "core/engine/providers/xai_provider.h"

namespace zelo::engine::providers {

using nlohmann::ordered_json;

namespace {

// Bare model names recognised by their prefix, tested in this order.
constexpr std::pair<const char*, const char*> kBarePrefixes[] = {
    {"kimi-", "kimi"}, {"moonshot-", "kimi"},     {"claude-", "anthropic"}, {"gpt-", "openai"}, {"o1-", "openai"},
    {"o3-", "openai"}, {"deepseek-", "deepseek"}, {"gemini-", "google"},    {"grok-", "xai"},
};

}  // namespace

// These ids are the prefixes accepted before a colon. An id added here also needs an adapter in
// make_default_provider_router(), or its calls end in the "not available" error.
const QStringList& hosted_provider_ids() {
  static const QStringList ids = {"anthropic", "deepseek", "openai", "xai", "google", "openrouter", "azure", "kimi"};
  return ids;
}

std::optional<ProviderRoute> route_model_name(const QString& model_name) {
  const QString name = common::py_strip(model_name);
  if (name.isEmpty()) return std::nullopt;
  // The split is at the first colon, so later ones stay in the model id: "openrouter:a/b:free"
  // gives "openrouter" and "a/b:free". An unknown prefix means the name isn't hosted: "llama3:8b"
  // gives no route, and neither does "gpt-4o:x", because names with a colon never reach the bare
  // prefixes. The model id may be empty, as in "azure:", and is left to the adapter to judge.
  const qsizetype colon = name.indexOf(':');
  if (colon >= 0) {
    const QString provider = common::py_lower(common::py_strip(name.left(colon)));
    if (!hosted_provider_ids().contains(provider)) return std::nullopt;
    return ProviderRoute{provider, common::py_strip(name.mid(colon + 1))};
  }
  // Only the comparison is lower-cased: "GPT-4o" matches "gpt-", but the model id keeps its
  // spelling. Azure and OpenRouter have no bare prefix and need the colon form.
  const QString lower = common::py_lower(name);
  for (const auto& [prefix, provider] : kBarePrefixes) {
    if (lower.startsWith(QLatin1String(prefix))) return ProviderRoute{QString::fromLatin1(provider), name};
  }
  return std::nullopt;
}

// A null settings source is replaced here once, whereas a null usage reporter stays null and is
// looked up at each report.
HostedProviderRouter::HostedProviderRouter(std::shared_ptr<ProviderSettingsSource> settings,
                                           std::shared_ptr<UsageReporter> usage)
    : settings_(settings ? std::move(settings) : settings_provider_source()), usage_(std::move(usage)) {}

// A null adapter is ignored, and a second adapter with the same id replaces the first.
void HostedProviderRouter::add_adapter(std::shared_ptr<ProviderAdapter> adapter) {
  if (!adapter) return;
  const QString id = adapter->provider_id();
  adapters_[id] = std::move(adapter);
}

std::shared_ptr<ProviderAdapter> HostedProviderRouter::adapter(const QString& provider) const {
  const auto it = adapters_.find(provider);
  return it == adapters_.end() ? nullptr : it->second;
}

// No value means the name isn't a hosted model, so the caller can try elsewhere. A missing adapter
// throws before the usage wrapper is entered, so that failure isn't reported as usage.
std::optional<ChatReply> HostedProviderRouter::try_provider_chat(const QString& model_name,
                                                                 const ModelMessages& messages,
                                                                 const ordered_json& backend_options, bool stream,
                                                                 const common::StopEvent& stop) {
  const std::optional<ProviderRoute> route = route_model_name(model_name);
  if (!route) return std::nullopt;
  const std::shared_ptr<ProviderAdapter> target = adapter(route->provider);
  if (!target) {
    throw ProviderError(QStringLiteral("Hosted provider '%1' is not available in this build.").arg(route->provider));
  }
  // The lambda captures by reference, which holds because it is run before this function returns.
  // An empty result from chat_text() marks the reply as stopped, which keeps it apart from an
  // empty answer.
  return _execute_provider_chat_with_usage(route->provider, route->model_id, stream, [&]() {
    ChatReply reply;
    reply.answered_by = target->label();
    if (stream) {
      reply.stream = target->chat_stream(messages, route->model_id, backend_options, stop);
    } else if (auto text = target->chat_text(messages, route->model_id, backend_options, stop)) {
      reply.text = std::move(*text);
    } else {
      reply.stopped = true;
    }
    return reply;
  });
}

QStringList HostedProviderRouter::list_models(const QString& provider, const common::StopEvent* stop) {
  // The id is normalised like the prefix in route_model_name(), so " OpenAI " finds "openai"; the
  // error text quotes the name as given. Listings are not reported as usage.
  const QString id = common::py_lower(common::py_strip(provider));
  const std::shared_ptr<ProviderAdapter> target = adapter(id);
  if (!target)
    throw ProviderError(QStringLiteral("Hosted provider '%1' is not available in this build.").arg(provider));
  // An answer that quotes the key it was sent has it masked by the adapter,
  // where the error text is made.
  return target->list_models(stop);
}

// A call that throws is reported as failed and the same exception goes on to the caller with its
// type intact. A stream that was merely opened has no outcome yet, so its report is left to the
// wrapper; a whole reply is reported as successful right away.
ChatReply HostedProviderRouter::_execute_provider_chat_with_usage(const QString& provider, const QString& model_id,
                                                                  bool stream, const std::function<ChatReply()>& call) {
  ChatReply reply;
  try {
    reply = call();
  } catch (const std::exception&) {
    _report_remote_provider_usage(provider, model_id, false);
    throw;
  }
  if (stream) {
    reply.stream = _wrap_provider_stream_usage(std::move(reply.stream), provider, model_id);
  } else {
    _report_remote_provider_usage(provider, model_id, true);
  }
  return reply;
}

std::unique_ptr<ChatStream> HostedProviderRouter::_wrap_provider_stream_usage(std::unique_ptr<ChatStream> stream,
                                                                              const QString& provider,
                                                                              const QString& model_id) {
  // The ids are captured by value because the stream outlives this call and its reference
  // parameters. The router is captured as a plain pointer, so it must outlive the streams it hands
  // out.
  return std::make_unique<UsageReportingStream>(std::move(stream), [this, provider, model_id](bool success) {
    _report_remote_provider_usage(provider, model_id, success);
  });
}

void HostedProviderRouter::_report_remote_provider_usage(const QString& provider, const QString& model_id,
                                                         bool success) {
  // Declared outside the try block so that the handler can log it; it is still empty there, and
  // logged as "None", when the key lookup itself threw. Standard exceptions end here, because a
  // failed report must not turn a finished chat into an error or hide the one being rethrown.
  std::optional<int64_t> key_id;
  try {
    key_id = settings_->runtime_key_id(provider);
    if (!key_id) return;  // saved keys are never reported
    const std::shared_ptr<UsageReporter> reporter = usage_ ? usage_ : remote_usage_reporter();
    if (!reporter->report_usage(provider + ':' + model_id, *key_id, success)) {
      provider_log()->debug("Remote usage report returned unsuccessful for provider {} key_id={}", provider, *key_id);
    }
  } catch (const std::exception& e) {
    provider_log()->debug("Remote usage report failed for provider {} key_id={}: {}", provider,
                          key_id ? QString::number(*key_id) : QStringLiteral("None"), e.what());
  }
}

std::shared_ptr<HostedProviderRouter> make_default_provider_router(const ProviderServices& services) {
  // The defaults are resolved once, so the router and the adapters start from the same settings
  // source. No usage reporter is passed, which makes the router use remote_usage_reporter() when
  // it reports.
  const ProviderServices resolved = services.with_defaults();
  auto router = std::make_shared<HostedProviderRouter>(resolved.settings);
  router->add_adapter(std::make_shared<AnthropicProvider>(resolved));
  router->add_adapter(std::make_shared<OpenAIProvider>(resolved));
  router->add_adapter(std::make_shared<XaiProvider>(resolved));
  router->add_adapter(std::make_shared<DeepSeekProvider>(resolved));
  router->add_adapter(std::make_shared<KimiProvider>(resolved));
  router->add_adapter(std::make_shared<AzureProvider>(resolved));
  router->add_adapter(std::make_shared<OpenRouterProvider>(resolved));
  router->add_adapter(std::make_shared<GeminiProvider>(resolved));
  return router;
}

}  // namespace zelo::engine::providers
