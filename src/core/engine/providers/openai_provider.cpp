/*
 * Builds OpenAI chat requests, adapting them to reasoning models. prepare_call settles the model
 * name first, because both the role change and the output-limit field are chosen from it through
 * the same prefix test. The role change can be switched off in the settings; the choice of limit
 * field cannot.
 */
#include "core/engine/providers/openai_provider.h"

#include "core/common/text_utils.h"
#include "core/engine/providers/openai_style.h"
#include "core/engine/providers/provider_log.h"
#include "core/engine/providers/provider_retry.h"

namespace zelo::engine::providers {

using nlohmann::ordered_json;

OpenAIProvider::OpenAIProvider(ProviderServices services, const QString& base_url)
    : ProviderAdapter(QStringLiteral("openai"), QStringLiteral("OpenAI"), std::move(services), base_url) {}

int OpenAIProvider::max_attempts() const { return kMaxRetryAttempts; }

bool OpenAIProvider::_is_openai_reasoning_model(const QString& model) {
  const QString name = common::py_lower(common::py_strip(model));
  // Only the beginning counts: "O3-mini" matches once lower-cased, "gpt-4o" does not.
  for (const char* prefix : {"o1", "o3", "o4", "gpt-5"}) {
    if (name.startsWith(QLatin1String(prefix))) return true;
  }
  return false;
}

ordered_json OpenAIProvider::_normalize_openai_messages(ordered_json messages, const QString& model) {
  if (!_is_openai_reasoning_model(model) || !messages.is_array()) return messages;
  for (auto& message : messages) {
    if (!message.is_object()) continue;
    const auto role = message.find("role");
    // The role is trimmed but not lower-cased, so " system " is changed and "System" stays. A
    // missing or non-text role is left alone.
    if (role != message.end() && role->is_string() &&
        common::py_strip(common::from_utf8(role->get_ref<const std::string&>())) == QLatin1String("system")) {
      *role = "developer";
    }
  }
  return messages;
}

// Both names are erased first, so the body ends with exactly one limit whatever it held before.
void OpenAIProvider::_apply_openai_output_limit(ordered_json& body, const QString& model, int64_t max_tokens) {
  body.erase("max_tokens");
  body.erase("max_completion_tokens");
  body[_is_openai_reasoning_model(model) ? "max_completion_tokens" : "max_tokens"] = max_tokens;
}

ProviderAdapter::PreparedCall OpenAIProvider::prepare_call(const ModelMessages& messages, const QString& raw_model,
                                                           const ordered_json& options, bool stream) {
  const QString key = effective_key();
  const ProviderConfig cfg = config();
  QString model = common::py_strip(raw_model);
  // The name given wins, then the record's default, then the built-in one.
  if (model.isEmpty()) model = cfg._cfg_str("default_model");
  if (model.isEmpty()) model = QStringLiteral("gpt-4o-mini");
  const CallSettings call = call_settings(options);

  ordered_json mapped = map_openai_messages(messages, ImageHandling::IMAGE_PARTS);
  if (cfg._cfg_bool("use_developer_for_reasoning_models", true)) {
    mapped = _normalize_openai_messages(std::move(mapped), model);
  }
  ordered_json body = openai_body(model, std::move(mapped), call, "max_tokens", stream);
  _apply_openai_output_limit(body, model, call.max_tokens);
  // This mode only adds a log line; the request still goes to the chat completions path with the
  // same body.
  if (common::py_lower(cfg._cfg_str("api_mode", QStringLiteral("chat_completions"))) == QLatin1String("responses")) {
    provider_log()->info(
        "OpenAI provider configured with api_mode=responses; chat/completions compatibility adapter is active");
  }
  return {post_bearer(url("/v1/chat/completions"), body, stream, key), model};
}

QStringList OpenAIProvider::list_models(const common::StopEvent* stop) { return list_with_bearer("/v1/models", stop); }

}  // namespace zelo::engine::providers
