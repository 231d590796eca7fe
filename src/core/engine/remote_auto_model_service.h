#pragma once
// The Auto Model refresh's view of the model-configuration service: each
// call goes to the process-wide client of the moment (a settings or account
// change replaces it), so the refresh always asks with the current address
// and token.
#include "core/engine/auto_model_service.h"

namespace zelo::engine {

struct RemoteModelConfig;

class RemoteAutoModelService final : public AutoModelService {
 public:
  std::optional<AutoModelConfig> get_config() override;
  std::optional<LentProviderKey> get_api_key_info(const QString& provider) override;
  QString address_refusal() const override;

  // The client's record in the refresh's terms.
  static AutoModelConfig to_auto_model_config(const RemoteModelConfig& config);
};

}  // namespace zelo::engine
