/*
 * Makes random UUIDs with QUuid and hex digests with QCryptographicHash; the digest functions
 * differ only in the algorithm they pass to hash_hex.
 */
#include "core/common/ids.h"

#include <QCryptographicHash>
#include <QUuid>

namespace zelo::common {
namespace {
std::string hash_hex(std::string_view data, QCryptographicHash::Algorithm algo) {
  // fromRawData wraps the caller's bytes without copying them; that suffices because the hash is
  // complete before the view's bytes can go away.
  const QByteArray digest =
      QCryptographicHash::hash(QByteArray::fromRawData(data.data(), static_cast<int>(data.size())), algo);
  return digest.toHex().toStdString();
}
}  // namespace

std::string uuid4_hex() { return QUuid::createUuid().toString(QUuid::Id128).toStdString(); }
std::string uuid4_str() { return QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString(); }
std::string sha1_hex(std::string_view data) { return hash_hex(data, QCryptographicHash::Sha1); }
std::string sha256_hex(std::string_view data) { return hash_hex(data, QCryptographicHash::Sha256); }
std::string md5_hex(std::string_view data) { return hash_hex(data, QCryptographicHash::Md5); }

}  // namespace zelo::common
