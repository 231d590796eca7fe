#pragma once
// The controller of the settings and of the toolbar's model list.
//
// Until the model controls land it offers the two operations the window
// calls at start-up: the model list (the configured model) and the model
// change (handed to the engine). Neither touches a widget, so the agent
// turn may call it from its worker.
#include <QStringList>

#include "ui/controllers/base_controller.h"

namespace zelo::engine {
class AIEngine;
}

namespace zelo::ui::controllers {

class SettingsController final : public BaseController {
 public:
  SettingsController(WindowServices& main_window, engine::AIEngine* engine)
      : BaseController(main_window), engine_(engine) {}

  // The models the toolbar offers: the setting `ai_model`.
  QStringList load_models();
  // Makes `model_name` the engine's model ("Auto Model" is resolved by the
  // engine per call); false for an empty name.
  bool on_model_change(const QString& model_name);

 private:
  engine::AIEngine* engine_;
};

}  // namespace zelo::ui::controllers
