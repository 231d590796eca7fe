#pragma once
// What the file benchmarks measure against: a plain read() of a whole file
// into one byte buffer, and the milliseconds since a start.
#include <fcntl.h>
#include <unistd.h>

#include <QByteArray>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <chrono>

namespace zelo::bench {

using Clock = std::chrono::steady_clock;

inline double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

inline QByteArray plain_read(const QString& path) {
  const int64_t size = QFileInfo(path).size();
  const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
  QByteArray buffer(static_cast<int>(size), Qt::Uninitialized);
  int64_t done = 0;
  while (fd >= 0 && done < size) {
    const ssize_t n = ::read(fd, buffer.data() + done, static_cast<size_t>(size - done));
    if (n <= 0) break;
    done += n;
  }
  if (fd >= 0) ::close(fd);
  return buffer;
}

}  // namespace zelo::bench
