#pragma once
// What the toolbar shows for a model: the state of the temperature control
// and of the two limit menus, and the Profile button's tooltip. Pure
// functions over values the window reads; any thread.
#include <QString>
#include <nlohmann/json.hpp>
#include <optional>

namespace zelo::ui::window {

struct TemperatureControlState {
  bool enabled = true;
  double value = 0.1;  // within 0..1
  QString tooltip;
};

// For the menu's `model` and its `effective_model`: a Kimi model (either
// of them) fixes 1.0, disabled; "Auto Model" shows the Auto Model
// temperature (else `ai_temperature`, else 0.1), disabled; any other model
// `ai_temperature` (else 0.1), enabled. A stored 0 is a value.
TemperatureControlState temperature_control_state(const QString& model, const QString& effective_model,
                                                  const std::optional<double>& remote_auto_model_temperature,
                                                  const std::optional<double>& ai_temperature);

struct LimitMenusState {
  bool enabled = true;
  QString context_tooltip;
  QString max_tokens_tooltip;
};

// Disabled for "Auto Model" (its limits come from the service), enabled for
// any other model.
LimitMenusState limit_menus_state(const QString& model);

// "Temp 0.10": the label of a temperature.
QString temperature_label_text(double value);

// The Profile button's tooltip for a saved account session: its user
// record (its "username", trimmed) and its token.
QString profile_tooltip_text(const nlohmann::ordered_json& user, const std::optional<QString>& token);

}  // namespace zelo::ui::window
