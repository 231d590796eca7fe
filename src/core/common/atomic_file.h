#pragma once
// Atomic replacement of a file's content.
//
// The data goes to a new temporary file in the same folder (a unique name,
// created exclusively and never through a symbolic link), is flushed to disk,
// gets the mode of the file it replaces, and is renamed over the target; the
// folder is synced so the rename survives a crash. On any failure the old
// file is left as it was and the temporary file is removed.
#include <cstddef>

#include <QByteArray>
#include <QString>

#include "core/common/op_result.h"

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
};

// Writes the whole buffer to a descriptor, retrying after signals and short
// writes. False on the first real error (errno tells which).
bool write_all(int fd, const char* data, size_t size);

OpResult atomic_write_file(const QString& path, const QByteArray& data, const AtomicWriteOptions& options = {});

// Creates a new file exclusively under a unique name "<prefix><random><suffix>"
// in `dir` (O_EXCL | O_NOFOLLOW). Returns the open descriptor and fills
// `created_path`, or -1 on failure.
int create_unique_file(const QString& dir, const QString& prefix, const QString& suffix, unsigned mode,
                       QString& created_path);

}  // namespace zelo::common
