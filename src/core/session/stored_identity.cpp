/*
 * Turns a stat result into comparable values; a path is asked with lstat, so a link is described
 * itself and not its target.
 */
#include "core/session/stored_identity.h"

#include "core/common/atomic_file.h"

namespace zelo::session {

StoredIdentity identity_of(const struct stat& st) {
  StoredIdentity identity;
  identity.present = true;
  identity.device = static_cast<quint64>(st.st_dev);
  identity.inode = static_cast<quint64>(st.st_ino);
  identity.size = static_cast<qint64>(st.st_size);
  identity.modified_ns = static_cast<qint64>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
  identity.changed_ns = static_cast<qint64>(st.st_ctim.tv_sec) * 1000000000LL + st.st_ctim.tv_nsec;
  return identity;
}

StoredIdentity stored_identity(const QString& path) {
  const auto native = common::native_path(path);
  struct stat st {};
  // A path that cannot be converted or asked gives the default value, so two such answers compare
  // equal.
  if (!native || ::lstat(native->constData(), &st) != 0) return StoredIdentity{};
  return identity_of(st);
}

}  // namespace zelo::session
