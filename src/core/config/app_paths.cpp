/*
 * Works out where the application keeps its data, from the environment or the home folder, and
 * where its built-in resources are found.
 */
#include "core/config/app_paths.h"

#include <QDir>
#include <QStandardPaths>

// Stays outside the namespace because Q_INIT_RESOURCE declares an extern function that must
// resolve globally.
static void register_zelo_resources() { Q_INIT_RESOURCE(zelo_resources); }

namespace zelo::config {

void ensure_resources_registered() {
  static const bool registered = [] {
    register_zelo_resources();
    return true;
  }();
  (void)registered;
}

QString get_app_dir() {
  const QByteArray override_dir = qgetenv("ZELO_HOME");
  // Used as given, with no subfolder added; a relative value is resolved against the working
  // directory.
  if (!override_dir.isEmpty()) return QDir(QString::fromLocal8Bit(override_dir)).absolutePath();
  QString base = QString::fromLocal8Bit(qgetenv("XDG_DATA_HOME"));
  if (base.isEmpty() || !QDir::isAbsolutePath(base)) base = QDir::home().filePath(".local/share");
  return QDir(base).filePath("zelo-ai-agent");
}

QString get_resource_dir() { return QStringLiteral(":/"); }

QString get_resource_path(const QString& relative_path) {
  ensure_resources_registered();
  // Leading slashes go because the prefix ends in one: "/a/b.txt" gives ":/a/b.txt".
  QString rel = relative_path;
  while (rel.startsWith('/')) rel.remove(0, 1);
  return get_resource_dir() + rel;
}

bool ensure_app_dir() { return QDir().mkpath(get_app_dir()); }

}  // namespace zelo::config
