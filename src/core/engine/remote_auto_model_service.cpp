/*
 * Adapts the model-configuration client to the interface the Auto Model refresh uses, copying the
 * client's records into the refresh's own types. Nothing is stored between calls, and a missing
 * client or a failed request comes out as an empty result.
 */
#include "core/engine/remote_auto_model_service.h"

#include "core/engine/remote_model_client.h"
#include "core/engine/remote_model_config.h"

namespace zelo::engine {

AutoModelConfig RemoteAutoModelService::to_auto_model_config(const RemoteModelConfig& config) {
  AutoModelConfig out;
  out.default_model = config.default_model;
  out.default_context_length = config.default_context_length;
  out.default_max_tokens = config.default_max_tokens;
  out.default_temperature = config.default_temperature;
  // A reply that does not state the guest mode counts as not being in it.
  out.guest_mode = config.guest_mode.value_or(false);
  out.empty = config.empty;
  return out;
}

std::optional<AutoModelConfig> RemoteAutoModelService::get_config() {
  // The local shared pointer keeps this client alive through the request even if another is
  // installed meanwhile.
  const auto client = get_remote_client();
  if (!client) return std::nullopt;
  const auto config = client->get_config();
  if (!config) return std::nullopt;
  return to_auto_model_config(*config);
}

std::optional<LentProviderKey> RemoteAutoModelService::get_api_key_info(const QString& provider) {
  const auto client = get_remote_client();
  if (!client) return std::nullopt;
  const auto info = client->get_api_key_info(provider);
  if (!info) return std::nullopt;
  return LentProviderKey{info->api_key, info->api_key_id};
}

// An empty text means there is no refusal to show, which includes having no client.
QString RemoteAutoModelService::address_refusal() const {
  const auto client = get_remote_client();
  return client ? client->address_refusal().value_or(QString()) : QString();
}

}  // namespace zelo::engine
