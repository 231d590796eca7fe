#pragma once
// The store of named chat sessions, one file each in `sessions/` of the
// application folder (session::ChatSessionStore), reporting through the
// window's messages. Building it creates that folder. Nothing of the window
// calls it; the controller facade's `session_` forwarders reach it.
#include <QString>
#include <memory>

#include "core/session/chat_session_store.h"
#include "ui/controllers/base_controller.h"

namespace zelo::ui::controllers {

class SessionController final : public BaseController {
 public:
  // Creates `<app_dir>/sessions`; a failure is shown as "Session dir error: {e}".
  SessionController(WindowServices& main_window, const QString& app_dir);
  const QString& session_dir() const { return session_dir_; }
  session::ChatSessionStore& store() { return *store_; }

 private:
  QString session_dir_;
  std::unique_ptr<session::ChatSessionStore> store_;
};

}  // namespace zelo::ui::controllers
