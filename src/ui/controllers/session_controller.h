#pragma once
// The store of named chat sessions, one file each in `sessions/` of the
// application folder. Building it creates that folder; its operations come
// with the sessions work (nothing of the window calls them yet).
#include <QString>

#include "ui/controllers/base_controller.h"

namespace zelo::ui::controllers {

class SessionController final : public BaseController {
 public:
  // Creates `<app_dir>/sessions`; a failure is shown as "Session dir error: {e}".
  SessionController(WindowServices& main_window, const QString& app_dir);
  const QString& session_dir() const { return session_dir_; }

 private:
  QString session_dir_;
};

}  // namespace zelo::ui::controllers
