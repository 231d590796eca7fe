#pragma once
// Whole-file input and output on POSIX: atomic replacement of a file's
// content, whole-buffer reads and writes, and the names the file system can
// hold.
//
// An atomic write puts the data in a new temporary file in the same folder (a
// unique name, created exclusively and never through a symbolic link),
// flushes it to disk, gives it the mode of the file it replaces, and renames
// it over the target; the folder is synced so the rename survives a crash. On
// any failure the old file is left as it was and the temporary file is
// removed. Sibling names (temporary files, backups) always fit the folder's
// name-length limit: a name that would be too long is shortened and, where it
// must stay the same from one write to the next, given a hash of the full
// name.
//
// Paths cross into the C interface only through native_path(): a path that
// holds a NUL (the kernel would read the name only up to it) or a character
// the file-name encoding cannot carry is refused, so an operation can never
// reach a file other than the one it names.
#include <cstddef>
#include <functional>
#include <sys/stat.h>

#include <QByteArray>
#include <QString>

#include "core/common/made_files_journal.h"
#include "core/common/result.h"

namespace zelo::common {

struct AtomicWriteOptions {
  // When the target path is itself a symbolic link the write is refused
  // unless this is set (then the link is replaced by a regular file; the file
  // it pointed to is never written through the link).
  bool replace_symlink = false;
  // Mode for a new file (an existing target keeps its own mode).
  unsigned new_file_mode = 0644;
  // Creates missing parent folders.
  bool create_parents = true;
  // Flushes the new file and the folder to disk before returning. Off for
  // data that a power cut may take back to its previous version but that
  // must never be cut short (the log, rewritten many times a second): the
  // rename alone keeps the old file or the new one, whole.
  bool sync_to_disk = true;
  // What the temporary is, as the journal of made files records it (an
  // application file's temporary unless said otherwise).
  MadeFileNote journal_note;
  // When set, filled with the status of the file written as it is once
  // renamed into place (taken by its name right after the rename, so its
  // change time is the rename's); zeroed when the file then at the name is
  // not the one written (another process replaced it at once).
  struct stat* placed = nullptr;
};

// The path in the file system's encoding. Refused (with the reason) when the
// file system cannot hold it as given: it is empty, holds a NUL, or holds a
// character (an unpaired surrogate, or one outside the locale's encoding)
// that would not come back unchanged.
Result<QByteArray> native_path(const QString& path);

// The path for messages and logs: a NUL shown as "\0".
QString printable_path(const QString& path);

// The longest file name (in bytes) the folder accepts; 255 when it cannot be
// asked.
long file_name_limit(const QString& dir);

// A sibling name "<name><suffix>" that fits `limit` bytes. When the full name
// is too long, the start of `name` (cut on a character boundary), "~" and 16
// hex digits of a hash of the whole name stand in for it, so the same name
// always gets the same sibling.
QByteArray fitted_sibling_name(const QByteArray& name, const QByteArray& suffix, long limit);

// Writes the whole buffer to a descriptor, retrying after signals and short
// writes. False on the first real error (errno tells which).
bool write_all(int fd, const char* data, size_t size);

// Reads a regular file whole. A path that is not a regular file (a folder, a
// FIFO, a device) is refused without a blocking read, and so is a file of
// more than `max_bytes` bytes when a limit is given (EFBIG). The reason is
// the system's error text ("[Errno 21] Is a directory: '<path>'"), and errno
// is left at the failure's value.
Result<QByteArray> read_regular_file(const QString& path, qint64 max_bytes = -1);

Result<void> atomic_write_file(const QString& path, const QByteArray& data, const AtomicWriteOptions& options = {});

// Writes a file's content into the descriptor it is given (the new
// temporary, at its start) and answers false with errno set when it could
// not. A writer that gives up on purpose sets ECANCELED: as on any failure
// the old file stays as it was and the temporary goes. Content made while
// it is written (a copy of another file's runs) never has to be held whole.
using ContentWriter = std::function<bool(int fd)>;

// The same as above with the content written by `fill`.
Result<void> atomic_write_file(const QString& path, const ContentWriter& fill, const AtomicWriteOptions& options = {});

// The same inside the open folder `dir_fd`: the temporary file is created,
// renamed and synced relative to that descriptor, so the write lands in that
// folder whatever happens to the path that led to it. `name` is one
// component; `shown` names the file in messages. `create_parents` does not
// apply.
Result<void> atomic_write_at(int dir_fd, const QByteArray& name, const QByteArray& data,
                             const AtomicWriteOptions& options, const QString& shown);
Result<void> atomic_write_at(int dir_fd, const QByteArray& name, const ContentWriter& fill,
                             const AtomicWriteOptions& options, const QString& shown);

// The longest file name (in bytes) the open folder accepts; 255 when it
// cannot be asked.
long file_name_limit_at(int dir_fd);

// Creates a new file exclusively under a unique name "<prefix><random><suffix>"
// in `dir` (O_EXCL | O_NOFOLLOW); the prefix is shortened when the whole name
// would not fit the folder's limit. Returns the open descriptor and fills
// `created_path`, or -1 on failure (errno set). With `record`, the file is
// recorded in the process's journal of made files as `note` says (before it
// is made, and once it exists); the caller tells the record when the file
// is gone from that name.
int create_unique_file(const QString& dir, const QString& prefix, const QString& suffix, unsigned mode,
                       QString& created_path, MadeFile* record = nullptr, const MadeFileNote& note = {});
// The same in the open folder `dir_fd`; fills the new file's name.
int create_unique_file_at(int dir_fd, const QByteArray& prefix, const QByteArray& suffix, unsigned mode,
                          QByteArray& created_name, MadeFile* record = nullptr, const MadeFileNote& note = {});
// Creates the file `name` in the open folder exclusively (never replacing
// anything, never through a link), recorded like create_unique_file_at;
// the descriptor, or -1 (errno set; EEXIST when the name is taken).
int create_recorded_file_at(int dir_fd, const QByteArray& name, unsigned mode, MadeFile& record,
                            const MadeFileNote& note);

// The suffix of a StagedWrites temporary: ".<file name>.<random>.staged.tmp".
inline constexpr const char* kStagedTemporarySuffix = ".staged.tmp";

}  // namespace zelo::common
