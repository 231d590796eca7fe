/*
 * Builds a chat session store over the application's sessions folder and hands it callbacks into
 * this controller for messages and settings.
 */
#include "ui/controllers/session_controller.h"

#include <QDir>

namespace zelo::ui::controllers {

SessionController::SessionController(WindowServices& main_window, const QString& app_dir)
    : BaseController(main_window), session_dir_(QDir(app_dir).filePath(QStringLiteral("sessions"))) {
  session::ChatSessionStore::Dependencies deps;
  deps.session_dir = session_dir_;
  deps.show_message = [this](const QString& text, session::ChatSessionStore::MessageKind kind) {
    show_message(text, kind == session::ChatSessionStore::MessageKind::Error ? QStringLiteral("error")
                                                                             : QStringLiteral("info"));
  };
  // A value that is not a JSON string, such as a number, reads as an empty string.
  deps.setting = [this](const QString& key) {
    const nlohmann::ordered_json value = get_setting(key, "");
    return value.is_string() ? QString::fromStdString(value.get<std::string>()) : QString();
  };
  // The callbacks hold this, and the store, being a member, is destroyed before the base they
  // call.
  store_ = std::make_unique<session::ChatSessionStore>(std::move(deps));
}

}  // namespace zelo::ui::controllers
