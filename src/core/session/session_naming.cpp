/*
 * Derives where a project's session is stored from its root path. The path function resolves the
 * root's links and passes both forms on; the file name then joins a readable prefix, cut from the
 * root as given, to a hash of the resolved path.
 */
#include "core/session/session_naming.h"

#include <QDir>

#include "core/common/ids.h"
#include "core/workspace/path_containment.h"

namespace zelo::session {

QString project_session_name(const QString& root, bool windows) {
  QString tidy = windows ? QString(root).replace(u'/', u'\\') : QDir::cleanPath(root);
  const QChar sep = windows ? u'\\' : u'/';
  while (tidy.size() > 1 && tidy.endsWith(sep)) tidy.chop(1);
  // Without a separator lastIndexOf gives -1, so the whole text is kept. "/home/me/app/" gives
  // "app"; "/" gives an empty text and so ends as "project".
  QString last = tidy.mid(tidy.lastIndexOf(sep) + 1);
  // "C:" alone is a drive, not a folder name.
  if (windows && last.size() == 2 && last[1] == u':') last.clear();
  if (last == u"." || last == u"..") last.clear();
  return last.isEmpty() ? QStringLiteral("project") : last;
}

QString project_session_file_name(const QString& root, const QString& real_root, bool legacy, bool windows) {
  const QString name = project_session_name(root, windows);
  if (legacy) return name + QStringLiteral("_session.json");
  const QString folded = windows ? real_root.toLower().replace(u'/', u'\\') : real_root;
  const QString hash = QString::fromStdString(common::sha1_hex(folded.toUtf8().toStdString())).left(12);
  return QStringLiteral("%1_%2_session.json").arg(name, hash);
}

QString project_session_file_path(const QString& app_dir, const QString& root, bool legacy) {
  QString real = workspace::canonical_path(root);
  // A root that cannot be resolved still gets a repeatable name, hashed from the path as given.
  if (real.isEmpty()) real = root;
  const QString sessions = QDir(app_dir).filePath(QLatin1String(kSessionsFolderName));
  return QDir(sessions).filePath(project_session_file_name(root, real, legacy, /*windows=*/false));
}

}  // namespace zelo::session
