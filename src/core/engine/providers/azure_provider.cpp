/*
 * Turns a chat call or a model listing into a request against the user's own Azure resource. Both
 * paths take a key first and then get the endpoint and api-version from resource(), so an unset
 * endpoint ends in a ProviderError before a request is built. The chat path names the deployment
 * in the URL, which is why its body is built without a model.
 */
#include "core/engine/providers/azure_provider.h"

#include <QUrl>

#include "core/common/text_utils.h"
#include "core/engine/providers/openai_style.h"
#include "core/engine/providers/provider_error.h"

namespace zelo::engine::providers {

using nlohmann::ordered_json;

AzureProvider::AzureProvider(ProviderServices services)
    : ProviderAdapter(QStringLiteral("azure"), QStringLiteral("Azure"), std::move(services), QString()) {}

std::string AzureProvider::deployment_path_segment(const QString& deployment) {
  // toPercentEncoding escapes "/", so "a/b" becomes "a%2Fb" and stays one segment, but it leaves
  // dots alone. A name made of dots alone therefore needs the extra step: ".." becomes "%2E%2E",
  // while "v1.5" keeps its dot because one dot is fewer than its four characters.
  const QByteArray encoded = QUrl::toPercentEncoding(deployment);
  // Dot segments would be folded away by the client ("a/../b" is "b").
  if (!encoded.isEmpty() && encoded.count('.') == encoded.size())
    return QByteArray(encoded).replace(".", "%2E").toStdString();
  return encoded.toStdString();
}

AzureProvider::Resource AzureProvider::resource(const QString& endpoint_missing_text) const {
  const ProviderConfig cfg = config();
  // The callers append paths that begin with a slash, so a trailing one left here would double it.
  // An endpoint of slashes alone ends up empty and counts as not set.
  QString endpoint = cfg._cfg_str("endpoint");
  while (endpoint.endsWith('/')) endpoint.chop(1);
  if (endpoint.isEmpty()) throw ProviderError(endpoint_missing_text);
  QString version = cfg._cfg_str("api_version", QString::fromLatin1(kDefaultApiVersion));
  // Covers a version that still comes back empty, which would otherwise send a bare
  // "api-version=".
  if (version.isEmpty()) version = QString::fromLatin1(kDefaultApiVersion);
  return {common::to_utf8(endpoint), QUrl::toPercentEncoding(version).toStdString()};
}

ProviderAdapter::PreparedCall AzureProvider::prepare_call(const ModelMessages& messages, const QString& raw_model,
                                                          const ordered_json& options, bool stream) {
  const QString key = effective_key();
  const Resource res = resource(QStringLiteral("Azure endpoint not set. Use + Add Models... → Azure to save it."));
  const QString deployment = common::py_strip(raw_model);
  if (deployment.isEmpty()) {
    throw ProviderError(QStringLiteral("Azure deployment not set. Choose model like azure:<deployment>."));
  }
  const CallSettings call = call_settings(options);
  const ordered_json body =
      openai_body(std::nullopt, map_openai_messages(messages, ImageHandling::IMAGE_PARTS), call, "max_tokens", stream);
  const std::string target = res.endpoint + "/openai/deployments/" + deployment_path_segment(deployment) +
                             "/chat/completions?api-version=" + res.api_version;
  http::HttpRequest request = post_json(target, body, stream);
  request.headers.emplace_back("api-key", common::to_utf8(key));
  return {std::move(request), deployment};
}

QStringList AzureProvider::list_models(const common::StopEvent* stop) {
  const QString key = saved_key();
  const Resource res = resource(QStringLiteral("Azure endpoint not set."));
  http::HttpRequest request =
      http::HttpRequest::get(res.endpoint + "/openai/deployments?api-version=" + res.api_version);
  request.headers.emplace_back("api-key", common::to_utf8(key));
  return _extract_model_ids(fetch_listing(std::move(request), stop));
}

}  // namespace zelo::engine::providers
