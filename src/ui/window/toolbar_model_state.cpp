/*
 * Derives what the toolbar shows from plain values, holding no state of its own. The temperature
 * and limit functions test the model name and return the enabled flag together with its matching
 * tooltip, so the two cannot drift apart. The profile tooltip depends on the token first and on
 * the user name second.
 */
#include "ui/window/toolbar_model_state.h"

#include <algorithm>

#include "core/common/text_utils.h"
#include "core/engine/ai_engine.h"
#include "core/engine/model_selection_rules.h"

namespace zelo::ui::window {

TemperatureControlState temperature_control_state(const QString& model, const QString& effective_model,
                                                  const std::optional<double>& remote_auto_model_temperature,
                                                  const std::optional<double>& ai_temperature) {
  // Tested before Auto Model, so "Auto Model" with a Kimi effective model shows 1.0 and the Kimi
  // tooltip.
  if (engine::is_kimi_model(model) || engine::is_kimi_model(effective_model)) {
    return {false, 1.0, QStringLiteral("Disabled for Kimi (uses Kimi Default Temperature)")};
  }
  if (common::py_strip(model) == QLatin1String(engine::kAutoModelName)) {
    // Only an absent value falls through: with no remote value and an ai_temperature of 0.0, this
    // gives 0.0, not 0.1.
    const double value = remote_auto_model_temperature.value_or(ai_temperature.value_or(0.1));
    return {false, engine::normalize_temperature(value, 0.1), QStringLiteral("Disabled for Auto Model (uses website temperature)")};
  }
  return {true, engine::normalize_temperature(ai_temperature.value_or(0.1), 0.1), QStringLiteral("Set AI temperature")};
}

LimitMenusState limit_menus_state(const QString& model) {
  if (common::py_strip(model) == QLatin1String(engine::kAutoModelName)) {
    return {false, QStringLiteral("Disabled for Auto Model (uses website context length)"),
            QStringLiteral("Disabled for Auto Model (uses website max tokens)")};
  }
  return {true, QStringLiteral("Set context length"), QStringLiteral("Set max tokens")};
}

QString temperature_label_text(double value) {
  return QStringLiteral("Temp %1").arg(std::clamp(value, 0.0, 1.0), 0, 'f', 2);
}

QString profile_tooltip_text(const nlohmann::ordered_json& user, const std::optional<QString>& token) {
  QString username;
  if (user.is_object()) {
    const auto it = user.find("username");
    // The type check comes first because get<std::string>() throws on a number or null.
    if (it != user.end() && it->is_string()) username = common::py_strip(QString::fromStdString(it->get<std::string>()));
  }
  // A user name without a token still gets the sign-in text.
  const bool has_token = token && !token->isEmpty();
  if (!username.isEmpty() && has_token) return QStringLiteral("Signed in to ZeloNet as %1").arg(username);
  if (has_token) return QStringLiteral("Profile session active on this device");
  return QStringLiteral("Open profile to sign in to ZeloNet");
}

}  // namespace zelo::ui::window
