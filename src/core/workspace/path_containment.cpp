#include "core/workspace/path_containment.h"

#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <cerrno>
#include <deque>
#include <vector>

#include "core/common/atomic_file.h"

namespace zelo::workspace {

namespace {

// The kernel gives up after 40 links in one lookup; so do we.
constexpr int kMaxLinkHops = 40;

void push_components(std::deque<QString>& pending, const QString& text) {
  const QStringList parts = text.split(QLatin1Char('/'), Qt::SkipEmptyParts);
  for (auto it = parts.crbegin(); it != parts.crend(); ++it) pending.push_front(*it);
}

QString join_components(const std::vector<QString>& parts) {
  QString out;
  for (const QString& part : parts) out += QLatin1Char('/') + part;
  return out.isEmpty() ? QStringLiteral("/") : out;
}

}  // namespace

// Resolves one component at a time, as the kernel does: a link is replaced by
// its target before the next component is looked at, so "link/.." is the
// parent of where the link points, not the folder holding the link. Links are
// followed iteratively with a hop limit; a loop gives an empty result.
QString canonical_path(const QString& path) {
  // A path the file system cannot hold (a NUL, an unencodable character)
  // names nothing.
  if (!common::native_path(path)) return QString();
  const QString absolute = path.startsWith(QLatin1Char('/')) ? path : QDir::currentPath() + QLatin1Char('/') + path;

  std::deque<QString> pending;
  push_components(pending, absolute);
  std::vector<QString> resolved;
  // Below a component that does not exist the rest is folded as text; a ".."
  // that climbs back above it resumes resolving, so "missing/../link" still
  // follows the link.
  size_t missing_at = 0;  // 1 + index of the missing component; 0 while everything exists
  int hops = 0;
  while (!pending.empty()) {
    const QString part = pending.front();
    pending.pop_front();
    if (part == QLatin1String(".")) continue;
    if (part == QLatin1String("..")) {
      if (!resolved.empty()) resolved.pop_back();
      if (missing_at > resolved.size()) missing_at = 0;
      continue;
    }
    resolved.push_back(part);
    if (missing_at) continue;
    const QByteArray native = QFile::encodeName(join_components(resolved));
    struct stat st {};
    if (::lstat(native.constData(), &st) != 0) {
      if (errno == ENOENT || errno == ENOTDIR || errno == ENAMETOOLONG) {
        missing_at = resolved.size();
        continue;
      }
      return QString();
    }
    if (!S_ISLNK(st.st_mode)) continue;
    if (++hops > kMaxLinkHops) return QString();
    QByteArray target(st.st_size > 0 ? st.st_size + 1 : 4096, '\0');
    const ssize_t n = ::readlink(native.constData(), target.data(), target.size());
    if (n <= 0) return QString();
    target.truncate(static_cast<int>(n));
    const QString text = QFile::decodeName(target);
    resolved.pop_back();
    if (text.startsWith(QLatin1Char('/'))) resolved.clear();
    push_components(pending, text);
  }
  return join_components(resolved);
}

bool is_within_root(const QString& root, const QString& path, bool case_insensitive) {
  if (root.isEmpty() || path.isEmpty()) return false;
  return is_within_canonical_root(canonical_path(root), canonical_path(path), case_insensitive);
}

bool is_within_canonical_root(const QString& real_root, const QString& real_path, bool case_insensitive) {
  if (real_root.isEmpty() || real_path.isEmpty()) return false;
  const QStringList rc = real_root.split('/', Qt::SkipEmptyParts);
  const QStringList pc = real_path.split('/', Qt::SkipEmptyParts);
  if (pc.size() < rc.size()) return false;
  const Qt::CaseSensitivity cs = case_insensitive ? Qt::CaseInsensitive : Qt::CaseSensitive;
  for (int i = 0; i < rc.size(); ++i) {
    if (QString::compare(rc[i], pc[i], cs) != 0) return false;
  }
  return true;
}

}  // namespace zelo::workspace
