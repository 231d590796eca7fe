#include "core/workspace/line_ending.h"

#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/common/atomic_file.h"
#include "core/common/unique_fd.h"

namespace zelo::workspace {
namespace {

constexpr qsizetype kHeadBytes = 64 * 1024;

}  // namespace

LineEnding line_ending_of(const QByteArray& head) {
  const qsizetype newline = head.indexOf('\n');
  return newline > 0 && head.at(newline - 1) == '\r' ? LineEnding::CRLF : LineEnding::LF;
}

LineEnding file_line_ending(const QString& path) {
  const auto native = common::native_path(path);
  if (!native) return LineEnding::LF;
  // Non-blocking open: a FIFO put in the file's place never holds the caller.
  common::UniqueFd fd(::open(native->constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  struct stat st {};
  if (!fd || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return LineEnding::LF;
  QByteArray head(kHeadBytes, Qt::Uninitialized);
  qsizetype filled = 0;
  while (filled < head.size()) {
    const ssize_t n = ::read(fd.get(), head.data() + filled, static_cast<size_t>(head.size() - filled));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    const bool has_line_break = std::memchr(head.data() + filled, '\n', static_cast<size_t>(n)) != nullptr;
    filled += n;
    if (has_line_break) break;
  }
  head.truncate(filled);
  return line_ending_of(head);
}

}  // namespace zelo::workspace
