#include "core/session/stored_identity.h"

#include <functional>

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
  if (!native || ::lstat(native->constData(), &st) != 0) return StoredIdentity{};
  return identity_of(st);
}

QByteArray stored_digest(const QByteArray& bytes) {
  // Two passes of the standard library's byte hash with different seeds:
  // 128 bits, at several gigabytes a second (a cryptographic digest of a
  // chat of a hundred megabytes takes most of a second). It tells whether
  // the bytes changed, nothing more, and is only ever compared within one
  // process, never stored.
  const auto* data = bytes.constData();
  const size_t size = static_cast<size_t>(bytes.size());
  const size_t first = std::_Hash_bytes(data, size, static_cast<size_t>(0xc70f6907UL));
  const size_t second = std::_Hash_bytes(data, size, static_cast<size_t>(0x9e3779b97f4a7c15ULL));
  QByteArray digest;
  digest.append(reinterpret_cast<const char*>(&first), sizeof first);
  digest.append(reinterpret_cast<const char*>(&second), sizeof second);
  return digest;
}

std::optional<QByteArray> file_digest(const QString& path) {
  const common::Result<QByteArray> bytes = common::read_regular_file(path);
  if (!bytes) return std::nullopt;
  return stored_digest(*bytes);
}

}  // namespace zelo::session
