#pragma once
// Read-only access to one file with an index of line starts: line ranges,
// single lines, byte and regular-expression searches that report matching
// lines, and the whole text.
//
// The scanner keeps the file open from construction until close() (or its
// destruction) and reads it with pread(2) at the size the file had when it
// was opened. It deliberately does not dereference a memory mapping: on
// Linux another process may truncate the file at any time, and touching
// mapped pages past the new end raises SIGBUS, which would end the whole
// application. A read that comes up short fails with ScannerError instead.
#include <sys/stat.h>
#include <sys/types.h>

#include <QString>
#include <ctime>
#include <mutex>
#include <shared_mutex>
#include <stdexcept>
#include <utility>
#include <vector>

namespace zelo::workspace {

// Which version of a file a scanner holds: the file itself (device and
// inode), its size, and its modification time to the nanosecond. A file
// replaced by a rename, or rewritten to another size, differs even when the
// new modification time equals the old one.
struct FileIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  timespec mtime{};

  static FileIdentity of(const struct stat& st);
  bool operator==(const FileIdentity& other) const;
};

// A scanner could not be opened, or its file changed under a read.
class ScannerError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class FastFileScanner {
 public:
  using LineHit = std::pair<int64_t, QString>;  // (0-based line number, line text)

  // Opens the file and builds the line index. Throws ScannerError with the
  // system's error text for a missing or unreadable file, and
  // "Cannot mmap file {path}: {error}" when the content cannot be indexed.
  explicit FastFileScanner(const QString& path);
  ~FastFileScanner();
  FastFileScanner(const FastFileScanner&) = delete;
  FastFileScanner& operator=(const FastFileScanner&) = delete;

  // Number of entries of the line index (1 for an empty file).
  int64_t total_lines() const;
  // Size in bytes at opening; 0 for an empty or closed scanner.
  int64_t file_size() const;
  // Lines [start, end) with their line ends; start is raised to 0 and end
  // lowered to total_lines(). "" when empty, closed or unreadable.
  QString get_lines(int64_t start, int64_t end) const;
  // One line without its trailing CR/LF characters; "" outside the file.
  QString get_line(int64_t line_number) const;
  // Exact, case-sensitive byte search; one entry per line, overlapping
  // occurrences visited; an empty pattern lists every line.
  std::vector<LineHit> search(const QString& pattern, int max_results = 1000) const;
  // Regular expression over the file's bytes: ASCII letters match without
  // regard to case, "^"/"$" anchor at the whole file, "." does not match LF.
  // An invalid pattern logs "[FastFileScanner] Regex error: ..." and answers [].
  std::vector<LineHit> search_regex(const QString& pattern, int max_results = 1000) const;
  // Lines max(0, n - context_lines) .. min(total, n + context_lines + 1).
  QString get_context(int64_t line_number, int context_lines = 3) const;
  // The whole file decoded as UTF-8 (invalid sequences become U+FFFD; a
  // leading byte-order mark stays as U+FEFF; line ends untouched). Throws
  // ScannerError when the file shrank since opening or cannot be read.
  QString read_all() const;
  // Lines as Python's str.splitlines() counts them (LF, CR, CR LF and the
  // other line and paragraph separators; 0 for an empty file). The first
  // call for a file that has breaks other than LF and CR LF builds a second
  // index with one pass; other files reuse the LF index.
  int64_t python_line_count() const;
  // Python lines [start, end) (0-based, clamped) without their breaks,
  // joined by "\n"; only their bytes are read and decoded. A leading
  // byte-order mark is dropped. "" when empty, closed or unreadable.
  QString get_python_lines(int64_t start, int64_t end) const;
  // Closes the file; repeated calls do nothing. A closed scanner answers
  // like one over an empty file.
  void close();

  const QString& file_path() const { return _file_path; }
  // The file as it was opened.
  const FileIdentity& identity() const { return _identity; }
  bool is_open() const;

 private:
  // Reads exactly [offset, offset + size) into `out`; false (errno set, or 0
  // for a short read) when the file cannot deliver it.
  bool _read_range(int64_t offset, int64_t size, QByteArray& out) const;
  int64_t _line_of_offset(int64_t offset) const;
  int64_t _line_end_offset(int64_t line) const;
  QString _get_lines_locked(int64_t start, int64_t end) const;
  QString _get_line_locked(int64_t line_number) const;
  void _build_line_index();
  // The Python line starts (the LF index when the file has no other
  // breaks); built on first use. Call with _mutex held (shared).
  const std::vector<int64_t>& _python_offsets_locked() const;

  QString _file_path;
  int _file = -1;
  int64_t _size = 0;
  FileIdentity _identity;
  std::vector<int64_t> _line_offsets{0};
  // Whether a break other than LF or CR LF may occur (set while indexing;
  // a sequence cut by a read block counts as one).
  bool _other_breaks = false;
  mutable std::mutex _py_mutex;  // guards the two below; taken inside _mutex
  mutable bool _py_ready = false;
  mutable std::vector<int64_t> _py_offsets;
  mutable std::shared_mutex _mutex;  // reads shared, close exclusive
};

// UTF-8 with U+FFFD for invalid sequences, every leading byte-order mark kept
// as U+FEFF.
QString decode_utf8_keep_bom(const char* data, qsizetype size);

}  // namespace zelo::workspace
