/*
 * Turns the settings' mode text into a PerformanceMode by way of a normalised form, and holds the
 * factors that the parameter formulas read through mode_profile.
 */
#include "core/config/performance_mode.h"

#include "core/common/text_utils.h"

namespace zelo::config {

// Rows must follow the enum's order, since mode_profile uses the enum's numeric value as the
// index; swapping two would silently exchange their factors.
const std::array<ModeProfile, 3> MODE_PROFILES = {{
    {0.25, 0.3, 0.4, 2.0, 0.5},    // SAFE
    {0.5, 0.5, 0.6, 1.0, 1.0},     // BALANCED
    {0.8, 0.75, 0.85, 0.5, 1.5},   // AGGRESSIVE
}};

const char* to_text(PerformanceMode mode) {
  return per_mode(mode, "safe", "balanced", "aggressive");
}

const ModeProfile& mode_profile(PerformanceMode mode) {
  return MODE_PROFILES[static_cast<size_t>(mode)];
}

QString normalise_performance_mode_setting(const QString& setting) {
  const QString text = common::py_lower(common::py_strip(setting));
  return text.isEmpty() ? QStringLiteral("balanced") : text;
}

PerformanceMode resolve_performance_mode(const QString& setting) {
  const QString text = normalise_performance_mode_setting(setting);
  if (text == "fast" || text == "aggressive") return PerformanceMode::AGGRESSIVE;
  if (text == "full-featured" || text == "safe") return PerformanceMode::SAFE;
  return PerformanceMode::BALANCED;
}

}  // namespace zelo::config
