#include "core/assist/project/project_text_reader.h"

#include <QDir>
#include <QFile>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/common/utf8_sequence.h"
#include "core/workspace/path_containment.h"

namespace zelo::assist::project {

namespace {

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
    const int len = common::utf8_sequence_length(s, i, n);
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

namespace {

// The file at `path`, opened for reading when it is a regular file inside
// the project (see read_project_file), with its status; -1 and the reason
// otherwise.
int open_inside_project(const QString& canonical_root, const QString& path, struct stat& st, QString& why) {
  if (canonical_root.isEmpty()) {
    why = QStringLiteral("outside the project");
    return -1;
  }
  const QString absolute = QDir::isAbsolutePath(path) ? path : QDir(canonical_root).filePath(path);
  // The root is canonical already: resolving the file's path once and
  // comparing leading components is the whole containment check.
  const QString resolved = workspace::canonical_path(absolute);
  if (!within_canonical_root(canonical_root, resolved)) {
    why = QStringLiteral("outside the project");
    return -1;
  }
  const QByteArray native = QFile::encodeName(resolved);
  // Non-blocking so that a pipe swapped in after the check cannot hold the
  // open; no-follow so that a link swapped in fails instead of leading out.
  const int fd = ::open(native.constData(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    why = QString::fromLocal8Bit(std::strerror(errno));
    return -1;
  }
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    why = QStringLiteral("not a regular file");
    return -1;
  }
  return fd;
}

// One read(2) into `buffer`, retried on EINTR: the byte count, 0 at the
// end, -1 with the reason on failure.
ssize_t read_some_bytes(int fd, char* buffer, size_t size, QString& why) {
  while (true) {
    const ssize_t got = ::read(fd, buffer, size);
    if (got >= 0) return got;
    if (errno == EINTR) continue;
    why = QString::fromLocal8Bit(std::strerror(errno));
    return -1;
  }
}

}  // namespace

std::optional<QByteArray> read_project_file(const QString& canonical_root, const QString& path, qint64 max_bytes,
                                            QString* error) {
  QString why;
  struct stat st {};
  const int fd = open_inside_project(canonical_root, path, st, why);
  if (fd < 0) {
    if (error) *error = why;
    return std::nullopt;
  }
  QByteArray data;
  const qint64 want = std::max<qint64>(0, std::min<qint64>(max_bytes, st.st_size));
  data.reserve(static_cast<qsizetype>(want));
  char buffer[65536];
  while (data.size() < max_bytes) {
    const auto chunk = static_cast<size_t>(std::min<qint64>(sizeof buffer, max_bytes - data.size()));
    const ssize_t got = read_some_bytes(fd, buffer, chunk, why);
    if (got < 0) {
      ::close(fd);
      if (error) *error = why;
      return std::nullopt;
    }
    if (got == 0) break;
    data.append(buffer, static_cast<qsizetype>(got));
  }
  ::close(fd);
  return data;
}

std::optional<QString> read_project_text(const QString& canonical_root, const QString& path, qint64 max_chars,
                                         QString* error, qint64* bytes_read) {
  QString why;
  struct stat st {};
  if (bytes_read) *bytes_read = 0;
  const int fd = open_inside_project(canonical_root, path, st, why);
  if (fd < 0) {
    if (error) *error = why;
    return std::nullopt;
  }
  QString text;
  text.reserve(static_cast<int>(std::max<qint64>(0, std::min<qint64>(max_chars, st.st_size))));
  qint64 chars = 0;
  qint64 total = 0;
  // The bytes of the chunk at hand, after those of a sequence the last
  // chunk cut off; only the valid sequences go on into `clean`.
  QByteArray bytes;
  QByteArray clean;
  char buffer[65536];
  while (chars < max_chars) {
    // A byte gives at most one character: reading no more bytes than
    // characters are still wanted never reads past the limit.
    const auto want = static_cast<size_t>(std::min<qint64>(sizeof buffer, max_chars - chars));
    const ssize_t got = read_some_bytes(fd, buffer, want, why);
    if (got < 0) {
      ::close(fd);
      if (error) *error = why;
      return std::nullopt;
    }
    total += got;
    const bool end = got == 0;
    bytes.append(buffer, static_cast<qsizetype>(got));
    const auto* s = reinterpret_cast<const unsigned char*>(bytes.constData());
    const qsizetype n = bytes.size();
    qsizetype i = 0;
    clean.clear();
    while (i < n && chars < max_chars) {
      const int len = common::utf8_sequence_length(s, i, n);
      if (len < 0 && !end) break;  // completed by the next chunk
      if (len <= 0) {
        ++i;  // dropped
        continue;
      }
      clean.append(bytes.constData() + i, len);
      i += len;
      ++chars;
    }
    text += QString::fromUtf8(clean);
    bytes.remove(0, i);
    if (end) break;
  }
  ::close(fd);
  if (bytes_read) *bytes_read = total;
  return text;
}

}  // namespace zelo::assist::project
