#include "core/assist/project/project_text_reader.h"

#include <QDir>
#include <QFile>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/workspace/path_containment.h"

namespace zelo::assist::project {

namespace {

// Length of the valid UTF-8 sequence starting at `i`, or 0 when the byte
// there does not start one.
int valid_sequence_length(const unsigned char* s, qsizetype i, qsizetype n) {
  const unsigned char b = s[i];
  if (b < 0x80) return 1;
  int len = 0;
  unsigned char lo = 0x80, hi = 0xBF;
  if (b >= 0xC2 && b <= 0xDF) {
    len = 2;
  } else if (b >= 0xE0 && b <= 0xEF) {
    len = 3;
    if (b == 0xE0) lo = 0xA0;
    if (b == 0xED) hi = 0x9F;  // no surrogates
  } else if (b >= 0xF0 && b <= 0xF4) {
    len = 4;
    if (b == 0xF0) lo = 0x90;
    if (b == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  if (i + len > n) return 0;
  if (s[i + 1] < lo || s[i + 1] > hi) return 0;
  for (int k = 2; k < len; ++k)
    if (s[i + k] < 0x80 || s[i + k] > 0xBF) return 0;
  return len;
}

// Whether the canonical `path` is `root` or lies below it; both are
// canonical (absolute, no "." or "..", no repeated or trailing slash).
bool within_canonical_root(const QString& root, const QString& path) {
  if (root.isEmpty() || path.isEmpty()) return false;
  if (root == QLatin1String("/")) return true;
  return path.startsWith(root) && (path.size() == root.size() || path.at(root.size()) == u'/');
}

}  // namespace

QString decode_utf8_dropping_invalid(const QByteArray& bytes) {
  const auto* s = reinterpret_cast<const unsigned char*>(bytes.constData());
  const qsizetype n = bytes.size();
  QByteArray clean;
  qsizetype i = 0;
  qsizetype run_start = 0;
  bool dropped = false;
  while (i < n) {
    const int len = valid_sequence_length(s, i, n);
    if (len > 0) {
      i += len;
      continue;
    }
    if (!dropped) clean.reserve(n);
    dropped = true;
    clean.append(bytes.constData() + run_start, i - run_start);
    ++i;
    run_start = i;
  }
  if (!dropped) return QString::fromUtf8(bytes);
  clean.append(bytes.constData() + run_start, n - run_start);
  return QString::fromUtf8(clean);
}

std::optional<QByteArray> read_project_file(const QString& canonical_root, const QString& path, qint64 max_bytes,
                                            QString* error) {
  auto fail = [error](const QString& why) -> std::optional<QByteArray> {
    if (error) *error = why;
    return std::nullopt;
  };
  if (canonical_root.isEmpty()) return fail(QStringLiteral("outside the project"));
  const QString absolute = QDir::isAbsolutePath(path) ? path : QDir(canonical_root).filePath(path);
  // The root is canonical already: resolving the file's path once and
  // comparing leading components is the whole containment check.
  const QString resolved = workspace::canonical_path(absolute);
  if (!within_canonical_root(canonical_root, resolved)) return fail(QStringLiteral("outside the project"));
  const QByteArray native = QFile::encodeName(resolved);
  // Non-blocking so that a pipe swapped in after the check cannot hold the
  // open; no-follow so that a link swapped in fails instead of leading out.
  const int fd = ::open(native.constData(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return fail(QString::fromLocal8Bit(std::strerror(errno)));
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return fail(QStringLiteral("not a regular file"));
  }
  QByteArray data;
  const qint64 want = std::max<qint64>(0, std::min<qint64>(max_bytes, st.st_size));
  data.reserve(static_cast<qsizetype>(want));
  char buffer[65536];
  while (data.size() < max_bytes) {
    const auto chunk = static_cast<size_t>(std::min<qint64>(sizeof buffer, max_bytes - data.size()));
    const ssize_t got = ::read(fd, buffer, chunk);
    if (got < 0) {
      if (errno == EINTR) continue;
      const QString why = QString::fromLocal8Bit(std::strerror(errno));
      ::close(fd);
      return fail(why);
    }
    if (got == 0) break;
    data.append(buffer, static_cast<qsizetype>(got));
  }
  ::close(fd);
  return data;
}

}  // namespace zelo::assist::project
