#pragma once
// Azure OpenAI: models deployed in the user's own resource. The `azure`
// record gives the resource `endpoint` (required) and the `api_version`
// (default "2024-02-15-preview"); the model part of "azure:<deployment>" is
// the deployment. POST <endpoint>/openai/deployments/<deployment>/chat/
// completions?api-version=<v> with the key in `api-key`, no `model` in the
// body, one attempt. The deployment is sent as one escaped path segment and
// the version as an escaped query value, so a name from a listing cannot
// change the request. Listing: GET <endpoint>/openai/deployments.
#include "core/engine/providers/provider_adapter.h"

namespace zelo::engine::providers {

class AzureProvider final : public ProviderAdapter {
 public:
  static constexpr const char* kDefaultApiVersion = "2024-02-15-preview";

  // There is no public address: the endpoint is the user's setting.
  explicit AzureProvider(ProviderServices services = {});

  // list_azure_deployments
  QStringList list_models(const common::StopEvent* stop = nullptr) override;

  // The deployment as one path segment: every byte but the unreserved ones
  // percent-encoded, and a segment of dots ("." or "..") encoded whole.
  static std::string deployment_path_segment(const QString& deployment);

 protected:
  PreparedCall prepare_call(const ModelMessages& messages, const QString& raw_model,
                            const nlohmann::ordered_json& options, bool stream) override;

 private:
  // The endpoint (trailing slashes dropped) and the escaped api-version.
  struct Resource {
    std::string endpoint;
    std::string api_version;
  };
  Resource resource(const QString& endpoint_missing_text) const;
};

}  // namespace zelo::engine::providers
