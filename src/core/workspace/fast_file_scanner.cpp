/*
 * Gives line-based reading and searching of a large file without keeping its text in memory: the
 * constructor opens it and records where lines start, and later calls read the byte ranges they
 * need. Two line indexes exist, one split at LF and built at once, the other split at every Python
 * line break and built on first need, and only if the first pass saw such a break. Readers share
 * _mutex while close takes it alone, and _py_mutex guards the lazy index. The _locked helpers
 * expect the caller to hold _mutex already.
 */
#include "core/workspace/fast_file_scanner.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <QRegularExpression>
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <mutex>
#include <spdlog/spdlog.h>

#include "core/common/atomic_file.h"
#include "core/common/py_lines.h"
#include "core/common/regex_factory.h"
#include "core/common/text_utils.h"
#include "core/common/os_error_text.h"
#include "core/logging/qstring_format.h"

namespace zelo::workspace {
namespace {
using common::os_error_text;

constexpr int64_t kIndexChunk = int64_t{1} << 22;  // 4 MiB per pread while indexing
// Above this a file cannot be held as one QString (UTF-16, int-sized in Qt 5).
constexpr int64_t kMaxDecodableBytes = (int64_t{1} << 30) - 64;

std::string mmap_error(const QString& path, const QString& error) {
  return ("Cannot mmap file " + path + ": " + error).toStdString();
}

// Bytes 0x80-0xFF become private-use characters so that a regular expression
// over the text works on bytes: they have no case and are no word
// characters, and every byte is one UTF-16 unit (match offsets are byte
// offsets).
QString bytes_as_regex_subject(const char* data, qsizetype size) {
  QString out(size, Qt::Uninitialized);
  QChar* dst = out.data();
  for (qsizetype i = 0; i < size; ++i) {
    const auto b = static_cast<unsigned char>(data[i]);
    // Byte 0xC3 becomes U+E0C3, for example, while ASCII keeps its value and so its case and word
    // meaning.
    dst[i] = QChar(b < 0x80 ? char16_t(b) : char16_t(0xE000 + b));
  }
  return out;
}

// Bytes that may start a line break other than LF: VT, FF, CR, FS, GS, RS
// and the lead bytes of NEL (C2 85), LS and PS (E2 80 A8/A9).
constexpr bool other_break_lead(unsigned char b) {
  return b == 0x0B || b == 0x0C || b == 0x0D || b == 0x1C || b == 0x1D || b == 0x1E || b == 0xC2 || b == 0xE2;
}

// Whether `data[0, n)` holds a line break other than LF or CR LF. Eight
// bytes are tested at once: a word without a byte below 0x1F or above 0x7F
// holds none. A CR in the last byte sets `pending_cr` (its LF may open the
// next block); a NEL, LS or PS sequence cut by the block end counts as a
// break (the caller then builds the exact index, which reads across blocks).
bool has_other_breaks(const char* data, int64_t n, bool& pending_cr) {
  // The previous block ended in CR. Only an LF as the first byte here makes that a CR LF; anything
  // else makes it a break of its own.
  if (pending_cr) {
    pending_cr = false;
    if (n > 0 && data[0] != '\n') return true;
  }
  constexpr uint64_t kLow = 0x1F1F1F1F1F1F1F1FULL;
  constexpr uint64_t kHigh = 0x8080808080808080ULL;
  int64_t i = 0;
  for (;;) {
    while (i + 8 <= n) {
      uint64_t w;
      // memcpy because data + i need not be aligned for a 64-bit load.
      std::memcpy(&w, data + i, 8);
      // Subtracting 0x1F from a smaller byte borrows and sets its top bit, and a byte from 0x80 up
      // has that bit already. Space gives 0x01 and 0x7F gives 0x60, so plain text passes. LF and
      // tab also stop the word scan, which costs only a bytewise look at the next eight bytes.
      if ((((w - kLow) | w) & kHigh) != 0) break;
      i += 8;
    }
    if (i >= n) return false;
    const int64_t stop = std::min<int64_t>(n, i + 8);
    for (; i < stop; ++i) {
      const auto b = static_cast<unsigned char>(data[i]);
      if (!other_break_lead(b)) continue;
      if (b == 0x0D) {
        // A CR that ends the whole file leaves the flag set with no next block to settle it. That
        // does no harm to the LF index, since no line starts after it.
        if (i + 1 == n) {
          pending_cr = true;
          return false;
        }
        if (data[i + 1] != '\n') return true;
        continue;
      }
      if (b == 0xC2 || b == 0xE2) {
        const int need = b == 0xC2 ? 2 : 3;
        if (i + need > n) return true;
        // Both lead bytes also begin ordinary characters, such as C2 A9, so the full sequence has
        // to be checked.
        if (common::utf8_py_break_length(data, n, i) > 0) return true;
        continue;
      }
      return true;
    }
  }
}

}  // namespace

FileIdentity FileIdentity::of(const struct stat& st) { return {st.st_dev, st.st_ino, st.st_size, st.st_mtim}; }

// A file replaced under the same name is normally told apart by its inode, and one rewritten in
// place by its size or its time down to the nanosecond.
bool FileIdentity::operator==(const FileIdentity& other) const {
  return device == other.device && inode == other.inode && size == other.size && mtime.tv_sec == other.mtime.tv_sec &&
         mtime.tv_nsec == other.mtime.tv_nsec;
}

QString decode_utf8_keep_bom(const char* data, qsizetype size) {
  // QString::fromUtf8 drops one leading byte-order mark; put it back.
  QString text = QString::fromUtf8(data, static_cast<int>(size));
  if (size >= 3 && std::memcmp(data, "\xEF\xBB\xBF", 3) == 0) text.prepend(QChar(0xFEFF));
  return text;
}

// Opens and indexes the file, or throws ScannerError when it cannot be examined, opened or read.
// An empty file is accepted, but no descriptor is kept for it.
FastFileScanner::FastFileScanner(const QString& path) : _file_path(path) {
  const auto native = common::native_path(path);
  if (!native) throw ScannerError(native.error().toStdString());
  struct stat st {};
  if (::stat(native->constData(), &st) != 0) throw ScannerError(os_error_text(errno, path).toStdString());
  _identity = FileIdentity::of(st);
  if (st.st_size == 0) return;

  // Without O_NONBLOCK, opening a FIFO would wait for a writer before the file type could be
  // tested. O_CLOEXEC keeps the descriptor out of programs started later.
  const int fd = ::open(native->constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) throw ScannerError(os_error_text(errno, path).toStdString());
  // The path may name a different file by now, so type, size and identity are taken again from the
  // open descriptor that all later reads use.
  struct stat fst {};
  if (::fstat(fd, &fst) != 0) {
    const int err = errno;
    ::close(fd);
    throw ScannerError(mmap_error(path, os_error_text(err)));
  }
  if (!S_ISREG(fst.st_mode)) {
    ::close(fd);
    throw ScannerError(mmap_error(path, os_error_text(ENODEV)));
  }
  _identity = FileIdentity::of(fst);
  _size = fst.st_size;
  if (_size == 0) {
    ::close(fd);
    return;
  }
  _file = fd;
  try {
    _build_line_index();
  } catch (const std::exception&) {
    ::close(_file);
    _file = -1;
    _size = 0;
    throw;
  }
}

FastFileScanner::~FastFileScanner() { close(); }

// Walks the file block by block, so memory stays at one block plus the offsets. An LF is a single
// byte and never part of a longer UTF-8 sequence, so block edges cannot hide one.
void FastFileScanner::_build_line_index() {
  QByteArray chunk;
  bool pending_cr = false;
  for (int64_t offset = 0; offset < _size; offset += kIndexChunk) {
    const int64_t n = std::min(kIndexChunk, _size - offset);
    if (!_read_range(offset, n, chunk)) {
      // Saved at once, because building the message could change errno. Zero means the read failed
      // without a system error.
      const int err = errno;
      throw ScannerError(
          mmap_error(_file_path, err ? os_error_text(err) : QStringLiteral("file shrank while it was indexed")));
    }
    const char* base = chunk.constData();
    // One find is enough, so the test is skipped for the remaining blocks.
    if (!_other_breaks) _other_breaks = has_other_breaks(base, n, pending_cr);
    const char* p = base;
    const char* end = base + n;
    while (p < end) {
      const auto* lf = static_cast<const char*>(std::memchr(p, '\n', static_cast<size_t>(end - p)));
      if (!lf) break;
      const int64_t next = offset + (lf - base) + 1;
      // An LF at the very end starts no further line: "a\nb\n" has size 4, so offset 2 is added
      // and 4 is not, giving two lines.
      if (next < _size) _line_offsets.push_back(next);
      p = lf + 1;
    }
  }
}

// Fills `out` with exactly `size` bytes or returns false; a short result is never passed on as
// success. On failure errno holds the system error, or 0 when the file is closed, the size does
// not fit an int or the file ended early.
bool FastFileScanner::_read_range(int64_t offset, int64_t size, QByteArray& out) const {
  errno = 0;
  if (_file < 0 || size < 0 || size > INT_MAX) return false;
  out.resize(static_cast<int>(size));
  char* dst = out.data();
  int64_t done = 0;
  while (done < size) {
    // pread takes its own position and leaves the descriptor's alone, so readers holding the
    // shared lock can run side by side.
    const ssize_t n = ::pread(_file, dst + done, static_cast<size_t>(size - done), offset + done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) {
      errno = 0;  // the file ended early: it was truncated
      return false;
    }
    done += n;
  }
  return true;
}

bool FastFileScanner::is_open() const {
  std::shared_lock lock(_mutex);
  return _file >= 0;
}

int64_t FastFileScanner::total_lines() const {
  std::shared_lock lock(_mutex);
  return static_cast<int64_t>(_line_offsets.size());
}

int64_t FastFileScanner::file_size() const {
  std::shared_lock lock(_mutex);
  return _file >= 0 ? _size : 0;
}

int64_t FastFileScanner::_line_of_offset(int64_t offset) const {
  auto it = std::upper_bound(_line_offsets.begin(), _line_offsets.end(), offset);
  return static_cast<int64_t>(it - _line_offsets.begin()) - 1;
}

// Takes an exclusive end line, and the text stops where that line starts. With starts 0, 2, 5 and
// size 9, end 2 gives 5 and end 3 gives 9.
int64_t FastFileScanner::_line_end_offset(int64_t line) const {
  return line < static_cast<int64_t>(_line_offsets.size()) ? _line_offsets[static_cast<size_t>(line)] : _size;
}

// Returns lines [start, end) with their line endings. The range is clamped to the file, and an
// empty or reversed one gives an empty string.
QString FastFileScanner::_get_lines_locked(int64_t start, int64_t end) const {
  if (_file < 0) return QString();
  start = std::max<int64_t>(start, 0);
  end = std::min<int64_t>(end, static_cast<int64_t>(_line_offsets.size()));
  if (start >= end) return QString();
  const int64_t from = _line_offsets[static_cast<size_t>(start)];
  const int64_t to = _line_end_offset(end);
  QByteArray bytes;
  if (!_read_range(from, to - from, bytes)) {
    spdlog::warn("[FastFileScanner] Read failed: {}", _file_path);
    return QString();
  }
  return decode_utf8_keep_bom(bytes.constData(), bytes.size());
}

// Drops every CR and LF at the end, so "x\r\r\n" gives "x".
QString FastFileScanner::_get_line_locked(int64_t line_number) const {
  QString text = _get_lines_locked(line_number, line_number + 1);
  int n = text.size();
  while (n > 0 && (text[n - 1] == QLatin1Char('\n') || text[n - 1] == QLatin1Char('\r'))) --n;
  text.truncate(n);
  return text;
}

QString FastFileScanner::get_lines(int64_t start, int64_t end) const {
  std::shared_lock lock(_mutex);
  return _get_lines_locked(start, end);
}

QString FastFileScanner::get_line(int64_t line_number) const {
  std::shared_lock lock(_mutex);
  return _get_line_locked(line_number);
}

// Finds the exact UTF-8 bytes of the pattern, case included, and reports each matching line once.
// The whole file is read for this, so one beyond the int limit of _read_range gives a warning and
// no hits.
std::vector<FastFileScanner::LineHit> FastFileScanner::search(const QString& pattern, int max_results) const {
  std::vector<LineHit> hits;
  std::shared_lock lock(_mutex);
  if (_file < 0) return hits;
  QByteArray content;
  if (!_read_range(0, _size, content)) {
    spdlog::warn("[FastFileScanner] Read failed: {}", _file_path);
    return hits;
  }
  const std::string needle = common::to_utf8(pattern);
  const char* base = content.constData();
  int64_t pos = 0;
  while (static_cast<int64_t>(hits.size()) < max_results) {
    int64_t found = -1;
    if (needle.empty()) {
      // An empty pattern matches at every offset up to and including the end, so every line is
      // reported until max_results is reached.
      if (pos <= _size) found = pos;
    } else if (pos < _size) {
      const void* p = ::memmem(base + pos, static_cast<size_t>(_size - pos), needle.data(), needle.size());
      if (p) found = static_cast<const char*>(p) - base;
    }
    if (found < 0) break;
    const int64_t line = _line_of_offset(found);
    // Matches come in rising order, so comparing with the last hit is enough to drop repeats. The
    // helper is called because get_line would lock _mutex a second time on this thread.
    if (hits.empty() || hits.back().first != line) hits.emplace_back(line, _get_line_locked(line));
    // Advances by one byte, not by the pattern's length, so overlapping matches count: "aa" is
    // found in "aaa" at 0 and at 1.
    pos = found + 1;
  }
  return hits;
}

std::vector<FastFileScanner::LineHit> FastFileScanner::search_regex(const QString& pattern, int max_results) const {
  std::vector<LineHit> hits;
  std::shared_lock lock(_mutex);
  if (_file < 0) return hits;
  const std::string pattern_bytes = common::to_utf8(pattern);
  // The pattern goes through the same byte mapping as the text, or non-ASCII characters would
  // never match. Case is therefore ignored for ASCII letters only, and a dot in the pattern takes
  // one byte.
  const QRegularExpression re = common::make_regex(
      bytes_as_regex_subject(pattern_bytes.data(), static_cast<qsizetype>(pattern_bytes.size())),
      common::RegexFlag::IgnoreCase);
  if (!re.isValid()) {
    spdlog::warn("[FastFileScanner] Regex error: {}", re.errorString());
    return hits;
  }
  QByteArray content;
  if (!_read_range(0, _size, content)) {
    spdlog::warn("[FastFileScanner] Read failed: {}", _file_path);
    return hits;
  }
  const QString subject = bytes_as_regex_subject(content.constData(), content.size());
  auto it = re.globalMatch(subject);
  while (it.hasNext()) {
    if (static_cast<int64_t>(hits.size()) >= max_results) break;
    const auto match = it.next();
    // One UTF-16 unit stands for one byte, so the match position can be looked up directly in the
    // byte offsets.
    const int64_t line = _line_of_offset(match.capturedStart());
    if (hits.empty() || hits.back().first != line) hits.emplace_back(line, _get_line_locked(line));
  }
  return hits;
}

QString FastFileScanner::get_context(int64_t line_number, int context_lines) const {
  std::shared_lock lock(_mutex);
  const int64_t start = std::max<int64_t>(0, line_number - context_lines);
  const int64_t end = std::min<int64_t>(static_cast<int64_t>(_line_offsets.size()), line_number + context_lines + 1);
  return _get_lines_locked(start, end);
}

// Throws when the file is too large or cannot be read in full, unlike the line getters, which log
// and return an empty string. A closed scanner still gives an empty string.
QString FastFileScanner::read_all() const {
  std::shared_lock lock(_mutex);
  if (_file < 0) return QString();
  if (_size > kMaxDecodableBytes) {
    throw ScannerError(("File too large to decode at once: " + _file_path).toStdString());
  }
  QByteArray content;
  if (!_read_range(0, _size, content)) {
    const int err = errno;
    throw ScannerError(
        (err ? os_error_text(err, _file_path) : QStringLiteral("File shrank while it was read: ") + _file_path)
            .toStdString());
  }
  return decode_utf8_keep_bom(content.constData(), content.size());
}

// Returns a reference to a member vector, so the caller must keep its shared lock while using it;
// close needs the exclusive lock to change either vector.
const std::vector<int64_t>& FastFileScanner::_python_offsets_locked() const {
  if (!_other_breaks) return _line_offsets;
  // Several readers can arrive here together under the shared lock. The first builds the index and
  // the others wait, then find it ready.
  std::lock_guard py(_py_mutex);
  if (_py_ready) return _py_offsets;
  std::vector<int64_t> offsets{0};
  QByteArray chunk;
  int64_t next_start = 0;  // a break read in one block may end in the next
  for (int64_t offset = 0; offset < _size; offset += kIndexChunk) {
    const int64_t n = std::min(kIndexChunk, _size - offset);
    // The longest break has three bytes, so two bytes beyond the block complete one that starts on
    // its last byte. They are only looked at here; the loop below stops at n and leaves them to
    // the next block.
    const int64_t with_lookahead = std::min<int64_t>(n + 2, _size - offset);
    if (!_read_range(offset, with_lookahead, chunk)) {
      spdlog::warn("[FastFileScanner] Read failed while counting lines: {}", _file_path);
      return _line_offsets;  // not cached: the next call tries again
    }
    const char* data = chunk.constData();
    // Skips what an earlier break already covered. If a three-byte break starts at 4194303,
    // next_start is 4194306 and the block at 4194304 begins with i = 2.
    for (int64_t i = std::max<int64_t>(0, next_start - offset); i < n; ++i) {
      const auto b = static_cast<unsigned char>(data[i]);
      if (b != '\n' && !other_break_lead(b)) continue;
      const int length = common::utf8_py_break_length(data, with_lookahead, i);
      if (length == 0) continue;
      next_start = offset + i + length;
      if (next_start < _size) offsets.push_back(next_start);
      // Moves to the last byte of the break and lets the loop step past it, so no byte within a
      // break is tested again.
      i += length - 1;
    }
  }
  _py_offsets = std::move(offsets);
  _py_ready = true;
  return _py_offsets;
}

int64_t FastFileScanner::python_line_count() const {
  std::shared_lock lock(_mutex);
  if (_file < 0 || _size == 0) return 0;
  return static_cast<int64_t>(_python_offsets_locked().size());
}

// Works like get_lines but counts lines at Python's line breaks, and leaves out a byte-order mark
// at the start of the file.
QString FastFileScanner::get_python_lines(int64_t start, int64_t end) const {
  std::shared_lock lock(_mutex);
  if (_file < 0 || _size == 0) return QString();
  const std::vector<int64_t>& offsets = _python_offsets_locked();
  const auto count = static_cast<int64_t>(offsets.size());
  start = std::max<int64_t>(start, 0);
  end = std::min<int64_t>(end, count);
  if (start >= end) return QString();
  int64_t from = offsets[static_cast<size_t>(start)];
  const int64_t to = end < count ? offsets[static_cast<size_t>(end)] : _size;
  // Checked before the read, because a single line can be nearly as large as the file.
  if (to - from > kMaxDecodableBytes) {
    spdlog::warn("[FastFileScanner] Line range too large to decode: {}", _file_path);
    return QString();
  }
  QByteArray bytes;
  if (!_read_range(from, to - from, bytes)) {
    spdlog::warn("[FastFileScanner] Read failed: {}", _file_path);
    return QString();
  }
  qsizetype skip = 0;
  if (from == 0 && bytes.startsWith("\xEF\xBB\xBF")) skip = 3;
  const QString text = QString::fromUtf8(bytes.constData() + skip, static_cast<int>(bytes.size() - skip));
  // The decoded text begins at `start`, so the line numbers passed on are relative to it.
  return common::py_line_range(text, 0, end - start);
}

// Waits until running readers have finished, and may be called more than once.
void FastFileScanner::close() {
  std::unique_lock lock(_mutex);
  if (_file >= 0) ::close(_file);
  _file = -1;
  _size = 0;
  // One start at 0 stays, which keeps _line_of_offset from giving -1; total_lines therefore
  // reports 1 after closing.
  _line_offsets.assign(1, 0);
  // Taken after _mutex, the same order as in the readers, so the two locks cannot deadlock.
  std::lock_guard py(_py_mutex);
  _py_ready = false;
  _py_offsets.clear();
  _other_breaks = false;
}

}  // namespace zelo::workspace
