/*
 * Maps a model name to its limits through ordered substring tests on a normalized copy.
 */
#include "core/config/model_limits.h"

#include <string>

#include "core/common/text_utils.h"
#include "core/config/editor_settings.h"

namespace zelo::config {

ModelLimits get_recommended_model_limits(const QString &model_name) {
  const QString name = common::py_lower(common::py_strip(model_name));
  const auto has = [&name](const char *part) { return name.contains(QLatin1String(part)); };
  if (has("deepseek")) return has("reasoner") ? ModelLimits{128000, 64000} : ModelLimits{128000, 8000};
  // Must precede the shorter kimi-k2 test, which would also match: "kimi-k2-0711-preview" gets
  // 131072 here, not 262144.
  if (has("kimi-k2-0711")) return {131072, 6000};
  if (has("kimi-k2")) return {262144, 6000};
  if (has("moonshot-v1-128k")) return {131072, 8192};
  if (has("moonshot-v1-32k")) return {32768, 4096};
  if (has("moonshot-v1-8k")) return {8192, 2048};
  // The prefix admits names without "claude": "anthropic:opus" passes here and gets 24000 output
  // tokens.
  if (has("claude") || name.startsWith(QLatin1String("anthropic:"))) {
    return has("opus") ? ModelLimits{200000, 24000} : ModelLimits{200000, 16000};
  }
  return {MODERN_GLOBAL_CONTEXT_LENGTH, MODERN_GLOBAL_MAX_TOKENS};
}

}  // namespace zelo::config
