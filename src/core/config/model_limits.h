#pragma once
// Context length and maximum output tokens recommended per model name.
#include <QString>
#include <cstdint>

namespace zelo::config {

struct ModelLimits {
  int64_t context_length = 0;
  int64_t max_tokens = 0;
  bool operator==(const ModelLimits &) const = default;
};

// The first matching row of the recommendation table decides; the name is
// trimmed and lower-cased; any other name gets (16000, 4096).
ModelLimits get_recommended_model_limits(const QString &model_name);

}  // namespace zelo::config
