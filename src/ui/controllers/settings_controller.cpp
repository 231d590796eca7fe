#include "ui/controllers/settings_controller.h"

#include "core/engine/ai_engine.h"

namespace zelo::ui::controllers {

QStringList SettingsController::load_models() {
  const auto model = get_setting(QStringLiteral("ai_model"), engine::kDefaultModelName);
  const QString name = model.is_string() ? QString::fromStdString(model.get<std::string>()).trimmed() : QString();
  return {name.isEmpty() ? QString::fromLatin1(engine::kDefaultModelName) : name};
}

bool SettingsController::on_model_change(const QString& model_name) {
  const QString name = model_name.trimmed();
  if (name.isEmpty()) return false;
  if (engine_) engine_->set_model_name(name);
  return true;
}

}  // namespace zelo::ui::controllers
