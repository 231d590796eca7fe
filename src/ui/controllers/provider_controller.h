#pragma once
// The controller of the hosted model providers (keys, discovery, fallback).
// Its operations come with the provider dialogs; nothing reaches it yet.
#include "ui/controllers/base_controller.h"

namespace zelo::ui::controllers {

class ProviderController final : public BaseController {
 public:
  using BaseController::BaseController;
};

}  // namespace zelo::ui::controllers
