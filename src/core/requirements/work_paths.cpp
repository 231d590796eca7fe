/*
 * Works out paths from their text alone, so a result never depends on whether a file exists.
 * Joining only concatenates: a ".." in the tail stays until the joined path goes through
 * normalisation. Folder, name and stem are cut at the last separator or dot.
 */
#include "core/requirements/work_paths.h"

#include <QStringList>

namespace zelo::requirements {

QString posix_normpath(const QString& path) {
  if (path.isEmpty()) return QStringLiteral(".");
  int leading = 0;
  if (path.startsWith(u'/')) {
    leading = 1;
    // POSIX leaves the meaning of exactly two leading slashes to the system,
    // so they are kept; three or more collapse to one.
    if (path.startsWith(QStringLiteral("//")) && !path.startsWith(QStringLiteral("///"))) leading = 2;
  }
  QStringList out;
  for (const QString& part : path.split(u'/')) {
    if (part.isEmpty() || part == QStringLiteral(".")) continue;
    if (part == QStringLiteral("..")) {
      // A ".." removes the segment before it, but not an earlier kept "..": "a/../../b" empties
      // the list, then keeps one ".." and gives "../b".
      if (!out.isEmpty() && out.last() != QStringLiteral("..")) {
        out.removeLast();
      } else if (leading == 0) {
        out.append(part);
      }
      continue;
    }
    out.append(part);
  }
  QString result = QString(leading, u'/') + out.join(u'/');
  return result.isEmpty() ? QStringLiteral(".") : result;
}

QString posix_join(const QString& base, const QString& tail) {
  if (tail.startsWith(u'/') || base.isEmpty()) return tail;
  if (base.endsWith(u'/')) return base + tail;
  return base + u'/' + tail;
}

QString posix_dirname(const QString& path) {
  const qsizetype cut = path.lastIndexOf(u'/');
  if (cut < 0) return QString();
  // The slash is kept at first so that "/a" yields "/" and not empty text; "css/site.css" loses it
  // again below and yields "css".
  QString head = path.left(cut + 1);
  // Trailing slashes of the folder go, unless the folder is the root itself.
  qsizetype end = head.size();
  while (end > 0 && head.at(end - 1) == u'/') --end;
  return end == 0 ? head : head.left(end);
}

QString posix_basename(const QString& path) { return path.mid(path.lastIndexOf(u'/') + 1); }

QString any_sep_basename(const QString& path) {
  const qsizetype cut = std::max(path.lastIndexOf(u'/'), path.lastIndexOf(u'\\'));
  return path.mid(cut + 1);
}

QString file_stem(const QString& file_name) {
  qsizetype dot = file_name.lastIndexOf(u'.');
  qsizetype first_non_dot = 0;
  while (first_non_dot < file_name.size() && file_name.at(first_non_dot) == u'.') ++first_non_dot;
  // ".htaccess" has its last dot at 0 and stays whole, as does "..a", whose last dot (1) lies
  // before the first other character (2).
  if (dot <= 0 || dot < first_non_dot) return file_name;
  return file_name.left(dot);
}

}  // namespace zelo::requirements
