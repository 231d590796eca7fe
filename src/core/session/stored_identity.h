#pragma once
// Which file is at a path: device, inode, size and the modification and
// change times to the nanosecond, and what it holds (a digest of its
// bytes). Two reads of an unchanged file give equal
// values; an atomic replace gives a new inode, and any write, rename, link
// or change of mode or times moves the change time. Any thread.
#include <QByteArray>
#include <QString>
#include <optional>
#include <QtGlobal>
#include <sys/stat.h>

// The digest of what a file holds, beside which file it is.
#include "core/session/stored_digest.h"

namespace zelo::session {

struct StoredIdentity {
  // False when nothing is at the path (or it could not be asked).
  bool present = false;
  quint64 device = 0;
  quint64 inode = 0;
  qint64 size = 0;
  qint64 modified_ns = 0;
  qint64 changed_ns = 0;
  bool operator==(const StoredIdentity&) const = default;
};

// The identity of what is at `path` (a link as a link).
StoredIdentity stored_identity(const QString& path);
// The identity a stat call gave.
StoredIdentity identity_of(const struct stat& st);

}  // namespace zelo::session
