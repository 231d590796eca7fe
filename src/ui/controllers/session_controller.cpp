#include "ui/controllers/session_controller.h"

#include <QDir>
#include <QFileInfo>

namespace zelo::ui::controllers {

SessionController::SessionController(WindowServices& main_window, const QString& app_dir)
    : BaseController(main_window), session_dir_(QDir(app_dir).filePath(QStringLiteral("sessions"))) {
  if (!QDir().mkpath(session_dir_)) {
    const QString why = QFileInfo(session_dir_).exists() ? QStringLiteral("%1 exists and is not a folder")
                                                         : QStringLiteral("cannot create %1");
    show_message(QStringLiteral("Session dir error: %1").arg(why.arg(session_dir_)), QStringLiteral("error"));
  }
}

}  // namespace zelo::ui::controllers
