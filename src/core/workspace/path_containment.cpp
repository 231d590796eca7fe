#include "core/workspace/path_containment.h"

#include <QDir>
#include <QFileInfo>

namespace zelo::workspace {

QString canonical_path(const QString& path) {
  if (path.isEmpty()) return QString();
  const QString absolute = QDir::cleanPath(QDir(QDir::currentPath()).absoluteFilePath(path));
  // Walk up to the longest prefix that exists, resolve it, re-append the tail.
  QString existing = absolute;
  QStringList tail;
  while (!existing.isEmpty()) {
    const QFileInfo info(existing);
    if (info.exists()) {
      const QString real = info.canonicalFilePath();
      if (real.isEmpty()) return QString();
      QString out = real;
      for (auto it = tail.crbegin(); it != tail.crend(); ++it) out = QDir(out).filePath(*it);
      return QDir::cleanPath(out);
    }
    if (info.isSymLink()) {
      // A dangling link: resolve its target text and continue from there so a
      // link pointing outside is judged by where it points.
      const QString target = QDir::cleanPath(QDir(info.absolutePath()).absoluteFilePath(info.symLinkTarget()));
      if (target == existing) return QString();
      QString out = canonical_path(target);
      if (out.isEmpty()) return QString();
      for (auto it = tail.crbegin(); it != tail.crend(); ++it) out = QDir(out).filePath(*it);
      return QDir::cleanPath(out);
    }
    const int slash = existing.lastIndexOf('/');
    if (slash <= 0) {
      if (existing == "/") break;
      tail.append(existing.mid(slash + 1));
      existing = "/";
      continue;
    }
    tail.append(existing.mid(slash + 1));
    existing = existing.left(slash);
  }
  QString out = "/";
  for (auto it = tail.crbegin(); it != tail.crend(); ++it) out = QDir(out).filePath(*it);
  return QDir::cleanPath(out);
}

bool is_within_root(const QString& root, const QString& path, bool case_insensitive) {
  if (root.isEmpty() || path.isEmpty()) return false;
  const QString r = canonical_path(root);
  const QString p = canonical_path(path);
  if (r.isEmpty() || p.isEmpty()) return false;
  const QStringList rc = r.split('/', Qt::SkipEmptyParts);
  const QStringList pc = p.split('/', Qt::SkipEmptyParts);
  if (pc.size() < rc.size()) return false;
  const Qt::CaseSensitivity cs = case_insensitive ? Qt::CaseInsensitive : Qt::CaseSensitive;
  for (int i = 0; i < rc.size(); ++i) {
    if (QString::compare(rc[i], pc[i], cs) != 0) return false;
  }
  return true;
}

}  // namespace zelo::workspace
