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

// What a session file holds, as a digest of its bytes: the file's times
// and identity move when a backup or sync tool touches it (a change of
// mode, a new link, an extended attribute), its digest only when another
// writer changed what it holds.
QByteArray stored_digest(const QByteArray& bytes);
// The digest of the file at `path` (a regular file, not followed through a
// link); nothing when it cannot be read.
std::optional<QByteArray> file_digest(const QString& path);

}  // namespace zelo::session
