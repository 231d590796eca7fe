#pragma once
// The controller of the menu and palette commands. Its operations come with
// the menu commands; until then it carries only the base.
#include "ui/controllers/base_controller.h"

namespace zelo::ui::controllers {

class UIController final : public BaseController {
 public:
  using BaseController::BaseController;
};

}  // namespace zelo::ui::controllers
